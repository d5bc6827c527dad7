/*
 * Builds cache errors of each kind listed and checks their kind and message, then throws one
 * through its base pointer. A message is the type text, a colon and the description, with user
 * information in URLs masked. A cause travels with the error but stays out of its message.
 */
#include <gtest/gtest.h>

#include "resolver/cache/ArtifactError.h"

namespace quarry::cache {
namespace {

using AE = ArtifactError;

TEST(ArtifactErrors, MessagesOfEveryKind) {
  // The order of these two matters in MissingOtherArtifactCheck: the artifact wanted comes first
  // and the one to be checked second, while the message names them the other way round.
  auto art = util::Artifact::apply("https://h/a.jar");
  auto side = util::Artifact::apply("https://h/a.pom");
  struct Case {
    // Held through the base type, so the calls below must reach the concrete kind.
    ArtifactErrorPtr error;
    AE::Kind kind;
    // Argument order differs from message order: WrongLength(12, 20) has 12 bytes received and 20
    // expected, and WrongChecksum takes the computed "ab" before the expected "cd".
    std::string message;
  };
  const Case cases[] = {
      {makeError<AE::NotFound>("https://h/x"), AE::Kind::NotFound, "not found: https://h/x"},
      {makeError<AE::Forbidden>("https://h/x"), AE::Kind::Forbidden, "forbidden: https://h/x"},
      {makeError<AE::Unauthorized>("https://h/x", std::nullopt), AE::Kind::Unauthorized,
       "unauthorized: https://h/x"},
      {makeError<AE::Unauthorized>("https://h/x", "R"), AE::Kind::Unauthorized,
       "unauthorized: https://h/x (R)"},
      {makeError<AE::RetryableServerError>("https://h/x", 503), AE::Kind::RetryableServerError,
       "retryable server error: https://h/x (HTTP 503)"},
      {makeError<AE::DownloadError>("Caught X while downloading u"), AE::Kind::DownloadError,
       "download error: Caught X while downloading u"},
      {makeError<AE::WrongLength>(12, 20, "/c/f"), AE::Kind::WrongLength,
       "wrong length: /c/f (expected 20 B, got 12 B)"},
      {makeError<AE::WrongChecksum>("SHA-1", "ab", "cd", "/c/f", "/c/f.sha1"),
       AE::Kind::WrongChecksum, "wrong checksum: /c/f (expected SHA-1 cd in /c/f.sha1, got ab)"},
      {makeError<AE::ChecksumNotFound>("SHA-1", "/c/f"), AE::Kind::ChecksumNotFound,
       "checksum not found: /c/f"},
      {makeError<AE::ChecksumFormatError>("SHA-1", "/c/f.sha1"), AE::Kind::ChecksumFormatError,
       "checksum format error: /c/f.sha1"},
      {makeError<AE::ChecksumErrors>(
           std::vector<std::pair<std::string, std::string>>{{"SHA-1", "a"}, {"MD5", "b"}}),
       AE::Kind::ChecksumErrors, "checksum errors: SHA-1: a, MD5: b"},
      {makeError<AE::ChecksumErrors>(std::vector<std::pair<std::string, std::string>>{}),
       AE::Kind::ChecksumErrors, "checksum errors: "},
      {makeError<AE::FileTooOldOrNotFound>("/c/f"), AE::Kind::FileTooOldOrNotFound,
       "file in cache not found or too old: /c/f"},
      {makeError<AE::ForbiddenChangingArtifact>("https://h/x"), AE::Kind::ForbiddenChangingArtifact,
       "changing artifact found: https://h/x"},
      {makeError<AE::MissingOtherArtifactCheck>(art, side), AE::Kind::MissingOtherArtifactCheck,
       "missing check for other artifact: https://h/a.pom needs to be checked before trying to use "
       "https://h/a.jar"},
      // Passwords in URLs never reach a message.
      {makeError<AE::NotFound>("https://u:secret@h/x", true), AE::Kind::NotFound,
       "not found: https://****@h/x"},
      {makeError<AE::Unauthorized>("https://u:secret@h/x", "R"), AE::Kind::Unauthorized,
       "unauthorized: https://****@h/x (R)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error->kind(), c.kind);
    EXPECT_EQ(c.error->message(), c.message);
    // Holds for an empty list of checksum errors too, whose message ends in the colon and a blank.
    EXPECT_EQ(c.error->message(), c.error->typeText() + ": " + c.error->description());
  }
}

TEST(ArtifactErrors, RaisedAsTheirKindWithTheirCause) {
  // Kept as an exception pointer, so the original exception can be compared by identity later.
  auto cause = std::make_exception_ptr(zarn::base::IoException("boom"));
  auto e = makeError<AE::DownloadError>("Caught IO while downloading u", cause);
  try {
    // The static type is the base error, so the handler below matches only if raise() throws the
    // concrete type and doesn't slice it.
    e->raise();
  } catch (const AE::DownloadError& d) {
    EXPECT_EQ(d.reason(), "Caught IO while downloading u");
    // Equal exception pointers refer to the same exception object, not merely to one with the same
    // text.
    EXPECT_EQ(d.cause(), cause);
    EXPECT_EQ(d.message().find("boom"), std::string::npos);
    // The one way to pass.
    return;
  }
  // Reached if raise() returns without throwing.
  FAIL();
}

}  // namespace
}  // namespace quarry::cache
