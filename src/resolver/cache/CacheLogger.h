#pragma once
// The download events of the cache and the download engine. Every event does nothing by
// default; a logger overrides what it shows. Events are plain calls on the thread doing the
// work, several pool threads at once: a logger that keeps state guards it. The cache itself only
// calls checkInitialized; init and stop belong to whoever brackets a run (use, using_).
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "resolver/util/Artifact.h"
#include "resolver/util/Either.h"
#include "resolver/util/Task.h"

namespace quarry::cache {

class CacheLogger : public std::enable_shared_from_this<CacheLogger> {
 public:
  virtual ~CacheLogger() = default;

  virtual void checkInitialized() {}
  virtual void checkingArtifact(const std::string& /*url*/, const util::Artifact& /*artifact*/) {}
  virtual void checkingUpdates(const std::string& /*url*/,
                               std::optional<std::int64_t> /*currentTimeOpt*/) {}
  virtual void checkingUpdatesResult(const std::string& /*url*/,
                                     std::optional<std::int64_t> /*currentTimeOpt*/,
                                     std::optional<std::int64_t> /*remoteTimeOpt*/) {}
  virtual void downloadLength(const std::string& /*url*/, std::int64_t /*totalLength*/,
                              std::int64_t /*alreadyDownloaded*/, bool /*watching*/) {}
  virtual void downloadProgress(const std::string& /*url*/, std::int64_t /*downloaded*/) {}
  virtual void downloadedArtifact(const std::string& /*url*/, bool /*success*/) {}
  virtual void downloadingArtifact(const std::string& /*url*/, const util::Artifact& /*artifact*/) {
  }
  virtual void foundLocally(const std::string& /*url*/) {}
  // The transfer of url waits for a lock that another process holds (its file's, or the
  // cache's own), at work or not, and has for about a second (waiting); or the wait has ended
  // and the transfer goes on (not waiting).
  virtual void waitingForLock(const std::string& /*url*/, bool /*waiting*/) {}
  virtual void gettingLength(const std::string& /*url*/) {}
  virtual void gettingLengthResult(const std::string& /*url*/,
                                   std::optional<std::int64_t> /*length*/) {}
  virtual void init(std::optional<std::int32_t> /*sizeHint*/) {}
  virtual std::optional<std::int32_t> defaultSizeHint() { return std::nullopt; }
  virtual void pickedModuleVersion(const std::string& /*module*/, const std::string& /*version*/) {}
  virtual void removedCorruptFile(const std::string& /*url*/,
                                  std::optional<std::string> /*reason*/) {}
  virtual void stop() {}

  // init(defaultSizeHint()), the action, then stop() also when the action failed. A failing
  // init runs neither the action nor stop.
  template <class F>
  auto use(F&& action) -> decltype(action()) {
    init(defaultSizeHint());
    if constexpr (std::is_void_v<decltype(action())>) {
      try {
        action();
      } catch (...) {
        stop();
        throw;
      }
      stop();
    } else {
      decltype(action()) v = [&]() -> decltype(action()) {
        try {
          return action();
        } catch (...) {
          stop();
          throw;
        }
      }();
      stop();
      return v;
    }
  }

  // The bracket for effects: apply(effect) runs init, the effect with its failure kept, stop,
  // and then yields the effect's value or the very same failure. init gets the logger's
  // default size hint, or none when the bracket is made with defaultHint false.
  class Using {
   public:
    explicit Using(std::shared_ptr<CacheLogger> logger, bool defaultHint = true)
        : logger_(std::move(logger)), defaultHint_(defaultHint) {}
    const std::shared_ptr<CacheLogger>& logger() const { return logger_; }

    template <class T>
    util::Task<T> apply(const util::Task<T>& effect) const {
      auto logger = logger_;
      auto start = util::Task<util::Unit>::delay([logger, hint = defaultHint_] {
        logger->init(hint ? logger->defaultSizeHint() : std::nullopt);
      });
      return start.flatMap([logger, effect](const util::Unit&) {
        return effect.attempt().flatMap([logger](
                                            const util::Either<std::exception_ptr, T>& outcome) {
          return util::Task<util::Unit>::delay([logger] { logger->stop(); })
              .flatMap([outcome](const util::Unit&) { return util::Task<T>::fromEither(outcome); });
        });
      });
    }

   private:
    std::shared_ptr<CacheLogger> logger_;
    bool defaultHint_;
  };

  // The bracket bound to this logger (which must be held by a shared_ptr).
  Using using_() { return Using(shared_from_this()); }

  // A fresh logger that does nothing; loggers compare by identity, so two are never equal.
  static std::shared_ptr<CacheLogger> nop();
};

using CacheLoggerPtr = std::shared_ptr<CacheLogger>;

}  // namespace quarry::cache
