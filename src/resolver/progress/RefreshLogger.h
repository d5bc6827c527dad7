#pragma once
// The cache logger that shows live download progress: it keeps one entry per download and
// update check under way, collects the finished ones and queued messages, and has one refresh
// thread hand a snapshot to its display at the display's interval (20 ms for the redrawing
// displays, 1 s for the plain one).
//
//   auto logger = quarry::cache::loggers::RefreshLogger::create();  // standard error
//   logger->use([&] { /* work with a cache that reports to logger */ });
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/base/Exception.h"
#include "resolver/cache/CacheLogger.h"
#include "resolver/progress/RefreshDisplay.h"
#include "resolver/progress/Writer.h"

namespace quarry::cache::loggers {

class RefreshLogger final : public CacheLogger {
 public:
  RefreshLogger(std::shared_ptr<Writer> out, std::shared_ptr<RefreshDisplay> display,
                bool logChanging = false, bool logPickedVersions = false);
  // A logger still running is closed first, so no refresh outlives it.
  ~RefreshLogger() override;

  // Over standard error, with progress bars when ANSI output is allowed, else plain lines.
  static std::shared_ptr<RefreshLogger> create();
  // fallbackMode: the plain display (quiet as given); else quiet: the file-type summary; else
  // the progress bars.
  static std::shared_ptr<RefreshDisplay> defaultDisplay(bool fallbackMode, bool quiet);
  // Whether ANSI output is not allowed; decided once per process.
  static bool defaultFallbackMode();

  void checkInitialized() override;
  void checkingArtifact(const std::string& url, const util::Artifact& artifact) override;
  void checkingUpdates(const std::string& url, std::optional<std::int64_t> currentTimeOpt) override;
  void checkingUpdatesResult(const std::string& url, std::optional<std::int64_t> currentTimeOpt,
                             std::optional<std::int64_t> remoteTimeOpt) override;
  void downloadLength(const std::string& url, std::int64_t totalLength,
                      std::int64_t alreadyDownloaded, bool watching) override;
  void downloadProgress(const std::string& url, std::int64_t downloaded) override;
  void downloadedArtifact(const std::string& url, bool success) override;
  void downloadingArtifact(const std::string& url, const util::Artifact& artifact) override;
  void waitingForLock(const std::string& url, bool waiting) override;
  // Starts the refresh, or joins the running one.
  void init(std::optional<std::int32_t> sizeHint) override;
  void pickedModuleVersion(const std::string& module, const std::string& version) override;
  // Leaves the bracket; the last one stops the refresh thread (waiting for it to end), prints
  // the queued messages and stops the display.
  void stop() override;

  // One refresh now, on the calling thread, as the refresh thread runs at each interval (tests
  // use it with a display whose interval never comes).
  void tick();

  // "quarry.cache.loggers.RefreshLogger@<hex>"
  std::string identity() const;

  class UpdateDisplayRunnable;
  struct State;

 private:
  UpdateDisplayRunnable& updateRunnable() const;
  static void close(State& state);

  std::shared_ptr<Writer> out_;
  std::shared_ptr<RefreshDisplay> display_;
  bool logChanging_;
  bool logPickedVersions_;
  std::uint64_t id_;
  std::mutex lock_;
  std::unique_ptr<State> owned_;
  std::atomic<State*> state_{nullptr};
};

}  // namespace quarry::cache::loggers
