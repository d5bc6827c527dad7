#pragma once
// The on-disk layout of a cache root and the structure lock around it. Every remote URL has one
// fixed file under the root, computed from the URL alone (other processes compute the same
// name, so the mapping and its escaping are a file format); beside each file live its lock
// file, partial download, check stamp, remembered error and auxiliary files, named here.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/base/Exception.h"

namespace quarry::paths {

using File = std::filesystem::path;

// A URL the layout cannot map: "No protocol found in URL ...", "URL ... doesn't contain an
// absolute path".
class MalformedUrl : public zarn::base::IoException {
 public:
  using IoException::IoException;
  std::string_view typeName() const noexcept override { return "java.net.MalformedURLException"; }
};

struct CachePath {
  // One failed attempt at the structure lock; its message is the cause's text form.
  class StructureLockException : public zarn::base::Exception {
   public:
    explicit StructureLockException(std::exception_ptr cause);
    std::string_view typeName() const noexcept override {
      return "quarry.paths.CachePath$StructureLockException";
    }
  };

  // Read once, on first use of any operation here.
  struct Settings {
    // "quarry.structure-lock-retry-count", default 5.
    std::int32_t maxStructureLockAttemptCount = 5;
    // "quarry.structure-lock-retry-initial-delay-ms", default 10.
    std::int64_t structureLockInitialRetryDelay = 10;
    // "quarry.structure-lock-retry-multiplier", default 2.0; a text that is not a number gives the
    // default rather than breaking every cache operation.
    double structureLockRetryDelayMultiplier = 2.0;
    // "quarry.cache.throw-exceptions".
    bool throwExceptions = false;
  };
  static const Settings& settings();
  // The settings a set of property texts gives (what settings() reads once).
  static Settings settingsFrom(const std::optional<std::string>& count,
                               const std::optional<std::string>& delay,
                               const std::optional<std::string>& multiplier,
                               const std::optional<std::string>& throwExceptions);

  // The file of url under root. "file:/" URLs not to be cached are their own file. User
  // information in the URL never becomes part of the path: its user name stands in for the
  // user argument when none is given, its password is dropped. Fails with MalformedUrl, or with
  // an invalid-argument failure for "." and ".." elements.
  static File localFile(const std::string& url, const File& root,
                        const std::optional<std::string>& user, bool localArtifactsShouldBeCached);
  // Escapes code units above 0x80 and " %$&+,:;=?@<>#" as "%" and two digits, the first of
  // which goes past "F" for units above 0xFF (U+0100 is "%G0").
  static std::string escape(std::string_view text);
  // name + ".lock"
  static File lockFile(const File& file);
  // "." + name + ".part"
  static File temporaryFile(const File& file);

  // Runs action under the structure lock of root: the in-process monitor of root's text, then
  // an exclusive lock on root/".structure.lock", with the back-off of the settings (an attempt
  // that finds the lock held by another process waits up to a second for it, and says so; the
  // last one that does fails with cache::LockHeldElsewhere as its cause). The attempts are
  // those of the process, not of the call: once one holder of the lock file has had them,
  // every call fails at once while that holder keeps it. While
  // another thread of this process holds it, that holder may run the action on this thread's
  // behalf (this thread waits, and gets its value or failure), and may pass the file lock on to
  // the next holder instead of deleting the file: an action must not rely on the thread it runs
  // on, and stays short (it holds up every other holder).
  template <class F>
  static auto withStructureLock(const File& root, F&& action) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      withStructureLockImpl(root, [&] { action(); });
    } else {
      std::optional<R> out;
      withStructureLockImpl(root, [&] { out.emplace(action()); });
      return std::move(*out);
    }
  }

  // The process-wide reentrant monitor of "quarry-jvm-lock-" + path's text (not normalised).
  static std::shared_ptr<std::recursive_mutex> lockFor(const File& path);

 private:
  static void withStructureLockImpl(const File& root, const std::function<void()>& action);
};

// The times argument of futimens and utimensat that sets the modification time to millis (ms
// since the epoch, before 1970 too) and leaves the access time as it is: the times of check
// stamps, error files and cached files.
void modificationTimes(std::int64_t millis, struct timespec (&times)[2]);

// The user name of a URL's user information ("user" of "https://user:secret@host/"), if any.
std::optional<std::string> urlUserName(const std::string& url);

}  // namespace quarry::paths
