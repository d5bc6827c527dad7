/*
 * Builds the checks that accept or refuse a downloaded file by running the repository's own reader
 * over its text. Each reader's result is reduced to a reason for refusal, or nothing when the file
 * reads well. The checks hold no state between files, so one shared instance of each is enough.
 */
#include "resolver/maven/ContentChecks.h"

#include <new>
#include <utility>

#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/base/Utf.h"
#include "resolver/maven/MavenRepository.h"

namespace quarry::maven {

namespace {

class TextCheck final : public util::ContentCheck {
 public:
  TextCheck(std::string what, std::optional<std::string> (*read)(const std::string&))
      : what_(std::move(what)), read_(read) {}
  std::string_view what() const noexcept override { return what_; }
  std::optional<std::string> refusal(const std::string& path) const override {
    // As the fetch reads the file for the repository.
    std::string text = zarn::base::lenientUtf8(zarn::base::readFile(path));
    // Only the reader's failures become refusals; an error while reading the file above passes to
    // the caller.
    try {
      return read_(text);
    } catch (const std::bad_alloc&) {
      // Lack of memory says nothing about the file's content, so it must not be reported as a
      // refusal.
      throw;
    } catch (const zarn::base::Exception& e) {
      return e.message();
    }
  }

 private:
  std::string what_;
  std::optional<std::string> (*read_)(const std::string&);
};

template <class A>
std::optional<std::string> why(const util::Either<std::string, A>& read) {
  if (read.isLeft()) return read.leftValue();
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const util::ContentCheck> textCheck(
    std::string what, std::optional<std::string> (*read)(const std::string& text)) {
  return std::make_shared<const TextCheck>(std::move(what), read);
}

const std::shared_ptr<const util::ContentCheck>& pomCheck() {
  static const auto check = textCheck(
      "a POM", [](const std::string& text) { return why(MavenRepositoryInternal::readPom(text)); });
  return check;
}

// Shares its wording with the snapshot check but asks for the version list, so the two are not
// interchangeable.
const std::shared_ptr<const util::ContentCheck>& versionsMetadataCheck() {
  static const auto check = textCheck("a Maven metadata file", [](const std::string& text) {
    return why(MavenRepositoryInternal::metadataVersions(text, {}));
  });
  return check;
}

const std::shared_ptr<const util::ContentCheck>& snapshotMetadataCheck() {
  static const auto check = textCheck("a Maven metadata file", [](const std::string& text) {
    return why(MavenRepositoryInternal::metadataSnapshotVersioning(text, {}));
  });
  return check;
}

}  // namespace quarry::maven
