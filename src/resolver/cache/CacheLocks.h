#pragma once
// The lock of a cached file (an exclusive lock on its ".lock" file, between processes and
// between threads) and the per-URL lock of this process. Order, outermost first: URL lock, file
// lock, structure lock; nothing waits for a file or URL lock while holding the structure lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "lib/base/FileIo.h"
#include "lib/base/FileLock.h"
#include "resolver/cache/CachePath.h"
#include "resolver/cache/Retry.h"

namespace quarry::cache {

struct CacheLocks {
  // The policy used when none is given: 4 attempts, 100 ms, doubling.
  static internal::Retry defaultRetry();

  // What the holder's action may ask of the lock file when the lock is let go: rather than
  // deleted, it is moved onto stamp (an empty file, as the lock file is) with the given
  // modification time; its name goes in that same step, as it would by the deletion. When the
  // move cannot be made, the lock file is deleted as usual and, once the lock is let go (and
  // only when the action succeeded), otherwise runs (its failure is the call's).
  class Release {
   public:
    void moveTo(paths::File stamp, std::int64_t mtimeMillis);
    void otherwise(std::function<void()> f) { onFailure_ = std::move(f); }

   private:
    friend struct CacheLocks;
    std::optional<paths::File> stamp_;
    std::int64_t mtimeMillis_ = 0;
    bool moved_ = false;
    std::function<void()> onFailure_;
  };

  // Runs action holding file's lock (the lock file is deleted afterwards, also when the action
  // fails) and returns its value. While another holder has it, alternative runs: a value ends
  // the call, nothing tries the lock again at once (an alternative that wants to wait sleeps
  // before answering). A lock obtained on a lock file that its holder deleted meanwhile is
  // given up and the file opened anew, so two holders never overlap.
  template <class T>
  static T withLockOr(const paths::File& root, const paths::File& file,
                      const internal::Retry& retry, const std::function<T()>& action,
                      const std::function<std::optional<T>()>& alternative) {
    return withLockOr<T>(root, file, retry,
                         std::function<T(Release&)>([&](Release&) { return action(); }),
                         alternative);
  }
  // The same with an action that may ask what becomes of the lock file (Release).
  template <class T>
  static T withLockOr(const paths::File& root, const paths::File& file,
                      const internal::Retry& retry, const std::function<T(Release&)>& action,
                      const std::function<std::optional<T>()>& alternative) {
    std::optional<T> out;
    withLockOrImpl(
        root, file, retry, [&](Release& r) { out.emplace(action(r)); },
        [&] {
          std::optional<T> alt = alternative();
          if (alt) out.emplace(std::move(*alt));
          return out.has_value();
        });
    return std::move(*out);
  }
  template <class T>
  static T withLockOr(const paths::File& root, const paths::File& file,
                      const std::function<T()>& action,
                      const std::function<std::optional<T>()>& alternative) {
    return withLockOr<T>(root, file, defaultRetry(), action, alternative);
  }

  // The action's value, or nothing at once when another caller of this process handles url.
  template <class T>
  static std::optional<T> withUrlLock(const std::string& url, const std::function<T()>& action) {
    if (!tryLockUrl(url)) return std::nullopt;
    struct Release {
      const std::string& url;
      ~Release() { unlockUrl(url); }
    } release{url};
    return action();
  }

  // Whether this process handles url right now (tests and watchers).
  static bool urlLocked(const std::string& url);

 private:
  static void withLockOrImpl(const paths::File& root, const paths::File& file,
                             const internal::Retry& retry,
                             const std::function<void(Release&)>& action,
                             const std::function<bool()>& alternative);
  static void runHolding(const paths::File& lock, zarn::base::UniqueFd& fd,
                         zarn::base::FileLock& held, const std::function<void(Release&)>& action);
  static bool tryLockUrl(const std::string& url);
  static void unlockUrl(const std::string& url);
};

}  // namespace quarry::cache
