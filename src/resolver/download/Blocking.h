#pragma once
// The blocking bottom of a download plan, run on its pool's threads: one URL streamed into the
// cache file's partial file and moved into place, the watch over a transfer someone else runs,
// the last-modified probes and the check stamps beside cached files.
//
// Order of the effects of one fetch: the URL's lock of this process, the cache file's lock
// (between processes), the should-start test, the request and its status, the length event,
// the partial file opened under the structure lock, the copy, the streams closed, the length
// check, the auxiliary files cleared, the header checksum files written, the partial file moved
// onto the cache file under the structure lock (with the server's modification time, set on the
// partial file before it was closed), the check stamp (the lock file itself, moved onto the
// stamp's name as the file lock is let go), the URL's lock released. A partial file is resumed only
// when the server confirms (If-Range) that it still serves the version the kept bytes came from.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "resolver/cache/CacheLocks.h"
#include "resolver/download/Downloader.h"

namespace quarry::cache::internal {

class Blocking {
 public:
  explicit Blocking(const Downloader::Impl& plan) : plan_(plan) {}

  // absentIfWanted: shouldStart answers true only when the file is not there (so that a file
  // put in place afresh needs no look at its folder's auxiliary files beyond what this process
  // knows).
  Result<util::Unit> remote(const paths::File& file, const std::string& url, bool keepChecksums,
                            const Downloader::Credentials& credentials,
                            const std::function<bool()>& shouldStart,
                            bool absentIfWanted = false) const;
  // With release (the hold of the file's lock), the check stamp is the lock file, moved onto the
  // stamp's name when the lock is let go; without, the stamp is touched here.
  Result<util::Unit> doDownload(const paths::File& file, const std::string& url, bool keepChecksums,
                                const Downloader::Credentials& credentials,
                                const paths::File& partialFile, bool fileAbsent = false,
                                CacheLocks::Release* release = nullptr) const;

  // What a watcher learned of the remote length: nothing yet, or the answer (possibly unknown).
  struct LengthMemo {
    bool asked = false;
    std::optional<std::int64_t> length;
  };
  // One look at a transfer run by another thread or process: nothing while it runs, else the
  // outcome. With report, the length events of the watched transfer go to the logger.
  std::optional<Result<util::Unit>> checkDownload(const paths::File& file, const std::string& url,
                                                  const Downloader::Credentials& credentials,
                                                  const paths::File& partialFile, LengthMemo& memo,
                                                  bool report) const;

  Result<std::optional<std::int64_t>> fileLastModified(const paths::File& file) const;
  Result<std::optional<std::int64_t>> urlLastModified(
      const std::string& url, std::optional<std::int64_t> localTime, CacheLogger& logger,
      const Downloader::Credentials& credentials) const;
  std::optional<std::int64_t> lastCheck(const paths::File& file) const;
  void doTouchCheckFile(const paths::File& file, const std::string& url, bool updateLinks) const;
  // The check stamp of file, made when missing, with the modification time now.
  void stampAt(const paths::File& file, std::int64_t now) const;
  // The links file of a listing file (".directory"), written anew from its entries.
  void refreshLinks(const paths::File& file, const std::string& url) const;

  // "." + name + ".part.validator" beside the cache file: the validator (ETag or Last-Modified)
  // of the response whose bytes the partial file holds.
  static paths::File validatorFile(const paths::File& file);

 private:
  const Downloader::Impl& plan_;
};

// Which URLs this process reports to its loggers right now: a download or an update check of
// a URL is announced (and finished) only by the thread that holds its slot, so that a logger
// hears one URL from one thread at a time.
struct UrlReports {
  static bool tryBegin(const std::string& url);
  static void end(const std::string& url);
};

}  // namespace quarry::cache::internal
