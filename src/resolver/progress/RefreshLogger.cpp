#include "resolver/progress/RefreshLogger.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "resolver/cache/LockWait.h"
#include "resolver/config/Util.h"
#include "resolver/progress/FallbackRefreshDisplay.h"
#include "resolver/progress/FileTypeRefreshDisplay.h"
#include "resolver/progress/ProgressBarRefreshDisplay.h"
#include "resolver/progress/Terminal.h"
#include "resolver/progress/detail/Format.h"

namespace quarry::cache::loggers {

namespace {

// One thread that runs a task at a fixed rate until it is shut down. Ticks never overlap.
class RefreshThread {
 public:
  RefreshThread(std::chrono::milliseconds period, std::function<void()> tick)
      : period_(period), tick_(std::move(tick)), thread_([this] { loop(); }) {}
  ~RefreshThread() {
    shutdown();
    join();
  }
  // No tick starts after this; one in progress runs to its end.
  void shutdown() {
    std::lock_guard guard(lock_);
    stopping_ = true;
    wake_.notify_all();
  }
  // Without a time bound: once it returns no tick runs, so the display may be stopped safely.
  void join() {
    std::lock_guard guard(joinLock_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "quarry-progress");
    auto next = std::chrono::steady_clock::now() + period_;
    std::unique_lock lk(lock_);
    while (true) {
      if (wake_.wait_until(lk, next, [this] { return stopping_; })) return;
      lk.unlock();
      tick_();
      lk.lock();
      next += period_;
      // After a long stall, go on from now rather than firing the missed ticks in a burst.
      auto now = std::chrono::steady_clock::now();
      if (next < now) next = now;
    }
  }

  std::chrono::milliseconds period_;
  std::function<void()> tick_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::mutex joinLock_;
  std::thread thread_;
};

std::atomic<std::uint64_t> nextLoggerId{1};

}  // namespace

class RefreshLogger::UpdateDisplayRunnable final : public LockWaitLines {
 public:
  UpdateDisplayRunnable(std::shared_ptr<Writer> out, std::shared_ptr<RefreshDisplay> display)
      : out_(std::move(out)), display_(std::move(display)) {}

  void newEntry(const std::string& url, const RefreshInfo& info) {
    {
      Shard& s = shard(key(url));
      std::lock_guard guard(s.lock);
      if (!s.infos.try_emplace(url, info).second)
        throw zarn::base::AssertionError("assertion failed: Attempts to download " + url +
                                         " twice in parallel");
    }
    display_->newEntry(*out_, url, info);
    {
      std::lock_guard guard(listLock_);
      downloads_.push_back(url);
    }
    update();
  }

  void removeEntry(const std::string& url, bool success,
                   const std::function<RefreshInfo(const RefreshInfo&)>& keep) {
    RefreshInfo shown;
    {
      std::lock_guard guard(listLock_);
      Key k = key(url);
      Shard& s = shard(k);
      std::lock_guard entryGuard(s.lock);
      auto it = s.infos.find(k);
      if (it == s.infos.end())
        throw zarn::base::AssertionError("assertion failed: " + url + " was not being downloaded");
      auto d = std::find(downloads_.begin(), downloads_.end(), url);
      if (d != downloads_.end()) downloads_.erase(d);
      RefreshInfo removed = std::move(it->second);
      s.infos.erase(it);
      if (success) doneQueue_.emplace_back(url, keep(removed));
      shown = withSuccess(removed, success);
    }
    display_->removeEntry(*out_, url, shown);
    update();
  }

  // Replaces a download entry by a changed copy. Only the entry's own shard is locked: the
  // reports of transfers under way do not wait for one another.
  template <class F>
  void changeDownload(const std::string& url, F change) {
    {
      Key k = key(url);
      Shard& s = shard(k);
      std::lock_guard guard(s.lock);
      auto it = s.infos.find(k);
      if (it == s.infos.end())
        throw zarn::base::AssertionError("assertion failed: Incoherent state (" + url + ")");
      auto* d = std::get_if<DownloadInfo>(&it->second);
      if (!d) throw zarn::base::Exception("Incoherent display state for " + url);
      *d = change(*d);
    }
    update();
  }

  // Set after every change. Reading first keeps the flag's cache line shared while it is
  // already set, so that busy transfers do not fight over it; a change made after a tick
  // cleared the flag sees it clear (through the shard's lock, which the tick took after).
  void update() {
    if (!needsUpdate_.load(std::memory_order_relaxed))
      needsUpdate_.store(true, std::memory_order_release);
  }

  // Printed at the next tick, above the entries, which are drawn again below it.
  void log(std::string message) {
    {
      std::lock_guard guard(messagesLock_);
      messages_.push_back(std::move(message));
    }
    update();
  }

  // A lock's wait, told while the display runs: on the display's own lines it would leave
  // characters behind. A display that only adds lines takes it at once, in its order with the
  // entries' lines.
  void lockWaitLine(const std::string& line) override {
    if (display_->drawsOver()) return log(line);
    out_->write(line + "\n");
    out_->flush();
  }

  void flushMessages() {
    bool any = false;
    while (true) {
      std::string m;
      {
        std::lock_guard guard(messagesLock_);
        if (messages_.empty()) break;
        m = std::move(messages_.front());
        messages_.pop_front();
      }
      if (display_->drawsOver()) internal::Terminal::Ansi(*out_).clearLine(2);
      out_->write(m + "\n");
      any = true;
    }
    if (any) out_->flush();
  }

  // One tick; a failure is reported once and does not end the refresh.
  void tick() {
    try {
      run();
    } catch (...) {
      reportFailure(zarn::base::failureText(std::current_exception()));
    }
  }

  void run() {
    if (stopped_.load(std::memory_order_acquire)) return;
    bool changed = needsUpdate_.exchange(false, std::memory_order_acq_rel);
    Entries done, ongoing;
    if (changed) {
      std::lock_guard guard(listLock_);
      done = std::move(doneQueue_);
      doneQueue_.clear();
      ongoing.reserve(downloads_.size());
      for (const auto& url : downloads_) {
        Key k = key(url);
        Shard& s = shard(k);
        std::lock_guard entryGuard(s.lock);
        ongoing.emplace_back(url, s.infos.find(k)->second);
      }
    }
    // Outside the lock: sorting costs the reporting threads nothing.
    std::stable_sort(done.begin(), done.end(), [](const Entry& a, const Entry& b) {
      return detail::lessUtf16(a.first, b.first);
    });
    std::stable_sort(ongoing.begin(), ongoing.end(), [](const Entry& a, const Entry& b) {
      return detail::compareDoubles(-fraction(a.second).value_or(0.0),
                                    -fraction(b.second).value_or(0.0)) < 0;
    });
    flushMessages();
    display_->update(*out_, done, ongoing, changed);
  }

  void stop() {
    flushMessages();
    display_->stop(*out_);
    stopped_.store(true, std::memory_order_release);
  }

 private:
  void reportFailure(const std::string& what) {
    if (failureReported_.exchange(true)) return;
    out_->write("Download progress display failed: " + what + "\n");
    out_->flush();
  }

  std::shared_ptr<Writer> out_;
  std::shared_ptr<RefreshDisplay> display_;
  // The current entry of every URL under way, spread over shards by URL. Lock order: listLock_,
  // then one shard. A URL is hashed once per event: the shard and the lookup share the hash.
  struct Key {
    std::string_view url;
    std::size_t hash;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const std::string& s) const { return std::hash<std::string_view>()(s); }
    std::size_t operator()(const Key& k) const { return k.hash; }
  };
  struct KeyEqual {
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const { return a == b; }
    bool operator()(const Key& a, const std::string& b) const { return a.url == b; }
    bool operator()(const std::string& a, const Key& b) const { return a == b.url; }
  };
  struct Shard {
    std::mutex lock;
    std::unordered_map<std::string, RefreshInfo, KeyHash, KeyEqual> infos;
  };
  static constexpr std::size_t kShards = 16;
  static Key key(const std::string& url) { return {url, std::hash<std::string_view>()(url)}; }
  Shard& shard(const Key& k) { return shards_[k.hash % kShards]; }
  std::array<Shard, kShards> shards_;
  std::mutex listLock_;  // downloads_ and doneQueue_
  std::vector<std::string> downloads_;
  Entries doneQueue_;
  std::mutex messagesLock_;
  std::deque<std::string> messages_;
  std::atomic<bool> needsUpdate_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> failureReported_{false};
};

struct RefreshLogger::State {
  std::unique_ptr<UpdateDisplayRunnable> runnable;
  std::unique_ptr<RefreshThread> thread;
  std::int32_t refCount = 1;
};

RefreshLogger::RefreshLogger(std::shared_ptr<Writer> out, std::shared_ptr<RefreshDisplay> display,
                             bool logChanging, bool logPickedVersions)
    : out_(std::move(out)),
      display_(std::move(display)),
      logChanging_(logChanging),
      logPickedVersions_(logPickedVersions),
      id_(nextLoggerId.fetch_add(1)) {}

RefreshLogger::~RefreshLogger() {
  std::lock_guard guard(lock_);
  if (owned_ && owned_->refCount >= 1) close(*owned_);
}

std::shared_ptr<RefreshLogger> RefreshLogger::create() {
  return std::make_shared<RefreshLogger>(standardErrorWriter(),
                                         defaultDisplay(defaultFallbackMode(), false));
}

std::shared_ptr<RefreshDisplay> RefreshLogger::defaultDisplay(bool fallbackMode, bool quiet) {
  if (fallbackMode) return std::make_shared<FallbackRefreshDisplay>(quiet);
  if (quiet) return std::make_shared<FileTypeRefreshDisplay>();
  return std::make_shared<ProgressBarRefreshDisplay>();
}

bool RefreshLogger::defaultFallbackMode() {
  static const bool fallback = !paths::Util::useAnsiOutput();
  return fallback;
}

std::string RefreshLogger::identity() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(id_));
  return std::string("quarry.cache.loggers.RefreshLogger@") + buf;
}

RefreshLogger::UpdateDisplayRunnable& RefreshLogger::updateRunnable() const {
  State* s = state_.load(std::memory_order_acquire);
  if (!s) throw zarn::base::Exception("Uninitialized TermDisplay " + identity());
  return *s->runnable;
}

void RefreshLogger::checkInitialized() { updateRunnable(); }

void RefreshLogger::tick() { updateRunnable().tick(); }

void RefreshLogger::checkingArtifact(const std::string& url, const util::Artifact& artifact) {
  if (logChanging_ && artifact.changing) updateRunnable().log("Checking changing artifact " + url);
}

void RefreshLogger::checkingUpdates(const std::string& url,
                                    std::optional<std::int64_t> currentTimeOpt) {
  updateRunnable().newEntry(url, CheckUpdateInfo{currentTimeOpt, std::nullopt, false, true});
}

void RefreshLogger::checkingUpdatesResult(const std::string& url,
                                          std::optional<std::int64_t> currentTimeOpt,
                                          std::optional<std::int64_t> remoteTimeOpt) {
  bool updateFound = remoteTimeOpt && (!currentTimeOpt || *currentTimeOpt < *remoteTimeOpt);
  updateRunnable().removeEntry(url, !updateFound, [&](const RefreshInfo& info) -> RefreshInfo {
    auto* c = std::get_if<CheckUpdateInfo>(&info);
    if (!c) throw zarn::base::Exception("Incoherent display state for " + url);
    return c->withRemoteTimeOpt(remoteTimeOpt).withIsDone(true);
  });
}

void RefreshLogger::downloadLength(const std::string& url, std::int64_t totalLength,
                                   std::int64_t alreadyDownloaded, bool watching) {
  updateRunnable().changeDownload(url, [&](const DownloadInfo& d) {
    return d.withLength(totalLength)
        .withPreviouslyDownloaded(alreadyDownloaded)
        .withWatching(watching);
  });
}

void RefreshLogger::downloadProgress(const std::string& url, std::int64_t downloaded) {
  updateRunnable().changeDownload(
      url, [&](const DownloadInfo& d) { return d.withDownloaded(downloaded); });
}

void RefreshLogger::downloadedArtifact(const std::string& url, bool success) {
  updateRunnable().removeEntry(url, success, [](const RefreshInfo& i) { return i; });
}

void RefreshLogger::downloadingArtifact(const std::string& url, const util::Artifact&) {
  updateRunnable().newEntry(
      url, DownloadInfo{0, 0, std::nullopt, detail::currentTimeMillis(), false, true});
}

void RefreshLogger::waitingForLock(const std::string& url, bool waiting) {
  updateRunnable().changeDownload(
      url, [&](const DownloadInfo& d) { return d.withWaitingForLock(waiting); });
}

void RefreshLogger::pickedModuleVersion(const std::string& module, const std::string& version) {
  if (logPickedVersions_) updateRunnable().log("Using " + module + ":" + version);
}

void RefreshLogger::init(std::optional<std::int32_t> sizeHint) {
  std::lock_guard guard(lock_);
  if (owned_) {
    ++owned_->refCount;
    return;
  }
  auto state = std::make_unique<State>();
  state->runnable = std::make_unique<UpdateDisplayRunnable>(out_, display_);
  if (sizeHint) display_->sizeHint(*sizeHint);
  UpdateDisplayRunnable* task = state->runnable.get();
  state->thread =
      std::make_unique<RefreshThread>(display_->refreshInterval(), [task] { task->tick(); });
  owned_ = std::move(state);
  state_.store(owned_.get(), std::memory_order_release);
  showLockWaitLinesOn(*task);
}

void RefreshLogger::stop() {
  std::lock_guard guard(lock_);
  if (!owned_) return;
  if (--owned_->refCount < 1) close(*owned_);
}

void RefreshLogger::close(State& state) {
  // The lines told before this are printed by the display's stop.
  stopLockWaitLinesOn(*state.runnable);
  state.thread->shutdown();
  state.thread->join();
  state.runnable->stop();
}

}  // namespace quarry::cache::loggers
