#pragma once
// How the cache judges the files a repository reads where no checksum vouched for them
// (util::ContentCheck): a POM, a maven-metadata.xml, an Ivy file is kept only when it reads as
// the repository reads it. A login page served as a POM would otherwise stay in the cache and
// fail every later run.
//
// A reading is made for one request of one file. Where the cache asked it, it read the text as
// the repository reads it and kept what it read: the repository takes that rather than reading
// the same text twice, so that judging the file costs the road that has no checksums nothing.
//
//   auto reading = std::make_shared<const Reading<core::ProjectPtr>>("a POM", readPomText);
//   artifact.contentCheck = reading;
//   ... fetch(artifact) gives text ...
//   auto project = keptOr(reading, text, [&] { return readPomText(text); });
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/base/Utf.h"
#include "resolver/util/Artifact.h"
#include "resolver/util/Either.h"

namespace quarry::maven {

template <class A>
class Reading final : public util::ContentCheck {
 public:
  // The repository's reading of a text: what it holds, or why it holds none. A failure it
  // throws is a refusal with the failure's message.
  using Read = util::Either<std::string, A> (*)(const std::string& text);

  // what: after "Not ", "a POM"; a text that lives as long as the program.
  Reading(std::string_view what, Read read) : what_(what), read_(read) {}

  std::string_view what() const noexcept override { return what_; }

  // Reads the file whole as the fetch reads it for the repository (invalid UTF-8 replaced).
  std::optional<std::string> refusal(const std::string& path) const override {
    std::string text = zarn::base::lenientUtf8(zarn::base::readFile(path));
    try {
      auto read = read_(text);
      if (read.isLeft()) return read.leftValue();
      std::lock_guard lock(mutex_);
      kept_.emplace(std::move(text), std::move(read.rightValue()));
      return std::nullopt;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const zarn::base::Exception& e) {
      return e.message();
    }
  }

  std::optional<std::string> judgedText() const override {
    std::lock_guard lock(mutex_);
    if (!kept_) return std::nullopt;
    return kept_->first;
  }

  // What this reading kept of exactly this text, once; nothing when it read none or another
  // (the file changed since, say), and the caller reads the text itself.
  std::optional<A> take(const std::string& text) const {
    std::lock_guard lock(mutex_);
    std::optional<A> out;
    if (kept_ && kept_->first == text) out.emplace(std::move(kept_->second));
    kept_.reset();
    return out;
  }

 private:
  std::string_view what_;
  Read read_;
  mutable std::mutex mutex_;
  mutable std::optional<std::pair<std::string, A>> kept_;
};

// The reading an artifact of a repository carries, as its own kind; null when it carries none
// or another kind.
template <class A>
std::shared_ptr<const Reading<A>> readingOf(const util::Artifact& artifact) {
  return std::dynamic_pointer_cast<const Reading<A>>(artifact.contentCheck);
}

// What the reading (when there is one) kept of exactly this text, else read() now.
template <class A, class F>
util::Either<std::string, A> keptOr(const std::shared_ptr<const Reading<A>>& kept,
                                    const std::string& text, F read) {
  if (kept)
    if (auto value = kept->take(text))
      return util::Either<std::string, A>::right(std::move(*value));
  return read();
}

}  // namespace quarry::maven
