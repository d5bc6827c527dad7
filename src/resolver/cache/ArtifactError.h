/*
 * Defines an exception base that carries a kind and two texts, and one final subclass per kind
 * that adds the typed fields behind them. Code that passes errors around holds an
 * ArtifactErrorPtr, usually made with makeError, and branches on kind() or a predicate. To leave
 * the either-result style it calls raise(), which throws a copy with its concrete type, so
 * handlers can catch one kind or the base. A new kind needs an enumerator, a forward declaration
 * and a subclass that uses the raise macro.
 */
#pragma once
// The typed failures of one artifact or URL: a closed family of thirteen kinds, each with its
// fixed type text and a description built from its own fields. They travel as the left side of
// the cache's either-results (as shared, immutable values) and can be thrown as exceptions.
// URLs are shown with their user information masked, so no password reaches a message.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/Exception.h"
#include "resolver/util/Artifact.h"

namespace quarry::cache {

class ArtifactError : public zarn::base::Exception {
 public:
  // Scoped, so that Kind::NotFound and the nested class NotFound can share a name.
  enum class Kind {
    NotFound,
    Forbidden,
    Unauthorized,
    RetryableServerError,
    DownloadError,
    WrongLength,
    WrongChecksum,
    ChecksumNotFound,
    ChecksumFormatError,
    ChecksumErrors,
    FileTooOldOrNotFound,
    ForbiddenChangingArtifact,
    MissingOtherArtifactCheck,
  };

  // Only declared here: each subclass derives from ArtifactError, which must be complete before it
  // can serve as a base.
  class NotFound;
  class Forbidden;
  class Unauthorized;
  class RetryableServerError;
  class DownloadError;
  class WrongLength;
  class WrongChecksum;
  class ChecksumNotFound;
  class ChecksumFormatError;
  class ChecksumErrors;
  class FileTooOldOrNotFound;
  class ForbiddenChangingArtifact;
  class MissingOtherArtifactCheck;

  Kind kind() const noexcept { return kind_; }
  const std::string& typeText() const noexcept { return typeText_; }
  const std::string& description() const noexcept { return description_; }
  // typeText + ": " + description.
  const std::string& fullMessage() const noexcept { return message(); }

  // These predicates cover six kinds; for the others compare kind(). They test one exact kind, so
  // isForbidden() is false for Unauthorized and isNotFound() is false for ChecksumNotFound.
  bool isNotFound() const noexcept { return kind_ == Kind::NotFound; }
  bool isForbidden() const noexcept { return kind_ == Kind::Forbidden; }
  bool isRetryableServerError() const noexcept { return kind_ == Kind::RetryableServerError; }
  bool isWrongChecksum() const noexcept { return kind_ == Kind::WrongChecksum; }
  bool isChecksumNotFound() const noexcept { return kind_ == Kind::ChecksumNotFound; }
  bool isDownloadError() const noexcept { return kind_ == Kind::DownloadError; }

  // The concrete kind, thrown.
  [[noreturn]] virtual void raise() const = 0;

  // The subclasses do not override this, so the name is the same for all of them; use kind() to
  // tell them apart.
  std::string_view typeName() const noexcept override { return "quarry.cache.ArtifactError"; }
  // Same kind and same texts (causes are not compared).
  bool operator==(const ArtifactError& o) const {
    // Fields that are not part of the description do not count: two NotFound errors that differ
    // only in definitive() are equal.
    return kind_ == o.kind_ && typeText_ == o.typeText_ && description_ == o.description_;
  }
  std::string toString() const { return message(); }

 protected:
  // Protected, so an error is built through a subclass, which supplies the matching kind and type
  // text.
  ArtifactError(Kind kind, std::string typeText, std::string description,
                std::exception_ptr cause = nullptr);

 private:
  Kind kind_;
  std::string typeText_;
  std::string description_;
};

using ArtifactErrorPtr = std::shared_ptr<const ArtifactError>;

// Builds a shared error of kind E.
template <class E, class... A>
ArtifactErrorPtr makeError(A&&... a) {
  // The object is const from the start, so holders sharing the pointer cannot change it under each
  // other.
  return std::make_shared<const E>(std::forward<A>(a)...);
}

// Must be expanded in each subclass: throw copies the static type of *this, which is the concrete
// class only when the body is written there. The shared original stays untouched.
#define QUARRY_ARTIFACT_ERROR_RAISE \
  [[noreturn]] void raise() const override { throw *this; }

// The subject need not be a URL, but it goes through the same masking for the description.
class ArtifactError::NotFound final : public ArtifactError {
 public:
  explicit NotFound(std::string subject, std::optional<bool> definitive = std::nullopt,
                    std::exception_ptr cause = nullptr);
  const std::string& subject() const noexcept { return subject_; }
  // Has three states: true, false, or empty when the creator did not say.
  const std::optional<bool>& definitive() const noexcept { return definitive_; }
  QUARRY_ARTIFACT_ERROR_RAISE
 private:
  std::string subject_;
  std::optional<bool> definitive_;
};

class ArtifactError::Forbidden final : public ArtifactError {
 public:
  explicit Forbidden(std::string url);
  const std::string& url() const noexcept { return url_; }
  QUARRY_ARTIFACT_ERROR_RAISE
 private:
  std::string url_;
};

// A kind separate from Forbidden, with an optional realm that is shown in the message when
// present.
class ArtifactError::Unauthorized final : public ArtifactError {
 public:
  Unauthorized(std::string url, std::optional<std::string> realm);
  const std::string& url() const noexcept { return url_; }
  const std::optional<std::string>& realm() const noexcept { return realm_; }
  QUARRY_ARTIFACT_ERROR_RAISE
 private:
  std::string url_;
  std::optional<std::string> realm_;
};

// The status code is not checked here; whoever creates the error decides which codes are worth a
// retry.
class ArtifactError::RetryableServerError final : public ArtifactError {
 public:
  RetryableServerError(std::string url, std::int32_t statusCode);
  const std::string& url() const noexcept { return url_; }
  std::int32_t statusCode() const noexcept { return status_; }
  QUARRY_ARTIFACT_ERROR_RAISE
 private:
  std::string url_;
  std::int32_t status_;
};

// Carries free text, shown as given, for failures without fields of their own; the optional cause
// keeps the underlying exception.
class ArtifactError::DownloadError final : public ArtifactError {
 public:
  explicit DownloadError(std::string reason, std::exception_ptr cause = nullptr);
  const std::string& reason() const noexcept { return reason_; }
  QUARRY_ARTIFACT_ERROR_RAISE
 private:
  std::string reason_;
};

class ArtifactError::WrongLength final : public ArtifactError {
 public:
  // Actual comes before expected. Both are the same type, so swapped arguments compile and only
  // the message shows it.
  WrongLength(std::int64_t actualLength, std::int64_t expectedLength, std::string filePath);
  std::int64_t actualLength() const noexcept { return actual_; }
  std::int64_t expectedLength() const noexcept { return expected_; }
  const std::string& filePath() const noexcept { return filePath_; }
  QUARRY_ARTIFACT_ERROR_RAISE
 private:
  std::int64_t actual_;
  std::int64_t expected_;
  std::string filePath_;
};

class ArtifactError::WrongChecksum final : public ArtifactError {
 public:
  // Five strings in a row that the compiler cannot tell apart: type, actual sum, expected sum,
  // checked file, checksum file.
  WrongChecksum(std::string checksumType, std::string actualSum, std::string expectedSum,
                std::string filePath, std::string checksumFilePath);
  const std::string& checksumType() const noexcept { return type_; }
  const std::string& actualSum() const noexcept { return actual_; }
  const std::string& expectedSum() const noexcept { return expected_; }
  const std::string& filePath() const noexcept { return filePath_; }
  const std::string& checksumFilePath() const noexcept { return checksumFilePath_; }
  QUARRY_ARTIFACT_ERROR_RAISE
 private:
  std::string type_, actual_, expected_, filePath_, checksumFilePath_;
};

// Here filePath() is also the whole description; the checksum type can be read only through
// checksumType().
class ArtifactError::ChecksumNotFound final : public ArtifactError {
 public:
  ChecksumNotFound(std::string checksumType, std::string filePath);
  const std::string& checksumType() const noexcept { return type_; }
  const std::string& filePath() const noexcept { return filePath_; }
  QUARRY_ARTIFACT_ERROR_RAISE
 private:
  std::string type_, filePath_;
};

// Concerns the checksum file itself, so the path kept is that file's and not the artifact's.
class ArtifactError::ChecksumFormatError final : public ArtifactError {
 public:
  ChecksumFormatError(std::string checksumType, std::string checksumFilePath);
  const std::string& checksumType() const noexcept { return type_; }
  const std::string& checksumFilePath() const noexcept { return checksumFilePath_; }
  QUARRY_ARTIFACT_ERROR_RAISE
 private:
  std::string type_, checksumFilePath_;
};

// Gathers several failures into one error as pairs of strings, each shown as "first: second". The
// list may be empty and keeps its order.
class ArtifactError::ChecksumErrors final : public ArtifactError {
 public:
  explicit ChecksumErrors(std::vector<std::pair<std::string, std::string>> errors);
  const std::vector<std::pair<std::string, std::string>>& errors() const noexcept {
    return errors_;
  }
  QUARRY_ARTIFACT_ERROR_RAISE
 private:
  std::vector<std::pair<std::string, std::string>> errors_;
};

// One kind covers both a missing and an outdated file; the error does not record which of the two
// it was.
class ArtifactError::FileTooOldOrNotFound final : public ArtifactError {
 public:
  explicit FileTooOldOrNotFound(std::string filePath);
  const std::string& filePath() const noexcept { return filePath_; }
  QUARRY_ARTIFACT_ERROR_RAISE
 private:
  std::string filePath_;
};

// Described by its masked URL alone, so two of these are equal when their masked URLs match.
class ArtifactError::ForbiddenChangingArtifact final : public ArtifactError {
 public:
  explicit ForbiddenChangingArtifact(std::string url);
  const std::string& url() const noexcept { return url_; }
  QUARRY_ARTIFACT_ERROR_RAISE
 private:
  std::string url_;
};

// Holds its own copies of both artifacts, so the references its accessors return last as long as
// the error does.
class ArtifactError::MissingOtherArtifactCheck final : public ArtifactError {
 public:
  // The first artifact is the one wanted, the second the one that has to be checked before it.
  MissingOtherArtifactCheck(util::Artifact artifact, util::Artifact otherArtifact);
  const util::Artifact& artifact() const noexcept { return artifact_; }
  const util::Artifact& otherArtifact() const noexcept { return other_; }
  QUARRY_ARTIFACT_ERROR_RAISE
 private:
  util::Artifact artifact_;
  util::Artifact other_;
};

#undef QUARRY_ARTIFACT_ERROR_RAISE

}  // namespace quarry::cache
