/*
 * Builds the message of each error kind once, at construction, and keeps the raw values beside it
 * for callers that need them. Every constructor hands its Kind, a fixed type text and a formatted
 * description to the ArtifactError constructor, which joins the two texts for the exception
 * message. Bases are initialized before members, so the description is formatted from the
 * parameters while they are still whole, and only then are they moved into the fields.
 */
#include "resolver/cache/ArtifactError.h"

namespace quarry::cache {

namespace {
// Masks the text only. The fields keep the URL as it was passed in, so messages should use
// description() and not url().
std::string masked(const std::string& url) { return util::maskUserInfo(url); }
}  // namespace

// The joined message is made before typeText and description are moved from; "not found" and
// "a.jar" give "not found: a.jar".
ArtifactError::ArtifactError(Kind kind, std::string typeText, std::string description,
                             std::exception_ptr cause)
    : Exception(typeText + ": " + description, std::move(cause)),
      kind_(kind),
      typeText_(std::move(typeText)),
      description_(std::move(description)) {}

// The definitive flag is stored but left out of the text, so it changes neither the message nor
// equality.
ArtifactError::NotFound::NotFound(std::string subject, std::optional<bool> definitive,
                                  std::exception_ptr cause)
    : ArtifactError(Kind::NotFound, "not found", masked(subject), std::move(cause)),
      subject_(std::move(subject)),
      definitive_(definitive) {}

ArtifactError::Forbidden::Forbidden(std::string url)
    : ArtifactError(Kind::Forbidden, "forbidden", masked(url)), url_(std::move(url)) {}

// Without a realm the description is the masked URL alone; with realm "repo" it ends in " (repo)".
ArtifactError::Unauthorized::Unauthorized(std::string url, std::optional<std::string> realm)
    : ArtifactError(Kind::Unauthorized, "unauthorized",
                    masked(url) + (realm ? " (" + *realm + ")" : "")),
      url_(std::move(url)),
      realm_(std::move(realm)) {}

ArtifactError::RetryableServerError::RetryableServerError(std::string url, std::int32_t statusCode)
    : ArtifactError(Kind::RetryableServerError, "retryable server error",
                    masked(url) + " (HTTP " + std::to_string(statusCode) + ")"),
      url_(std::move(url)),
      status_(statusCode) {}

// The reason is copied into the base and moved only into reason_; moving it in the base call would
// leave the field without its text.
ArtifactError::DownloadError::DownloadError(std::string reason, std::exception_ptr cause)
    : ArtifactError(Kind::DownloadError, "download error", reason, std::move(cause)),
      reason_(std::move(reason)) {}

// Takes the actual length first but prints the expected one first: lengths 10 and 12 for file f
// give "f (expected 12 B, got 10 B)".
ArtifactError::WrongLength::WrongLength(std::int64_t actualLength, std::int64_t expectedLength,
                                        std::string filePath)
    : ArtifactError(Kind::WrongLength, "wrong length",
                    filePath + " (expected " + std::to_string(expectedLength) + " B, got " +
                        std::to_string(actualLength) + " B)"),
      actual_(actualLength),
      expected_(expectedLength),
      filePath_(std::move(filePath)) {}

// The text names both files: the one that was checked and the one the expected sum came from.
ArtifactError::WrongChecksum::WrongChecksum(std::string checksumType, std::string actualSum,
                                            std::string expectedSum, std::string filePath,
                                            std::string checksumFilePath)
    : ArtifactError(Kind::WrongChecksum, "wrong checksum",
                    filePath + " (expected " + checksumType + " " + expectedSum + " in " +
                        checksumFilePath + ", got " + actualSum + ")"),
      type_(std::move(checksumType)),
      actual_(std::move(actualSum)),
      expected_(std::move(expectedSum)),
      filePath_(std::move(filePath)),
      checksumFilePath_(std::move(checksumFilePath)) {}

// The checksum type is not in the description, so errors for two types on the same file have equal
// texts and compare equal.
ArtifactError::ChecksumNotFound::ChecksumNotFound(std::string checksumType, std::string filePath)
    : ArtifactError(Kind::ChecksumNotFound, "checksum not found", filePath),
      type_(std::move(checksumType)),
      filePath_(std::move(filePath)) {}

ArtifactError::ChecksumFormatError::ChecksumFormatError(std::string checksumType,
                                                        std::string checksumFilePath)
    : ArtifactError(Kind::ChecksumFormatError, "checksum format error", checksumFilePath),
      type_(std::move(checksumType)),
      checksumFilePath_(std::move(checksumFilePath)) {}

namespace {
// Joins pairs in the order given, duplicates included: (a, b) and (c, d) become "a: b, c: d". An
// empty list gives an empty string.
std::string joinPairs(const std::vector<std::pair<std::string, std::string>>& errors) {
  std::string out;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) out += ", ";
    out += errors[i].first + ": " + errors[i].second;
  }
  return out;
}
}  // namespace

ArtifactError::ChecksumErrors::ChecksumErrors(
    std::vector<std::pair<std::string, std::string>> errors)
    : ArtifactError(Kind::ChecksumErrors, "checksum errors", joinPairs(errors)),
      errors_(std::move(errors)) {}

ArtifactError::FileTooOldOrNotFound::FileTooOldOrNotFound(std::string filePath)
    : ArtifactError(Kind::FileTooOldOrNotFound, "file in cache not found or too old", filePath),
      filePath_(std::move(filePath)) {}

ArtifactError::ForbiddenChangingArtifact::ForbiddenChangingArtifact(std::string url)
    : ArtifactError(Kind::ForbiddenChangingArtifact, "changing artifact found", masked(url)),
      url_(std::move(url)) {}

// The description names the other artifact first, as the one to check, although it is the second
// parameter.
ArtifactError::MissingOtherArtifactCheck::MissingOtherArtifactCheck(util::Artifact artifact,
                                                                    util::Artifact otherArtifact)
    : ArtifactError(Kind::MissingOtherArtifactCheck, "missing check for other artifact",
                    masked(otherArtifact.url) + " needs to be checked before trying to use " +
                        masked(artifact.url)),
      artifact_(std::move(artifact)),
      other_(std::move(otherArtifact)) {}

}  // namespace quarry::cache
