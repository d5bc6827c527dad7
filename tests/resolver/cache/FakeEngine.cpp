/*
 * Serves downloads from a local source directory instead of the network, while using the cache's
 * real file layout and locks. For an artifact and its checksum URLs in turn, a task applies the
 * policy, looks for a cached file, and otherwise copies the source to a temporary file that is
 * renamed into place. The URL lock covers threads of this process, and inside it the cache lock
 * guards the file itself. Failures such as a missing source become errors in the results, one
 * result per URL.
 */
#include "FakeEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lib/paths/Errors.h"
#include "resolver/cache/CacheLocks.h"
#include "resolver/cache/FileCache.h"
#include "resolver/config/QuarryPaths.h"

namespace quarry::cache::testing {

using internal::DownloadResult;

std::string fakeSourcePath(const std::string& sourceRoot, const std::string& url) {
  std::size_t scheme = url.find("://");
  std::size_t slash = url.find('/', scheme + 3);
  std::string path = sourceRoot + url.substr(slash);
  if (!path.empty() && path.back() == '/') path += ".directory";
  return path;
}

namespace {

// Follows symbolic links; directories and failed lookups give false.
bool isFile(const paths::File& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The chunk size must be above zero, since a read into an empty buffer returns 0, which looks like
// the end of the file.
void copyInto(const std::string& from, const paths::File& part, std::size_t chunk,
              const std::function<void(const paths::File&)>& midWrite) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) dupra::throwErrno(errno, from);
  struct stat st {};
  ::fstat(in, &st);
  int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    dupra::throwErrno(errno, part.string());
  }
  std::string buf(chunk, '\0');
  off_t done = 0;
  bool signalled = false;
  while (true) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n <= 0) break;
    if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) break;
    done += n;
    // Calls midWrite once, when at least half is written. With 10 bytes in chunks of 4, that is
    // after the second chunk (8 bytes). An empty source never triggers it.
    if (!signalled && midWrite && done * 2 >= st.st_size) {
      signalled = true;
      ::fsync(out);
      midWrite(part);
    }
  }
  ::close(in);
  ::close(out);
}

}  // namespace

util::Task<std::vector<DownloadResult>> FakeEngine::download(
    const internal::DownloadRequest& r) const {
  // The task keeps this bare pointer, so the engine must outlive it; the request is copied.
  auto self = this;
  return util::Task<std::vector<DownloadResult>>::schedule(r.pool, [self, r] {
    std::vector<std::string> urls{r.artifact.url};
    for (const auto& type : r.actualChecksums) {
      auto it = r.artifact.checksumUrls.find(type);
      std::string key;
      // Builds the fallback extension: SHA-1 becomes sha1, so a.jar is paired with a.jar.sha1.
      for (char c : type)
        if (c != '-') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      urls.push_back(it != r.artifact.checksumUrls.end() ? it->second : r.artifact.url + "." + key);
    }
    // The comparisons below use this form, while the check for changing artifacts asks the
    // request's own policy.
    CachePolicy policy = r.cachePolicy.acceptChanging();
    std::vector<DownloadResult> out;
    for (const auto& url : urls) {
      r.logger->checkingArtifact(url, r.artifact);
      paths::File file = FileCache::localFile0(url, r.location, FileCache::userOf(r.artifact),
                                               r.transfer.localArtifactsShouldBeCached);
      // Comes before the cache lookup, so a changing artifact is refused even if it is already
      // cached.
      if (r.artifact.changing && !r.cachePolicy.acceptsChangingArtifacts()) {
        out.push_back({url, file, makeError<ArtifactError::ForbiddenChangingArtifact>(url)});
        continue;
      }
      bool force = policy == CachePolicy::ForceDownload;
      if (!force && isFile(file)) {
        r.logger->foundLocally(url);
        out.push_back({url, file, std::nullopt});
        continue;
      }
      struct stat any {};
      // Accepts anything that exists, directories included, and keeps a forced download from
      // copying a local file.
      if (url.rfind("file:", 0) == 0 && ::stat(file.c_str(), &any) == 0) {
        r.logger->foundLocally(url);
        out.push_back({url, file, std::nullopt});
        continue;
      }
      if (policy == CachePolicy::LocalOnly || url.rfind("file:", 0) == 0) {
        out.push_back({url, file, makeError<ArtifactError::NotFound>(file.string())});
        continue;
      }
      std::string source = fakeSourcePath(self->source_, url);
      if (!isFile(paths::File(source))) {
        out.push_back({url, file, makeError<ArtifactError::NotFound>(url, true)});
        continue;
      }
      r.logger->downloadingArtifact(url, r.artifact);
      auto transfer = [&]() -> bool {
        return CacheLocks::withLockOr<bool>(
            r.location, file,
            [&] {
              // Another process may have finished the file between the first look and getting the
              // lock.
              if (!force && isFile(file)) return true;
              paths::File part = paths::CachePath::temporaryFile(file);
              paths::CachePath::withStructureLock(
                  r.location, [&] { paths::Util::createDirectories(part.parent_path().string()); });
              // Counts copies started, not requests, so waiting callers don't add to it.
              self->fetches++;
              copyInto(source, part, self->chunk, self->midWrite);
              // Done before the rename, while the new content isn't yet visible under its final
              // name.
              FileCache::clearAuxiliaryFiles(file);
              paths::CachePath::withStructureLock(r.location, [&] {
                // The rename swaps in the complete file at once, so readers don't see a partial
                // one.
                if (::rename(part.c_str(), file.c_str()) != 0)
                  dupra::throwErrno(errno, part.string());
              });
              return true;
            },
            [&]() -> std::optional<bool> {
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
              // No value means no answer yet, so the lock is tried again.
              return std::nullopt;
            });
      };
      while (true) {
        auto got = CacheLocks::withUrlLock<bool>(url, transfer);
        if (got) break;
        // Another thread of this process fetches the URL: watch for the file.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The file alone isn't enough: under a forced download the old one is still there while
        // the other thread copies. If that thread fails and leaves no file, the loop tries the
        // transfer itself.
        if (isFile(file) && !CacheLocks::urlLocked(url)) break;
      }
      // Also reported when another thread or process did the copying.
      r.logger->downloadedArtifact(url, true);
      out.push_back({url, file, std::nullopt});
    }
    return out;
  });
}

}  // namespace quarry::cache::testing
