#include "resolver/download/Blocking.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "lib/base/FileIo.h"
#include "lib/base/ScopeGuard.h"
#include "lib/base/Utf.h"
#include "lib/paths/Errors.h"
#include "resolver/cache/CacheFileOpen.h"
#include "resolver/cache/CacheLocks.h"
#include "resolver/cache/CachePath.h"
#include "resolver/cache/FileCache.h"
#include "resolver/cache/LockWait.h"
#include "resolver/config/QuarryPaths.h"
#include "resolver/download/ConnectionBuilder.h"
#include "resolver/download/Errors.h"
#include "resolver/download/HttpConnection.h"
#include "resolver/download/Transport.h"
#include "resolver/download/detail/DownloaderImpl.h"
#include "resolver/util/WebPage.h"

namespace quarry::cache::internal {

using util::Unit;
using R = Result<Unit>;

namespace {

R ok() { return R::right(Unit{}); }

// Bodies from this size on keep a validator beside their partial file, so that a transfer
// that breaks off can be resumed.
constexpr std::int64_t kResumableSize = 64 * 1024;

struct Stat {
  bool exists = false;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};
Stat statOf(const paths::File& p) {
  struct stat st {};
  Stat s;
  if (::stat(p.c_str(), &st) != 0) return s;
  s.exists = true;
  s.size = static_cast<std::int64_t>(st.st_size);
  s.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return s;
}

// The partial file as this transfer may continue it: only a regular file of its own counts
// with its bytes. A link, or a file with another name elsewhere, is there but holds nothing of
// ours: it is replaced, never written through.
Stat partialOf(const paths::File& p) {
  struct stat st {};
  Stat s;
  if (::lstat(p.c_str(), &st) != 0) return s;
  s.exists = true;
  if (S_ISREG(st.st_mode) && st.st_nlink == 1) s.size = static_cast<std::int64_t>(st.st_size);
  return s;
}

// Failures are the file system's own kinds (an access-denied one among them, which a read on
// Windows is retried on). With mtime, the file gets that modification time before it is closed
// (a refusal is not a failure: the time is a hint).
void writeWhole(const paths::File& p, const std::string& bytes,
                const std::optional<std::int64_t>& mtime = std::nullopt) {
  zarn::base::UniqueFd fd(openCacheFile(p.c_str(), CacheOpen::Replaced));
  if (!fd) dupra::throwErrno(errno, p.string());
  int err = zarn::base::writeAll(fd.get(), bytes);
  if (err == 0 && mtime) {
    struct timespec times[2];
    paths::modificationTimes(*mtime, times);
    ::futimens(fd.get(), times);
  }
  if (err == 0) err = fd.close();
  if (err != 0) dupra::throwErrno(err, p.string());
}

std::string readWhole(const paths::File& p, int flags = 0) {
  std::string out;
  if (int err = zarn::base::readFileInto(p.string(), out, flags))
    dupra::throwErrno(err, p.string());
  return out;
}

void moveOnto(const paths::File& from, const paths::File& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) dupra::throwErrno(errno, from.string(), to.string());
}

// Writes bytes to path through its partial file, so that readers see all or nothing.
void writeAtomically(const paths::File& path, const std::string& bytes,
                     const std::optional<std::int64_t>& mtime = std::nullopt) {
  paths::File part = paths::CachePath::temporaryFile(path);
  paths::Util::createDirectories(part.parent_path().string());
  try {
    writeWhole(part, bytes, mtime);
    paths::Util::createDirectories(path.parent_path().string());
    moveOnto(part, path);
  } catch (...) {
    ::unlink(part.c_str());
    throw;
  }
}

struct Closer {
  UrlConnection* c;
  ~Closer() {
    if (!c) return;
    try {
      CacheUrl::closeConn(*c);
    } catch (...) {
    }
  }
};

// The validator a later request can resume against: a strong ETag, else the Last-Modified
// date; none for a body that came content-encoded (its bytes on disk are not the ones a range
// counts).
std::optional<std::string> resumeValidator(HttpConnection& http) {
  if (auto enc = http.contentEncoding())
    if (!enc->empty() && zarn::base::asciiLower(*enc) != "identity") return std::nullopt;
  if (auto etag = http.headerField("ETag"))
    if (!etag->empty() && etag->rfind("W/", 0) != 0 &&
        etag->find_first_of("\r\n") == std::string::npos)
      return etag;
  if (auto lm = http.headerField("Last-Modified"))
    if (!lm->empty() && lm->find_first_of("\r\n") == std::string::npos) return lm;
  return std::nullopt;
}

bool contentEncoded(HttpConnection& http) {
  auto enc = http.contentEncoding();
  return enc && !enc->empty() && zarn::base::asciiLower(*enc) != "identity";
}

// A request for url with these credentials and the plan's redirect and TLS settings.
ConnectionBuilder planRequest(const Downloader::Fields& f, const std::string& url,
                              std::optional<core::Authentication> authentication,
                              std::vector<credentials::DirectCredentials> automatic,
                              std::string method) {
  return ConnectionBuilder(url)
      .withAuthentication(std::move(authentication))
      .withFollowHttpToHttpsRedirections(f.transfer.followHttpToHttpsRedirections)
      .withFollowHttpsToHttpRedirections(f.transfer.followHttpsToHttpRedirections)
      .withAutoCredentials(std::move(automatic))
      .withSslSocketFactoryOpt(f.transfer.sslSocketFactoryOpt)
      .withHostnameVerifierOpt(f.transfer.hostnameVerifierOpt)
      .withMethod(std::move(method))
      .withMaxRedirectionsOpt(f.transfer.maxRedirections);
}

// A HEAD request for url with the artifact's credentials, every entry of the list applied
// automatically where it matches.
ConnectionBuilder headRequest(const Downloader::Fields& f, const std::string& url,
                              const Downloader::Credentials& credentials) {
  std::optional<core::Authentication> auth;
  if (f.artifact.authentication) auth = *f.artifact.authentication;
  return planRequest(f, url, std::move(auth), credentials, "HEAD");
}

std::mutex& reportsMutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<std::string>& reportsSet() {
  static std::unordered_set<std::string> s;
  return s;
}

// The wait for the lock of a file that another holder has. A holder at work shows it: its
// partial file grows, or the file appears. One that shows nothing for longer than a transfer of
// its own may stay silent (the connect and read time-outs) is not at work, and the wait ends,
// naming the lock; the run then gives that holder no second wait. After about a second of
// waiting, at work or not, the user is told, and the transfer shows as a wait for a lock.
class HolderWatch {
 public:
  HolderWatch(const paths::File& file, const paths::File& part) : file_(file), part_(part) {}

  // One look, the lock found held again.
  void look() {
    Stat ps = statOf(part_);
    // The lock's path is built only once a holder is found: most transfers meet none.
    if (!wait_)
      wait_.emplace(paths::CachePath::lockFile(file_).string(),
                    Transport::connectTimeout() + Transport::readTimeout());
    wait_->look(ps.exists ? static_cast<std::uint64_t>(ps.size) + 1 : 0);
  }

 private:
  const paths::File& file_;
  const paths::File& part_;
  std::optional<HolderWait> wait_;
};

// A transfer's waits for a lock, shown on its entry when this thread reports it.
class TransferWaitShown final : public LockWaitShown {
 public:
  TransferWaitShown(CacheLogger& logger, const std::string& url, bool report)
      : logger_(logger), url_(url), report_(report) {}

 private:
  void show(bool waiting) override {
    if (report_) logger_.waitingForLock(url_, waiting);
  }
  CacheLogger& logger_;
  const std::string& url_;
  bool report_;
};

struct ReportSlot {
  std::string url;
  bool held;
  explicit ReportSlot(const std::string& u) : url(u), held(UrlReports::tryBegin(u)) {}
  ~ReportSlot() {
    if (held) UrlReports::end(url);
  }
};

}  // namespace

bool UrlReports::tryBegin(const std::string& url) {
  std::lock_guard lock(reportsMutex());
  return reportsSet().insert(url).second;
}

void UrlReports::end(const std::string& url) {
  std::lock_guard lock(reportsMutex());
  reportsSet().erase(url);
}

paths::File Blocking::validatorFile(const paths::File& file) {
  return file.parent_path() / ("." + file.filename().string() + ".part.validator");
}

R Blocking::remote(const paths::File& file, const std::string& url, bool keepChecksums,
                   const Downloader::Credentials& credentials,
                   const std::function<bool()>& shouldStart, bool absentIfWanted) const {
  const Downloader::Fields& f = plan_.f;
  paths::File part = paths::CachePath::temporaryFile(file);
  // Loggers show what they hear: URLs go to them with their user information masked.
  std::string shown = util::maskUserInfo(url);
  auto action = [&]() -> R {
    // Announced once this thread holds the URL: two threads that want one URL never both
    // tell the logger they download it.
    ReportSlot slot(url);
    if (slot.held) f.logger->downloadingArtifact(shown, f.artifact);
    LengthMemo memo;
    HolderWatch holder(file, part);
    TransferWaitShown waits(*f.logger, shown, slot.held);
    R result = ok();
    try {
      result = CacheLocks::withLockOr<R>(
          f.location, file, plan_.retry,
          std::function<R(CacheLocks::Release&)>([&](CacheLocks::Release& release) -> R {
            lockWaitEnded();
            if (!shouldStart()) return ok();
            return doDownload(file, url, keepChecksums, credentials, part, absentIfWanted,
                              &release);
          }),
          [&]() -> std::optional<R> {
            auto outcome = checkDownload(file, url, credentials, part, memo, slot.held);
            if (!outcome)
              holder.look();
            else
              lockWaitEnded();
            return outcome;
          });
    } catch (...) {
      if (slot.held) f.logger->downloadedArtifact(shown, false);
      throw;
    }
    if (slot.held) f.logger->downloadedArtifact(shown, result.isRight());
    return result;
  };
  LengthMemo watched;
  auto alternative = [&]() -> std::optional<R> {
    // The thread that holds the URL reports its progress; this one only watches.
    return checkDownload(file, url, credentials, part, watched, false);
  };
  return Downloader::downloading(url, plan_.retry, action, alternative);
}

namespace {

// One download attempt of a URL into its cache file, as the steps it takes in order: plan the
// range (what of the partial file the server may continue), connect and judge the answer, read
// what its headers say, receive the body into the partial file, check its length, move it into
// place beside its checksum files, stamp the check.
class DownloadAttempt {
 public:
  DownloadAttempt(const Blocking& blocking, const Downloader::Fields& f, const paths::File& file,
                  const std::string& url, const paths::File& part, bool fileAbsent)
      : blocking_(blocking),
        f_(f),
        file_(file),
        url_(url),
        part_(part),
        fileAbsent_(fileAbsent),
        validator_(Blocking::validatorFile(file)),
        masked_(util::maskUserInfo(url)) {}

  R run(bool keepChecksums, const Downloader::Credentials& credentials,
        CacheLocks::Release* release) {
    planRange();
    connect(credentials);
    if (auto refused = judgeAnswer()) return *refused;
    readHeaders(keepChecksums);
    // Bytes that no validator vouches for are never continued: when this attempt fails after it
    // started such a partial file, the file goes, so that a failed transfer (on a full disk
    // above all) keeps no space. A partial file that can be resumed stays.
    unresumable_ = !partial_;
    zarn::base::ScopeGuard dropUnresumable([this] {
      if (!unresumable_) return;
      ::unlink(part_.c_str());
      ::unlink(validator_.c_str());
    });
    if (auto refused = receive()) return *refused;
    unresumable_ = false;
    stamp(release);
    return ok();
  }

 private:
  // The bytes already in the partial file that the request asks the server to continue: only
  // those a validator vouches for.
  void planRange() {
    partStat_ = partialOf(part_);
    already_ = partStat_.size;
    if (already_ <= 0) return;
    try {
      // Sent to the server: never the content of a file a planted link points to.
      std::string v = readWhole(validator_, O_NOFOLLOW);
      if (!v.empty() && v.find_first_of("\r\n") == std::string::npos) ifRange_ = v;
    } catch (const zarn::base::IoException&) {
    }
    // Kept bytes that no validator vouches for are never continued.
    if (!ifRange_) already_ = 0;
  }

  ConnectionBuilder request(const Downloader::Credentials& credentials) const {
    std::optional<core::Authentication> authentication;
    if (f_.artifact.authentication) authentication = *f_.artifact.authentication;
    if (authentication && authentication->userOnly() && authentication->userOpt) {
      for (const auto& c : credentials)
        if (c.matches(url_, *authentication->userOpt)) {
          authentication = c.authentication();
          break;
        }
    }
    std::vector<credentials::DirectCredentials> automatic;
    for (const auto& c : credentials)
      if (c.matchHost) automatic.push_back(c);
    return planRequest(f_, url_, std::move(authentication), std::move(automatic), "GET")
        .withAlreadyDownloaded(already_)
        .withIfRangeOpt(ifRange_)
        .withClassLoaders(f_.transfer.classLoaders);
  }

  void connect(const Downloader::Credentials& credentials) {
    ConnectionBuilder builder = request(credentials);
    for (int attempt = 0;; ++attempt) {
      auto opened = builder.connectionMaybePartial();
      conn_ = std::move(opened.first);
      partial_ = opened.second;
      http_ = dynamic_cast<HttpConnection*>(conn_.get());
      // A continuation that came encoded cannot be joined to the kept bytes: ask for the whole.
      if (http_ && partial_ && contentEncoded(*http_) && attempt == 0) {
        CacheUrl::closeConn(*conn_);
        builder = builder.withAlreadyDownloaded(0).withIfRangeOpt(std::nullopt);
        already_ = 0;
        continue;
      }
      break;
    }
    closer_.c = conn_.get();
  }

  // The answer's status as a failure, when it is one: nothing is written then.
  std::optional<R> judgeAnswer() const {
    if (!http_) return std::nullopt;
    int code = http_->responseCode();
    if (code == 404) return R::left(makeError<ArtifactError::NotFound>(url_, true));
    if (code == 403) return R::left(makeError<ArtifactError::Forbidden>(url_));
    if (code == 401)
      return R::left(makeError<ArtifactError::Unauthorized>(url_, CacheUrl::realm(*conn_)));
    if (code / 100 == 5) return R::left(makeError<ArtifactError::RetryableServerError>(url_, code));
    if (code == 410) throw dupra::FileNotFoundException(masked_);
    // Only a body that is the resource becomes the cached file: no error page, redirection
    // page or empty answer.
    bool success =
        code >= 200 && code < 300 && code != 204 && code != 205 && (code != 206 || partial_);
    if (!success)
      throw zarn::base::IoException("Server returned HTTP response code: " + std::to_string(code) +
                                    " for URL: " + masked_);
    return std::nullopt;
  }

  // The length event, the checksums the server sent as headers, its modification time and the
  // body's stream (unpacked when it came gzipped).
  void readHeaders(bool keepChecksums) {
    length_ = conn_->contentLengthLong();
    if (length_ >= 0)
      f_.logger->downloadLength(masked_, partial_ ? length_ + already_ : length_, already_, false);
    if (http_ && keepChecksums)
      for (const auto& name : Downloader::checksumHeaders())
        if (auto v = http_->headerField("X-Checksum-" + name)) headerSums_.emplace_back(name, *v);
    std::int64_t lastModified = conn_->lastModified();
    if (lastModified >= 1) modified_ = lastModified;
    InputStream& raw = conn_->inputStream();
    in_ = &raw;
    if (auto enc = conn_->contentEncoding(); enc && *enc == "gzip") {
      gzip_ =
          std::make_unique<GzipInputStream>(raw, static_cast<std::size_t>(f_.transfer.bufferSize));
      in_ = gzip_.get();
    }
  }

  // The body into the partial file and the partial file into place; a failure of the length
  // check when the body is not the resource.
  std::optional<R> receive() {
    auto received = [this](std::int64_t n) { f_.logger->downloadProgress(masked_, base() + n); };
    if (http_ && !gzip_ && http_->receiveBody(kResumableSize, received)) {
      // A small body is received whole first: then nothing waits on the network, and one hold of
      // the structure lock covers the same steps in the same order (it is simply fetched again
      // when it fails, so it keeps no validator).
      std::optional<R> refused;
      paths::CachePath::withStructureLock(f_.location, [&] {
        copyInto(openPartial());
        if ((refused = checkLength())) return;
        besideTheFile(partStat_.exists);
        moveIntoPlace();
      });
      return refused;
    }
    // Only the opening holds the structure lock, never the copy.
    std::unique_ptr<FileOutputStream> out =
        paths::CachePath::withStructureLock(f_.location, [this] { return openPartial(); });
    bool validatorKept = partial_ || keepValidator();
    copyInto(std::move(out));
    if (auto refused = checkLength()) return refused;
    besideTheFile(validatorKept);
    paths::CachePath::withStructureLock(f_.location, [this] { moveIntoPlace(); });
    return std::nullopt;
  }

  // The partial file opened (and its directories made, when they are gone) under the
  // structure lock; the caller holds it.
  std::unique_ptr<FileOutputStream> openPartial() const {
    try {
      return std::make_unique<FileOutputStream>(part_.string(), partial_);
    } catch (const dupra::FileNotFoundException&) {
    }
    paths::Util::createDirectories(part_.parent_path().string());
    return std::make_unique<FileOutputStream>(part_.string(), partial_);
  }

  // The bytes the partial file gets from now on come from this response: only its validator
  // may later vouch for them. Small bodies are simply fetched again. True when one is kept.
  bool keepValidator() {
    std::optional<std::string> v = http_ && (length_ < 0 || length_ >= kResumableSize)
                                       ? resumeValidator(*http_)
                                       : std::nullopt;
    if (v) {
      writeWhole(validator_, *v);
      unresumable_ = false;
      return true;
    }
    if (partStat_.exists) ::unlink(validator_.c_str());
    return false;
  }

  // Copies the body into the open partial file and closes both streams, also on failure. The
  // server's time goes onto the partial file before it is closed: the move keeps it, so the
  // file appears with its time, without a lookup of its name afterwards.
  void copyInto(std::unique_ptr<FileOutputStream> out) {
    try {
      Downloader::readFullyTo(*in_, *out, *f_.logger, masked_, base(), f_.transfer.bufferSize);
      if (modified_) out->setModifiedTime(*modified_);
    } catch (...) {
      try {
        out->close();
      } catch (...) {
      }
      in_->close();
      throw;
    }
    std::exception_ptr closeFailure;
    try {
      out->close();
    } catch (...) {
      closeFailure = std::current_exception();
    }
    in_->close();
    if (closeFailure) std::rethrow_exception(closeFailure);
  }

  // A body shorter than announced is not the resource: nothing goes into place, and the
  // partial file stays for a resumption.
  std::optional<R> checkLength() const {
    if (!http_) return std::nullopt;
    std::int64_t received = http_->bodyBytesReceived();
    if (length_ >= 0 && received != length_)
      return R::left(makeError<ArtifactError::WrongLength>(
          base() + received, base() + length_, std::filesystem::absolute(file_).string()));
    if (http_->bodyCutShort())
      throw EofException("Premature EOF: the connection to " + masked_ + " ended inside the body");
    return std::nullopt;
  }

  void besideTheFile(bool validatorKept) const {
    // A file that was not there and whose transfer starts afresh only needs its folder listed
    // when this process does not know the folder already.
    if (fileAbsent_ && !partStat_.exists)
      FileCache::clearAuxiliaryFilesOfNewFile(file_);
    else
      FileCache::clearAuxiliaryFiles(file_);
    for (const auto& [name, value] : headerSums_)
      writeAtomically(FileCache::auxiliaryFile(file_, name), value, modified_);
    if (!headerSums_.empty()) FileCache::auxiliaryFileWritten(file_);
    // A validator never outlives its partial file: a complete file needs none.
    if (validatorKept) ::unlink(validator_.c_str());
  }

  // The file's directory holds its lock file by now, so it is nearly always there: it is
  // created (which also reports what stands in its way) only when a first attempt fails.
  void moveIntoPlace() const {
    if (::rename(part_.c_str(), file_.c_str()) == 0) return;
    paths::Util::createDirectories(file_.parent_path().string());
    moveOnto(part_, file_);
  }

  // With the hold of the file's lock, the stamp is the lock file itself, moved onto the stamp's
  // name when the lock is let go.
  void stamp(CacheLocks::Release* release) const {
    if (!release) {
      blocking_.doTouchCheckFile(file_, url_, true);
      return;
    }
    std::int64_t now = f_.transfer.clock->millis();
    release->moveTo(Downloader::ttlFile(file_), now);
    release->otherwise([&blocking = blocking_, file = file_, now] { blocking.stampAt(file, now); });
    blocking_.refreshLinks(file_, url_);
  }

  // Where the body's first byte lands in the partial file.
  std::int64_t base() const { return partial_ ? already_ : 0; }

  const Blocking& blocking_;
  const Downloader::Fields& f_;
  const paths::File& file_;
  const std::string& url_;
  const paths::File& part_;
  const bool fileAbsent_;
  const paths::File validator_;
  // Loggers and messages get the URL with its user information masked.
  const std::string masked_;

  Stat partStat_;
  std::int64_t already_ = 0;
  std::optional<std::string> ifRange_;

  UrlConnectionPtr conn_;
  Closer closer_{nullptr};
  bool partial_ = false;
  HttpConnection* http_ = nullptr;
  std::int64_t length_ = -1;
  std::vector<std::pair<std::string, std::string>> headerSums_;
  std::optional<std::int64_t> modified_;
  std::unique_ptr<GzipInputStream> gzip_;
  InputStream* in_ = nullptr;
  // Whether a failure from here on removes the partial file: its bytes are vouched for by no
  // validator.
  bool unresumable_ = false;
};

}  // namespace

R Blocking::doDownload(const paths::File& file, const std::string& url, bool keepChecksums,
                       const Downloader::Credentials& credentials, const paths::File& part,
                       bool fileAbsent, CacheLocks::Release* release) const {
  return DownloadAttempt(*this, plan_.f, file, url, part, fileAbsent)
      .run(keepChecksums, credentials, release);
}

std::optional<R> Blocking::checkDownload(const paths::File& file, const std::string& url,
                                         const Downloader::Credentials& credentials,
                                         const paths::File& part, LengthMemo& memo,
                                         bool report) const {
  const Downloader::Fields& f = plan_.f;
  std::string shown = util::maskUserInfo(url);
  // The remote length, asked once per watched transfer. A failed probe counts as unknown: the
  // length only serves the progress report and the final comparison.
  auto remoteLength = [&]() -> std::optional<std::int64_t> {
    if (memo.asked) return memo.length;
    memo.asked = true;
    try {
      UrlConnectionPtr c = headRequest(f, url, credentials).connection();
      Closer closer{c.get()};
      auto* http = dynamic_cast<HttpConnection*>(c.get());
      if (!http) return std::nullopt;
      // Only the length of the resource itself compares with the cached file: not that of an
      // error page or of an encoded body.
      int code = http->responseCode();
      if (code < 200 || code >= 300 || code == 204 || contentEncoded(*http)) return std::nullopt;
      f.logger->gettingLength(shown);
      std::int64_t len = http->contentLengthLong();
      std::optional<std::int64_t> length =
          len >= 0 ? std::optional<std::int64_t>(len) : std::nullopt;
      f.logger->gettingLengthResult(shown, length);
      memo.length = length;
    } catch (...) {
      if (isFatal(std::current_exception())) throw;
    }
    return memo.length;
  };
  // What another holder has of the file, as a watched transfer: its bytes, then the length
  // (in this order, so that the entry never counts fewer bytes than it had before).
  auto watched = [&](std::int64_t bytes, std::optional<std::int64_t> length) {
    f.logger->downloadProgress(shown, bytes);
    if (length) f.logger->downloadLength(shown, *length, bytes, true);
  };
  auto finish = [&] {
    auto n = remoteLength();
    if (report && n) watched(*n, n);
    return n;
  };

  Stat fs = statOf(file);
  if (fs.exists) {
    auto n = finish();
    if (!n || fs.size == *n) return ok();
    return R::left(makeError<ArtifactError::WrongLength>(fs.size, *n,
                                                         std::filesystem::absolute(file).string()));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Stat ps = statOf(part);
  std::int64_t cur = ps.exists ? ps.size : 0;
  if (cur == 0 && statOf(file).exists) {
    finish();
    return ok();
  }
  if (report) watched(cur, remoteLength());
  return std::nullopt;
}

Result<std::optional<std::int64_t>> Blocking::fileLastModified(const paths::File& file) const {
  Stat s = statOf(file);
  return Result<std::optional<std::int64_t>>::right(
      s.exists && s.mtime >= 1 ? std::optional<std::int64_t>(s.mtime) : std::nullopt);
}

Result<std::optional<std::int64_t>> Blocking::urlLastModified(
    const std::string& url, std::optional<std::int64_t> localTime, CacheLogger& logger,
    const Downloader::Credentials& credentials) const {
  using T = Result<std::optional<std::int64_t>>;
  const Downloader::Fields& f = plan_.f;
  std::string shown = util::maskUserInfo(url);
  ReportSlot slot(url);
  try {
    UrlConnectionPtr c =
        headRequest(f, url, credentials).withClassLoaders(f.transfer.classLoaders).connection();
    Closer closer{c.get()};
    if (!c->isHttp())
      return T::left(makeError<ArtifactError::DownloadError>(
          "Cannot do HEAD request with connection " + c->toString() + " (" +
          util::maskUserInfo(url) + ")"));
    if (slot.held) logger.checkingUpdates(shown, localTime);
    std::optional<std::int64_t> remoteTime;
    try {
      std::int64_t t = c->lastModified();
      if (t >= 1) remoteTime = t;
    } catch (...) {
      if (slot.held) logger.checkingUpdatesResult(shown, localTime, std::nullopt);
      throw;
    }
    if (slot.held) logger.checkingUpdatesResult(shown, localTime, remoteTime);
    return T::right(remoteTime);
  } catch (...) {
    auto e = std::current_exception();
    if (isFatal(e)) throw;
    auto m = failureMessage(e);
    auto err = makeError<ArtifactError::DownloadError>(
        "Caught " + failureText(e) + (m ? " (" + *m + ")" : std::string()) +
            " while getting last modified time of " + util::maskUserInfo(url),
        e);
    if (Downloader::throwExceptions()) err->raise();
    return T::left(err);
  }
}

std::optional<std::int64_t> Blocking::lastCheck(const paths::File& file) const {
  Stat s = statOf(Downloader::ttlFile(file));
  if (s.exists && s.mtime >= 1) return s.mtime;
  return std::nullopt;
}

void Blocking::doTouchCheckFile(const paths::File& file, const std::string& url,
                                bool updateLinks) const {
  stampAt(file, plan_.f.transfer.clock->millis());
  if (updateLinks) refreshLinks(file, url);
}

void Blocking::stampAt(const paths::File& file, std::int64_t now) const {
  paths::File stamp = Downloader::ttlFile(file);
  struct timespec times[2];
  paths::modificationTimes(now, times);
  // Made without opening it when it is missing, then given the clock's time; an existing one
  // (or one mknod cannot make here) is opened as a file. A link there is replaced: the time of
  // the file it points to is not ours to set.
  if (::mknodat(AT_FDCWD, stamp.c_str(), S_IFREG | 0644, 0) == 0) {
    // A refusal to set the time is not a failure of the check.
    ::utimensat(AT_FDCWD, stamp.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return;
  }
  int fd = openCacheFile(stamp.c_str(), CacheOpen::Existing);
  if (fd < 0 && errno == ELOOP) fd = openCacheFile(stamp.c_str(), CacheOpen::Replaced);
  if (fd < 0) dupra::throwErrno(errno, stamp.string());
  ::futimens(fd, times);
  ::close(fd);
}

void Blocking::refreshLinks(const paths::File& file, const std::string& url) const {
  if (file.filename() != ".directory") return;
  paths::File links = FileCache::auxiliaryFile(file, "links");
  try {
    std::string bytes = plan_.retry.retry<std::string>([&] { return readWhole(file); },
                                                       onWindows<dupra::AccessDeniedException>());
    std::vector<std::string> entries =
        util::WebPage::listElements(url, zarn::base::lenientUtf8(bytes));
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i) joined += "\n";
      joined += entries[i];
    }
    writeAtomically(links, joined);
    FileCache::auxiliaryFileWritten(file);
  } catch (...) {
    if (isFatal(std::current_exception())) throw;
    ::unlink(links.c_str());
  }
}

}  // namespace quarry::cache::internal
