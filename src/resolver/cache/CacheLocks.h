#pragma once
// The lock of a cached file (an exclusive lock on its ".lock" file, between processes and
// between threads) and the per-URL lock of this process. Order, outermost first: URL lock, file
// lock, structure lock; nothing waits for a file or URL lock while holding the structure lock.
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "resolver/cache/CachePath.h"
#include "resolver/cache/Retry.h"

namespace quarry::cache {

struct CacheLocks {
  // The policy used when none is given: 4 attempts, 100 ms, doubling.
  static internal::Retry defaultRetry();

  // Runs action holding file's lock (the lock file is deleted afterwards, also when the action
  // fails) and returns its value. While another holder has it, alternative runs: a value ends
  // the call, nothing tries the lock again at once (an alternative that wants to wait sleeps
  // before answering). A lock obtained on a lock file that its holder deleted meanwhile is
  // given up and the file opened anew, so two holders never overlap.
  template <class T>
  static T withLockOr(const paths::File& root, const paths::File& file,
                      const internal::Retry& retry, const std::function<T()>& action,
                      const std::function<std::optional<T>()>& alternative) {
    std::optional<T> out;
    withLockOrImpl(
        root, file, retry, [&] { out.emplace(action()); },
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
                             const internal::Retry& retry, const std::function<void()>& action,
                             const std::function<bool()>& alternative);
  static bool tryLockUrl(const std::string& url);
  static void unlockUrl(const std::string& url);
};

}  // namespace quarry::cache
