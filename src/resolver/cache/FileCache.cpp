#include "resolver/cache/FileCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "lib/base/FileIo.h"
#include "lib/base/Markup.h"
#include "lib/base/Utf.h"
#include "lib/paths/Errors.h"
#include "resolver/cache/ArchiveType.h"
#include "resolver/cache/CacheChecksum.h"
#include "resolver/cache/CacheDefaults.h"
#include "resolver/cache/CacheFileOpen.h"
#include "resolver/cache/CacheLocks.h"
#include "resolver/cache/Received.h"
#include "resolver/cache/detail/AuxiliaryIndex.h"
#include "resolver/util/WebPage.h"

namespace quarry::cache {

using internal::DownloadResult;
using util::Artifact;
using util::Either;
using util::Task;

namespace {

using E = Either<ArtifactErrorPtr, paths::File>;

class SystemClock final : public Clock {
 public:
  std::int64_t millis() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::string toString() const override { return "SystemClock[Z]"; }
};

std::mutex& engineMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const DownloadEngine>& engineSlot() {
  static std::shared_ptr<const DownloadEngine> e;
  return e;
}

std::string address(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

std::string showDouble(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

std::string lowerNoDash(const std::string& key) {
  std::string out;
  for (char c : zarn::base::asciiLower(key))
    if (c != '-') out += c;
  return out;
}

// The canonical form of a path (links followed as far as the path exists).
std::string canonicalText(const paths::File& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  if (ec) return std::filesystem::absolute(p).lexically_normal().string();
  return c.string();
}

std::string rootPrefix(const paths::File& location) {
  std::string r = canonicalText(location);
  if (!r.empty() && r.back() == '/') r.pop_back();
  return r + "/";
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// An absolute path without "." or ".." segments, empty segments or a final "/": one that is its
// own canonical form when none of its components is a link.
bool plainAbsolute(const std::string& s) {
  if (s.empty() || s[0] != '/' || s.back() == '/') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '/') continue;
    std::size_t end = s.find('/', i + 1);
    std::string_view seg = std::string_view(s).substr(
        i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
    if (seg.empty() || seg == "." || seg == "..") return false;
  }
  return true;
}

// Whether the canonical form of file lies below prefix (a canonical directory and "/"). A plain
// path below prefix that the kernel opens without meeting a link is its own canonical form: one
// open tells, where realpath reads the link of every component. Everything else (links on the
// way, a missing file, a kernel without openat2) is decided by the canonical form.
bool liesUnder(const paths::File& file, const std::string& prefix) {
  const std::string& s = file.native();
  if (startsWith(s, prefix) && plainAbsolute(s)) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, s.c_str(), &how, sizeof how);
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
      return true;
    }
  }
  return startsWith(canonicalText(file), prefix);
}

// The rest of an open file, which it closes; fails naming path.
std::string readOpen(int fd, const paths::File& path) {
  std::string out;
  int err = zarn::base::readAll(fd, out);
  ::close(fd);
  if (err != 0) dupra::throwErrno(err, path.string());
  return out;
}

std::string readFile(const paths::File& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) dupra::throwErrno(errno, path.string());
  return readOpen(fd, path);
}

bool fileExists(const paths::File& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// t, then f of its value, continuing on the thread that completed t: the steps of one request
// are short, so handing each of them to the pool again would cost more than it runs.
template <class T, class F>
auto thenHere(const Task<T>& t, F f) -> std::invoke_result_t<F, const T&> {
  using Next = std::invoke_result_t<F, const T&>;
  using U = typename Next::value_type;
  return Next([t, f](const util::ExecutionContextPtr& ec) {
    util::Promise<U> p;
    t.future(ec).onComplete(util::InlineExecutionContext::instance(),
                            [p, f, ec](const typename util::Future<T>::Outcome& o) {
                              if (o.index() == 1) {
                                p.failure(std::get<1>(o));
                                return;
                              }
                              try {
                                util::detail::link(f(std::get<0>(o)).future(ec), p);
                              } catch (...) {
                                p.failure(std::current_exception());
                              }
                            });
    return p.future();
  });
}

}  // namespace

const std::shared_ptr<const Clock>& Clock::systemDefaultZone() {
  static const std::shared_ptr<const Clock> c = std::make_shared<SystemClock>();
  return c;
}

std::vector<std::string> TransferSettings::fieldTexts() const {
  auto some = [](bool has, const auto& show) {
    return has ? "Some(" + show() + ")" : std::string("None");
  };
  auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
  std::string loaders = "List(";
  for (std::size_t i = 0; i < classLoaders.size(); ++i)
    loaders += (i ? ", " : "") + classLoaders[i]->toString();
  loaders += ")";
  return {
      some(ttl.has_value(), [&] { return ttl->toString(); }),
      flag(localArtifactsShouldBeCached),
      flag(followHttpToHttpsRedirections),
      flag(followHttpsToHttpRedirections),
      some(maxRedirections.has_value(), [&] { return std::to_string(*maxRedirections); }),
      std::to_string(sslRetry),
      some(bool(sslSocketFactoryOpt), [&] { return sslSocketFactoryOpt->toString(); }),
      some(bool(hostnameVerifierOpt), [&] { return hostnameVerifierOpt->toString(); }),
      std::to_string(bufferSize),
      loaders,
      clock ? clock->toString() : std::string("null"),
  };
}

bool internal::DownloadResult::operator==(const DownloadResult& o) const {
  if (url != o.url || file != o.file || errorOpt.has_value() != o.errorOpt.has_value())
    return false;
  return !errorOpt || **errorOpt == **o.errorOpt;
}

std::string internal::DownloadResult::toString() const {
  return "DownloadResult(" + util::maskUserInfo(url) + ", " + file.string() + ", " +
         (errorOpt ? "Some(" + (*errorOpt)->message() + ")" : std::string("None")) + ")";
}

void DownloadEngine::install(std::shared_ptr<const DownloadEngine> engine) {
  std::lock_guard lock(engineMutex());
  engineSlot() = std::move(engine);
}

std::shared_ptr<const DownloadEngine> DownloadEngine::installed() {
  std::lock_guard lock(engineMutex());
  return engineSlot();
}

struct FileCache::Impl {
  Fields f;
  std::vector<std::string> actualChecksums;
  internal::Retry retryPolicy;
  std::mutex mutex;
  std::atomic<bool> haveCredentials{false};
  std::vector<credentials::DirectCredentials> credentials;
  std::once_flag rootOnce;
  std::string rootPrefix;
};

FileCache::FileCache(Fields fields) : impl_(std::make_shared<Impl>()) {
  Impl& i = *impl_;
  i.f = std::move(fields);
  for (const auto& c : i.f.checksums)
    if (c && std::find(i.actualChecksums.begin(), i.actualChecksums.end(), *c) ==
                 i.actualChecksums.end())
      i.actualChecksums.push_back(*c);
  i.retryPolicy =
      internal::Retry{i.f.retry, i.f.retryBackoffInitialDelay, i.f.retryBackoffMultiplier};
  if (!i.f.transfer.clock) i.f.transfer.clock = Clock::systemDefaultZone();
}

const FileCache::Fields& FileCache::fields() const { return impl_->f; }
const paths::File& FileCache::location() const { return impl_->f.location; }
const std::vector<CachePolicy>& FileCache::cachePolicies() const { return impl_->f.cachePolicies; }
const std::vector<std::optional<std::string>>& FileCache::checksums() const {
  return impl_->f.checksums;
}
const std::vector<credentials::CredentialsPtr>& FileCache::credentials() const {
  return impl_->f.credentials;
}
const CacheLoggerPtr& FileCache::logger() const { return impl_->f.logger; }
const std::shared_ptr<util::FixedThreadPool>& FileCache::pool() const { return impl_->f.pool; }
const std::optional<Duration>& FileCache::ttl() const { return impl_->f.transfer.ttl; }
std::int32_t FileCache::retry() const { return impl_->f.retry; }
const std::vector<std::string>& FileCache::actualChecksums() const {
  return impl_->actualChecksums;
}
const internal::Retry& FileCache::retryPolicy() const { return impl_->retryPolicy; }
util::ExecutionContextPtr FileCache::ec() const { return impl_->f.pool; }

const std::string& FileCache::rootPrefix() const {
  std::call_once(impl_->rootOnce,
                 [this] { impl_->rootPrefix = cache::rootPrefix(impl_->f.location); });
  return impl_->rootPrefix;
}

FileCache FileCache::apply() { return apply(paths::File(CacheDefaults::location())); }

FileCache FileCache::apply(const paths::File& location) {
  Fields f;
  f.location = location;
  f.cachePolicies = CacheDefaults::cachePolicies();
  f.checksums = CacheDefaults::checksums();
  f.credentials = CacheDefaults::credentials();
  f.logger = CacheLogger::nop();
  f.pool = CacheDefaults::pool();
  f.transfer.ttl = CacheDefaults::ttl();
  f.transfer.maxRedirections = CacheDefaults::maxRedirections();
  f.transfer.sslRetry = CacheDefaults::retryCount();
  f.retry = CacheDefaults::retryCount();
  f.transfer.bufferSize = CacheDefaults::bufferSize;
  f.transfer.clock = Clock::systemDefaultZone();
  f.retryBackoffInitialDelay = CacheDefaults::retryBackoffInitialDelay();
  f.retryBackoffMultiplier = CacheDefaults::retryBackoffMultiplier();
  return FileCache(std::move(f));
}

#define QUARRY_FILECACHE_WITH(Name, field, Type)  \
  FileCache FileCache::with##Name(Type v) const { \
    Fields f = impl_->f;                          \
    f.field = std::move(v);                       \
    FileCache c(std::move(f));                    \
    c.engine_ = engine_;                          \
    return c;                                     \
  }
QUARRY_FILECACHE_WITH(Location, location, paths::File)
QUARRY_FILECACHE_WITH(CachePolicies, cachePolicies, std::vector<CachePolicy>)
QUARRY_FILECACHE_WITH(Checksums, checksums, std::vector<std::optional<std::string>>)
QUARRY_FILECACHE_WITH(Credentials, credentials, std::vector<credentials::CredentialsPtr>)
QUARRY_FILECACHE_WITH(Logger, logger, CacheLoggerPtr)
QUARRY_FILECACHE_WITH(Pool, pool, std::shared_ptr<util::FixedThreadPool>)
QUARRY_FILECACHE_WITH(Ttl, transfer.ttl, std::optional<Duration>)
QUARRY_FILECACHE_WITH(LocalArtifactsShouldBeCached, transfer.localArtifactsShouldBeCached, bool)
QUARRY_FILECACHE_WITH(Retry, retry, std::int32_t)
#undef QUARRY_FILECACHE_WITH

FileCache FileCache::withDownloadEngine(std::shared_ptr<const DownloadEngine> engine) const {
  FileCache c(*this);
  c.engine_ = std::move(engine);
  return c;
}

std::vector<credentials::DirectCredentials> FileCache::allCredentials0() const {
  return credentialsOnce();
}

const std::vector<credentials::DirectCredentials>& FileCache::credentialsOnce() const {
  Impl& d = *impl_;
  if (d.haveCredentials.load(std::memory_order_acquire)) return d.credentials;
  std::lock_guard lock(d.mutex);
  if (!d.haveCredentials.load(std::memory_order_relaxed)) {
    std::vector<credentials::DirectCredentials> all;
    for (const auto& source : impl_->f.credentials) {
      auto more = source->get();
      all.insert(all.end(), more.begin(), more.end());
    }
    d.credentials = std::move(all);
    d.haveCredentials.store(true, std::memory_order_release);
  }
  return d.credentials;
}

std::string FileCache::readAllBytes(const paths::File& path) const {
  return impl_->retryPolicy.retry<std::string>([&] { return readFile(path); },
                                               internal::onWindows<dupra::AccessDeniedException>());
}

std::optional<std::string> FileCache::userOf(const Artifact& artifact) {
  if (artifact.authentication && artifact.authentication->userOpt)
    return artifact.authentication->userOpt;
  return std::nullopt;
}

paths::File FileCache::localFile0(const std::string& url, const paths::File& location,
                                  const std::optional<std::string>& user,
                                  bool localArtifactsShouldBeCached) {
  return paths::CachePath::localFile(url, location, user, localArtifactsShouldBeCached);
}

std::string FileCache::auxiliaryFilePrefix(const paths::File& file) {
  return "." + file.filename().string() + "__";
}

paths::File FileCache::auxiliaryFile(const paths::File& file, const std::string& key) {
  // A plain "dir/name" is composed as text, without taking the path apart and putting it
  // together again; the same file as below.
  const std::string& s = file.native();
  std::size_t slash = s.rfind('/');
  if (slash != std::string::npos && slash + 1 < s.size() && s.find("//") == std::string::npos) {
    std::string out;
    std::string name = lowerNoDash(key);
    out.reserve(s.size() + name.size() + 3);
    out.append(s, 0, slash + 1).append(".").append(s, slash + 1).append("__").append(name);
    return paths::File(std::move(out));
  }
  return file.parent_path() / (auxiliaryFilePrefix(file) + lowerNoDash(key));
}

namespace {

// The folders of this process's caches whose auxiliary files it knows (detail/AuxiliaryIndex.h):
// per folder, every name that may own an auxiliary file there.
struct AuxiliaryIndex {
  std::mutex mutex;
  std::unordered_map<std::string, std::unordered_set<std::string>> folders;

  static AuxiliaryIndex& instance() {
    static AuxiliaryIndex* index = new AuxiliaryIndex;  // used by pool threads up to the exit
    return *index;
  }
};

// The names an entry of a folder may be an auxiliary file of: "." + name + "__" + key, for
// every "__" in it (a name may hold "__" itself).
void addOwners(std::unordered_set<std::string>& owners, const std::string& entry) {
  if (entry.size() < 4 || entry[0] != '.') return;
  for (std::size_t at = entry.find("__", 1); at != std::string::npos; at = entry.find("__", at + 1))
    owners.insert(entry.substr(1, at - 1));
}

std::pair<std::string, std::string> folderAndName(const paths::File& file) {
  const std::string& s = file.native();
  std::size_t slash = s.rfind('/');
  if (slash != std::string::npos && slash > 0 && slash + 1 < s.size() &&
      s.find("//") == std::string::npos)
    return {s.substr(0, slash), s.substr(slash + 1)};
  return {file.parent_path().string(), file.filename().string()};
}

std::string inFolder(const std::string& dir, const std::string& entry) {
  if (dir.empty()) return entry;
  return dir.back() == '/' ? dir + entry : dir + "/" + entry;
}

}  // namespace

void detail::auxiliaryFolderMade(const std::string& dir) {
  auto& index = AuxiliaryIndex::instance();
  std::lock_guard lock(index.mutex);
  index.folders.try_emplace(dir);
}

void FileCache::clearAuxiliaryFiles(const paths::File& file) {
  auto [dir, name] = folderAndName(file);
  std::string prefix = "." + name + "__";
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  std::vector<std::string> doomed;
  std::unordered_set<std::string> owners;
  while (dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (startsWith(entry, prefix))
      doomed.push_back(std::move(entry));
    else
      addOwners(owners, entry);
  }
  ::closedir(d);
  for (const auto& entry : doomed) ::unlink(inFolder(dir, entry).c_str());
  // What was written here meanwhile stays recorded beside what the listing saw.
  auto& index = AuxiliaryIndex::instance();
  std::lock_guard lock(index.mutex);
  auto& known = index.folders[dir];
  known.merge(owners);
  known.erase(name);
}

void FileCache::clearAuxiliaryFilesOfNewFile(const paths::File& file) {
  auto [dir, name] = folderAndName(file);
  {
    auto& index = AuxiliaryIndex::instance();
    std::lock_guard lock(index.mutex);
    auto it = index.folders.find(dir);
    if (it != index.folders.end() && !it->second.count(name)) return;
  }
  clearAuxiliaryFiles(file);
}

void FileCache::auxiliaryFileWritten(const paths::File& file) {
  auto [dir, name] = folderAndName(file);
  auto& index = AuxiliaryIndex::instance();
  std::lock_guard lock(index.mutex);
  auto it = index.folders.find(dir);
  if (it != index.folders.end()) it->second.insert(std::move(name));
}

bool FileCache::holds(const paths::File& location, const paths::File& file) {
  return liesUnder(file, cache::rootPrefix(location));
}

bool FileCache::removeUnlessReplaced(const paths::File& location, const paths::File& file,
                                     const struct stat& seen) {
  if (!holds(location, file)) return false;
  return CacheLocks::withLockOr<bool>(
      location, file,
      [&] {
        // Under the lock a download takes: a new copy another process fetched meanwhile stays.
        struct stat now {};
        if (::stat(file.c_str(), &now) != 0 || !zarn::base::sameFileIdentity(now, seen))
          return false;
        ::unlink(file.c_str());
        clearAuxiliaryFiles(file);
        return true;
      },
      [] {
        // Another process holds the file (downloading it anew): wait a little rather than spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::optional<bool>();
      });
}

paths::File FileCache::ttlFile(const paths::File& file) {
  return file.parent_path() / ("." + file.filename().string() + ".checked");
}

paths::File FileCache::errFile(const paths::File& file) {
  return file.parent_path() / ("." + file.filename().string() + ".error");
}

namespace {
// Pool threads may still be digesting as the process exits, and the TLS library's clean-up at
// exit would free the state under them: it is left to the system, whatever the program's main
// does. Told before the library's first use here, which is what decides it; where the library
// is bound in, this copy is not the one the HTTP library loads (that one is told as it loads).
void noCleanUpAtExit() {
  [[maybe_unused]] static const int told = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}
}  // namespace

std::string FileCache::computeDigest(const std::string& sumType, const paths::File& file,
                                     const internal::Retry& retry) {
  noCleanUpAtExit();
  EVP_MD* md = EVP_MD_fetch(nullptr, sumType.c_str(), nullptr);
  if (!md) throw NoSuchAlgorithm(sumType + " MessageDigest not available");
  std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> mdGuard(md, EVP_MD_free);
  int fd = retry.retry<int>(
      [&] {
        int f = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (f < 0) dupra::throwErrno(errno, file.string());
        return f;
      },
      internal::onWindows<dupra::NoSuchFileException>());
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), md, nullptr);
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      dupra::throwErrno(err, file.string());
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

namespace {
std::string persistedDigestUnder(const std::string& prefix, const std::string& sumType,
                                 const paths::File& file, const internal::Retry& retry) {
  if (!liesUnder(file, prefix))
    return CacheChecksum::bytesToNumber(FileCache::computeDigest(sumType, file, retry));
  paths::File stored = FileCache::auxiliaryFile(file, sumType + ".computed");
  try {
    std::string bytes = retry.retry<std::string>(
        [&] { return readFile(stored); }, internal::onWindows<dupra::AccessDeniedException>());
    return CacheChecksum::bytesToNumber(bytes);
  } catch (const dupra::NoSuchFileException&) {
  }
  std::string digest = FileCache::computeDigest(sumType, file, retry);
  thread_local std::mt19937_64 rng{std::random_device{}()};
  paths::File tmp =
      stored.parent_path() / (stored.filename().string() + std::to_string(rng()) + ".tmp");
  try {
    int fd = openCacheFile(tmp.c_str(), CacheOpen::New);
    if (fd < 0) dupra::throwErrno(errno, tmp.string());
    ssize_t w = ::write(fd, digest.data(), digest.size());
    int err = errno;
    ::close(fd);
    if (w != static_cast<ssize_t>(digest.size())) dupra::throwErrno(err, tmp.string());
    retry.retry<bool>(
        [&] {
          if (::rename(tmp.c_str(), stored.c_str()) != 0)
            dupra::throwErrno(errno, tmp.string(), stored.string());
          return true;
        },
        internal::onWindows<dupra::AccessDeniedException>());
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  FileCache::auxiliaryFileWritten(file);
  return CacheChecksum::bytesToNumber(digest);
}
}  // namespace

std::string FileCache::persistedDigest(const paths::File& location, const std::string& sumType,
                                       const paths::File& file, const internal::Retry& retry) {
  return persistedDigestUnder(cache::rootPrefix(location), sumType, file, retry);
}

Task<util::Unit> FileCache::ensureLoggerIsInitialized() const {
  auto logger = impl_->f.logger;
  return Task<util::Unit>::delay([logger] { logger->checkInitialized(); });
}

FileCache::FileResult FileCache::file(const Artifact& artifact) const {
  return file(artifact, impl_->f.retry);
}

FileCache::FileResult FileCache::file(const Artifact& artifact, std::int32_t retry) const {
  if (impl_->f.cachePolicies.empty())
    return FileResult(
        Task<E>::fail(zarn::base::IllegalArgument("requirement failed: no cache policy")));
  // The first policy's step begins with the logger's check (one step, not a separate hop).
  auto art = std::make_shared<const Artifact>(artifact);
  auto first = filePerPolicy(art, impl_->f.cachePolicies[0], retry, true);
  // One policy: its outcome is the outcome.
  if (impl_->f.cachePolicies.size() == 1) return first;
  auto self = std::make_shared<const FileCache>(*this);
  auto step = std::make_shared<std::function<Task<E>(std::size_t)>>();
  std::weak_ptr<std::function<Task<E>(std::size_t)>> weak = step;
  *step = [self, art, retry, weak](std::size_t i) -> Task<E> {
    auto next = weak.lock();
    return thenHere(self->filePerPolicy(art, self->impl_->f.cachePolicies[i], retry, false).run,
                    [self, i, next](const E& e) -> Task<E> {
                      if (e.isLeft() && i + 1 < self->impl_->f.cachePolicies.size())
                        return (*next)(i + 1);
                      return Task<E>::point(e);
                    });
  };
  return FileResult(thenHere(first.run, [step](const E& e) -> Task<E> {
    if (e.isLeft()) return (*step)(1);
    return Task<E>::point(e);
  }));
}

FileCache::FileResult FileCache::filePerPolicy(const Artifact& artifact, const CachePolicy& policy,
                                               std::int32_t retry) const {
  return filePerPolicy(std::make_shared<const Artifact>(artifact), policy, retry, false);
}

// The steps of one request after the policy's download, completing the request's promise
// themselves: a request makes no task or future beyond those of its download.
struct FileCache::Request {
  using Self = std::shared_ptr<const FileCache>;
  using Art = std::shared_ptr<const Artifact>;
  using Results = std::vector<DownloadResult>;

  // filePerPolicy0 with download, the policy's download task, run on ec.
  static void perPolicy(const Self& self, const Art& art, const CachePolicy& policy,
                        std::int32_t retry, const util::ExecutionContextPtr& ec,
                        const util::Promise<E>& done, const Task<Results>& download) {
    download.future(ec).onComplete(
        util::InlineExecutionContext::instance(),
        [self, art, policy, retry, ec, done](const util::Future<Results>::Outcome& o) {
          if (o.index() == 1) {
            done.failure(std::get<1>(o));
            return;
          }
          try {
            downloaded(self, art, policy, retry, ec, done, std::get<0>(o));
          } catch (...) {
            done.failure(std::current_exception());
          }
        });
  }

  static void perPolicy(const Self& self, const Art& art, const CachePolicy& policy,
                        std::int32_t retry, const util::ExecutionContextPtr& ec,
                        const util::Promise<E>& done) {
    perPolicy(self, art, policy, retry, ec, done, self->download(*art, policy));
  }

  // The engine's results: the file once a checksum type of the list is satisfied.
  static void downloaded(const Self& self, const Art& art, const CachePolicy& policy,
                         std::int32_t retry, const util::ExecutionContextPtr& ec,
                         const util::Promise<E>& done, const Results& results) {
    if (results.empty()) {
      done.failure(
          std::make_exception_ptr(zarn::base::IllegalState("the download engine gave no result")));
      return;
    }
    const DownloadResult& first = results.front();
    if (first.errorOpt) return recover(self, art, policy, retry, ec, done, *first.errorOpt);
    Choice choice = chooseChecksum(self, art, results);
    const auto& failed = choice.failed;
    if (!choice.chosen) {
      std::vector<std::pair<std::string, std::string>> pairs;
      for (const auto& c : failed)
        pairs.emplace_back(*c.type, c.result ? (*c.result->errorOpt)->message()
                                             : util::maskUserInfo(c.url) + " not downloaded");
      return recover(self, art, policy, retry, ec, done,
                     makeError<ArtifactError::ChecksumErrors>(std::move(pairs)));
    }
    if (!*choice.chosen) {
      // Only where the repository was asked for a checksum file and had none: a cache told to
      // check none, and an artifact that names none, take the bytes as they come.
      bool asked = std::any_of(failed.begin(), failed.end(),
                               [](const Candidate& c) { return c.result != nullptr; });
      auto refused = asked ? notWhatItShouldBe(self, art, first.file) : std::nullopt;
      done.success(refused ? E::left(*refused) : E::right(first.file));
      return;
    }
    validate(self, art, policy, retry, ec, done, **choice.chosen, first.file);
  }

  // Checks the file against the chosen checksum type: here when already on one of the record's
  // pool threads, rather than queueing again, else as a task of the pool.
  static void validate(const Self& self, const Art& art, const CachePolicy& policy,
                       std::int32_t retry, const util::ExecutionContextPtr& ec,
                       const util::Promise<E>& done, const std::string& sumType,
                       const paths::File& file) {
    if (self->onPoolThread()) {
      auto v = self->validateNow(*art, sumType, file);
      if (v.isRight()) {
        done.success(E::right(file));
        return;
      }
      return recover(self, art, policy, retry, ec, done, v.leftValue());
    }
    using V = Either<ArtifactErrorPtr, util::Unit>;
    Task<V>::schedule(
        self->impl_->f.pool,
        [self, art, sumType, file]() -> V { return self->validateNow(*art, sumType, file); })
        .future(ec)
        .onComplete(ec,
                    [self, art, policy, retry, ec, done, file](const util::Future<V>::Outcome& o) {
                      if (o.index() == 1) {
                        done.failure(std::get<1>(o));
                        return;
                      }
                      try {
                        const V& v = std::get<0>(o);
                        if (v.isRight()) {
                          done.success(E::right(file));
                          return;
                        }
                        recover(self, art, policy, retry, ec, done, v.leftValue());
                      } catch (...) {
                        done.failure(std::current_exception());
                      }
                    });
  }

  // A checksum type of the list, in its order, whose file came: the type, or none where the
  // list says the bytes are taken unchecked; not found where none came, with what each gave.
  struct Candidate {
    const std::string* type;
    std::string url;
    const DownloadResult* result;
  };
  struct Choice {
    std::optional<std::optional<std::string>> chosen;  // outer: found; inner: type or none
    std::vector<Candidate> failed;
  };
  static Choice chooseChecksum(const Self& self, const Art& art, const Results& results) {
    // The result of a URL (the last one, when the engine gave several).
    auto resultOf = [&results](const std::string& url) -> const DownloadResult* {
      for (auto it = results.rbegin(); it != results.rend(); ++it)
        if (it->url == url) return &*it;
      return nullptr;
    };
    Choice choice;
    for (const auto& entry : self->impl_->f.checksums) {
      if (!entry) {
        choice.chosen = std::optional<std::string>();
        break;
      }
      auto it = art->checksumUrls.find(*entry);
      std::string url =
          it != art->checksumUrls.end() ? it->second : art->url + "." + lowerNoDash(*entry);
      const DownloadResult* found = resultOf(url);
      if (found && !found->errorOpt) {
        choice.chosen = std::optional<std::string>(*entry);
        break;
      }
      choice.failed.push_back({&*entry, std::move(url), found});
    }
    return choice;
  }

  // What no checksum vouched for must be what it should be: a zip-based artifact (".jar",
  // ".zip") a zip archive, and a file whose requester gave a content check (a POM, an Ivy file,
  // a listing's metadata, a JVM index) one that its reader reads. A web page kept under its name
  // (a login page, a captive portal, a misconfigured mirror) would fail every later run, and no
  // request would be made again. It is not kept, and the download fails naming the URL, what
  // came and, from a content check, why it is not that. A file used in place is the user's
  // own: it is taken as it is.
  static std::optional<ArtifactErrorPtr> notWhatItShouldBe(const Self& self, const Art& art,
                                                           const paths::File& file) {
    bool zip = ArchiveType::fromUrl(art->url) == ArchiveType::Zip;
    const util::ContentCheck* check = art->contentCheck.get();
    if (!zip && !check) return std::nullopt;
    // Where the file lies is asked once, and only where it decides: a zip's signature costs
    // less to read, and a file: URL's file, unless the cache copies such files, is the user's
    // own without asking.
    std::optional<bool> inCache;
    auto held = [&] {
      if (!inCache)
        inCache = (self->impl_->f.transfer.localArtifactsShouldBeCached ||
                   art->url.compare(0, 5, "file:") != 0) &&
                  liesUnder(file, self->rootPrefix());
      return *inCache;
    };
    if (!zip && !held()) return std::nullopt;
    zarn::base::UniqueFd fd(zarn::base::openRetrying(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text;
    if (zip && !looksLikeZip(fd.get(), st.st_size, file.string())) {
      if (!held()) return std::nullopt;
      text = "Not a zip archive from " + util::maskUserInfo(art->url) + ": " +
             describeReceived(fd.get(), st.st_size, file.string());
    } else if (!check || !held()) {
      return std::nullopt;
    } else if (auto why = refusal(*check, file)) {
      text = "Not " + std::string(check->what()) + " from " + util::maskUserInfo(art->url) + ": " +
             describeReceived(fd.get(), st.st_size, file.string()) + " (" + *why + ")";
    } else {
      return std::nullopt;
    }
    ArtifactErrorPtr err = makeError<ArtifactError::DownloadError>(std::move(text));
    fd.reset();
    if (removeUnlessReplaced(self->impl_->f.location, file, st))
      self->impl_->f.logger->removedCorruptFile(art->url, err->message());
    return err;
  }

  // The check's refusal of the file; a check that cannot read it judges nothing, and the
  // requester's own read meets the failure and says it.
  static std::optional<std::string> refusal(const util::ContentCheck& check,
                                            const paths::File& file) {
    try {
      return check.refusal(file.string());
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      return std::nullopt;
    }
  }

  // The artifact's cached file and a checksum file, when both lie in the cache: a file used in
  // place is never deleted.
  static std::optional<std::pair<paths::File, paths::File>> removable(const Self& self,
                                                                      const Art& art,
                                                                      const std::string& sumPath) {
    const std::string& prefix = self->rootPrefix();
    paths::File cached = localFile0(art->url, self->impl_->f.location, userOf(*art),
                                    self->impl_->f.transfer.localArtifactsShouldBeCached);
    paths::File sumFile(sumPath);
    if (!startsWith(canonicalText(cached), prefix) || !startsWith(canonicalText(sumFile), prefix))
      return std::nullopt;
    return std::make_pair(std::move(cached), std::move(sumFile));
  }

  static void removeCopy(const paths::File& cached, const paths::File& sumFile) {
    ::unlink(cached.c_str());
    ::unlink(sumFile.c_str());
    clearAuxiliaryFiles(cached);
  }

  // A corrupt copy is removed and fetched again, a missing checksum asked for again, while
  // retries are left; any other error is the outcome.
  static void recover(const Self& self, const Art& art, const CachePolicy& policy,
                      std::int32_t retry, const util::ExecutionContextPtr& ec,
                      const util::Promise<E>& done, const ArtifactErrorPtr& err) {
    if (err->isWrongChecksum() && retry >= 1) {
      auto& wc = static_cast<const ArtifactError::WrongChecksum&>(*err);
      if (auto files = removable(self, art, wc.checksumFilePath())) {
        std::string reason = err->message();
        util::detail::link(Task<util::Unit>::schedule(self->impl_->f.pool,
                                                      [self, files = *files, art, reason] {
                                                        removeCopy(files.first, files.second);
                                                        self->impl_->f.logger->removedCorruptFile(
                                                            art->url, reason);
                                                      })
                               .flatMap([self, art, policy, retry](const util::Unit&) {
                                 return self->filePerPolicy0(*art, policy, retry - 1).run;
                               })
                               .future(ec),
                           done);
        return;
      }
      done.success(E::left(err));
      return;
    }
    if (err->kind() == ArtifactError::Kind::ChecksumFormatError) {
      // Not tried again now; but a checksum file that holds no checksum, and the copy it could
      // not vouch for, must not stay in the cache, or every later run would fail on them.
      auto& fe = static_cast<const ArtifactError::ChecksumFormatError&>(*err);
      if (auto files = removable(self, art, fe.checksumFilePath())) {
        util::detail::link(
            Task<util::Unit>::schedule(self->impl_->f.pool,
                                       [files = *files] { removeCopy(files.first, files.second); })
                .map([err](const util::Unit&) { return E::left(err); })
                .future(ec),
            done);
        return;
      }
      done.success(E::left(err));
      return;
    }
    if (err->isChecksumNotFound() && retry >= 1)
      return perPolicy(self, art, policy, retry - 1, ec, done);
    done.success(E::left(err));
  }
};

FileCache::FileResult FileCache::filePerPolicy(std::shared_ptr<const Artifact> artifact,
                                               const CachePolicy& policy, std::int32_t retry,
                                               bool checkLogger) const {
  auto self = std::make_shared<const FileCache>(*this);
  // One step on the execution context: the logger's check, the credentials choice, and the
  // start of the policy's download step.
  return FileResult(
      Task<E>([self, artifact, policy, retry, checkLogger](const util::ExecutionContextPtr& ec) {
        util::Promise<E> p;
        auto run = [self, artifact, policy, retry, checkLogger, ec, p]() {
          try {
            std::shared_ptr<const Artifact> a = artifact;
            if (checkLogger) self->impl_->f.logger->checkInitialized();
            if (!artifact->authentication)
              for (const auto& c : self->credentialsOnce())
                if (c.autoMatches(artifact->url, std::nullopt)) {
                  a = std::make_shared<const Artifact>(artifact->withAuthentication(
                      util::OptionalAuthentication(c.authentication())));
                  break;
                }
            Request::perPolicy(self, a, policy, retry, ec, p);
          } catch (...) {
            p.failure(std::current_exception());
          }
        };
        try {
          ec->execute(std::move(run));
        } catch (...) {
          p.failure(std::current_exception());
        }
        return p.future();
      }));
}

Task<std::vector<DownloadResult>> FileCache::download(const Artifact& artifact,
                                                      const CachePolicy& policy) const {
  auto engine = engine_ ? engine_ : DownloadEngine::installed();
  if (!engine)
    return Task<std::vector<DownloadResult>>::fail(
        zarn::base::IllegalState("no download engine is installed"));
  internal::DownloadRequest r;
  r.artifact = artifact;
  r.cachePolicy = policy;
  r.location = impl_->f.location;
  r.actualChecksums = impl_->actualChecksums;
  auto self = std::make_shared<const FileCache>(*this);
  r.allCredentials = Task<std::vector<credentials::DirectCredentials>>::delay(
      [self] { return self->allCredentials0(); });
  r.logger = impl_->f.logger;
  r.pool = impl_->f.pool;
  r.transfer = impl_->f.transfer;
  // The plan's TLS retry count is the cache's retry count, not the cache's own sslRetry.
  r.transfer.sslRetry = impl_->f.retry;
  r.S = impl_->f.sync;
  return engine->download(r);
}

FileCache::FileResult FileCache::filePerPolicy0(const Artifact& artifact, const CachePolicy& policy,
                                                std::int32_t retry) const {
  auto self = std::make_shared<const FileCache>(*this);
  // Shared rather than copied into every step of the chain.
  auto art = std::make_shared<const Artifact>(artifact);
  auto download = this->download(*art, policy);
  return FileResult(
      Task<E>([self, art, policy, retry, download](const util::ExecutionContextPtr& ec) {
        util::Promise<E> done;
        Request::perPolicy(self, art, policy, retry, ec, done, download);
        return done.future();
      }));
}

namespace {

// Opens the first of the files that exists (as stat finds it) for reading; -1 when none does.
// Opening at once spares a stat of the file that is there; stat decides only where the open
// failed for another reason than absence, and then the file is picked and its open failure
// left to the read. picked is the index of the file picked, or files.size().
int openFirstExisting(const std::vector<paths::File>& files, std::size_t& picked) {
  for (picked = 0; picked < files.size(); ++picked) {
    int fd = ::open(files[picked].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == ENOENT || errno == ENOTDIR) continue;
    if (fileExists(files[picked])) return -1;
  }
  return -1;
}

}  // namespace

util::Either<ArtifactErrorPtr, util::Unit> FileCache::validateNow(const Artifact& artifact,
                                                                  const std::string& sumType,
                                                                  const paths::File& cached) const {
  using V = Either<ArtifactErrorPtr, util::Unit>;
  const Fields& f = impl_->f;
  std::vector<paths::File> sources{auxiliaryFile(cached, sumType)};
  auto it = artifact.checksumUrls.find(sumType);
  if (it != artifact.checksumUrls.end())
    sources.push_back(localFile0(it->second, f.location, userOf(artifact),
                                 f.transfer.localArtifactsShouldBeCached));
  std::size_t picked = 0;
  int fd = openFirstExisting(sources, picked);
  if (picked == sources.size())
    return V::left(makeError<ArtifactError::ChecksumNotFound>(sumType, cached.string()));
  const paths::File& sumFile = sources[picked];
  // An open failure other than absence goes the way of every read: through the retry policy.
  std::string raw = fd >= 0 ? readOpen(fd, sumFile) : readAllBytes(sumFile);
  auto expected = CacheChecksum::parseRawChecksum(raw);
  if (!expected)
    return V::left(makeError<ArtifactError::ChecksumFormatError>(sumType, sumFile.string()));
  std::string actual = persistedDigestUnder(rootPrefix(), sumType, cached, impl_->retryPolicy);
  if (actual == *expected) return V::right(util::Unit{});
  return V::left(makeError<ArtifactError::WrongChecksum>(sumType, actual, *expected,
                                                         cached.string(), sumFile.string()));
}

bool FileCache::onPoolThread() const { return impl_->f.pool->ownsCurrentThread(); }

util::EitherT<ArtifactErrorPtr, util::Unit> FileCache::validateChecksum(
    const Artifact& artifact, const std::string& sumType) const {
  using V = Either<ArtifactErrorPtr, util::Unit>;
  auto self = std::make_shared<const FileCache>(*this);
  return util::EitherT<ArtifactErrorPtr, util::Unit>(
      Task<V>::schedule(impl_->f.pool, [self, artifact, sumType]() -> V {
        const Fields& f = self->impl_->f;
        return self->validateNow(artifact, sumType,
                                 localFile0(artifact.url, f.location, userOf(artifact),
                                            f.transfer.localArtifactsShouldBeCached));
      }));
}

std::vector<FileCache::Fetch> FileCache::fetchs() const {
  std::vector<Fetch> out;
  for (const auto& p : impl_->f.cachePolicies) out.push_back(fetchPerPolicy(p));
  return out;
}

namespace {

using FetchedText = Either<std::string, std::string>;

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// A local folder (a file: repository's) as its listing: its names one a line, or as the web
// page a server would give for it.
FetchedText listedFolder(const paths::File& f, bool listing) {
  std::vector<std::string> names;
  DIR* d = ::opendir(f.c_str());
  if (!d) return FetchedText::left("Could not list (file:" + canonicalText(f) + ")");
  while (dirent* ent = ::readdir(d)) {
    std::string n = ent->d_name;
    if (n == "." || n == "..") continue;
    struct stat es {};
    if (::stat((f / n).c_str(), &es) == 0 && S_ISDIR(es.st_mode)) n += "/";
    names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
    return zarn::base::toUtf16(x) < zarn::base::toUtf16(y);
  });
  if (listing) return FetchedText::right(joinedLines(names));
  std::string out = "<!DOCTYPE html>\n<html>\n<head></head>\n<body>\n<ul>\n";
  for (const auto& n : names) {
    std::string esc = zarn::base::escapedMarkup(n, zarn::base::MarkupPlace::PageName);
    out += "<li><a href=\"" + esc + "\">" + esc + "</a></li>";
  }
  out += "\n</ul>\n</body>\n</html>\n                 ";
  return FetchedText::right(out);
}

// The text of the cached file g (the file itself, or a folder's ".directory"): a listing's
// entries, or its content (what its content check read of it, where it read one).
FetchedText cachedText(const FileCache& cache, const Artifact& b, bool listing,
                       const paths::File& f, const paths::File& g) {
  try {
    if (!listing) {
      if (g == f && b.contentCheck)
        if (auto judged = b.contentCheck->judgedText()) return FetchedText::right(*judged);
      return FetchedText::right(zarn::base::lenientUtf8(cache.readAllBytes(g)));
    }
    if (g.filename() == ".directory") {
      paths::File linksFile = FileCache::auxiliaryFile(g, "links");
      struct stat ls {};
      if (::stat(linksFile.c_str(), &ls) == 0 && S_ISREG(ls.st_mode))
        return FetchedText::right(zarn::base::lenientUtf8(cache.readAllBytes(linksFile)));
    }
    return FetchedText::right(joinedLines(
        util::WebPage::listElements(b.url, zarn::base::lenientUtf8(cache.readAllBytes(g)))));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& ex) {
    return FetchedText::left("Could not read (file:" + canonicalText(g) +
                             "): " + zarn::base::messageOf(std::current_exception()));
  }
}

// What the cache answered for b as text: a file's content, a folder's listing, or the failure.
FetchedText fetchedText(const FileCache& cache, const Artifact& b, bool listing, const E& e) {
  if (e.isLeft()) return FetchedText::left(e.leftValue()->message());
  const paths::File& f = e.rightValue();
  struct stat st {};
  if (::stat(f.c_str(), &st) != 0) return FetchedText::left(canonicalText(f) + " not found");
  paths::File g = f;
  if (S_ISDIR(st.st_mode)) {
    if (b.url.rfind("file:", 0) == 0) return listedFolder(f, listing);
    g = f / ".directory";
    struct stat ds {};
    if (::stat(g.c_str(), &ds) != 0) return FetchedText::left(canonicalText(g) + " not found");
    if (S_ISDIR(ds.st_mode))
      return FetchedText::left("Woops: " + canonicalText(f) + " is a directory");
  }
  return cachedText(cache, b, listing, f, g);
}

}  // namespace

FileCache::Fetch FileCache::fetchPerPolicy(const CachePolicy& policy) const {
  auto self = std::make_shared<const FileCache>(*this);
  return [self, policy](const Artifact& a) {
    static const std::string links = "/.links";
    bool listing = a.url.size() >= links.size() &&
                   a.url.compare(a.url.size() - links.size(), links.size(), links) == 0;
    Artifact b = listing ? a.withUrl(a.url.substr(0, a.url.size() - 6)) : a;
    return util::EitherT<std::string, std::string>(
        self->filePerPolicy(b, policy, self->impl_->f.retry)
            .run.map([self, b, listing](const E& e) { return fetchedText(*self, b, listing, e); }));
  };
}

bool FileCache::operator==(const FileCache& o) const {
  const Fields& a = impl_->f;
  const Fields& b = o.impl_->f;
  if (a.credentials.size() != b.credentials.size()) return false;
  for (std::size_t i = 0; i < a.credentials.size(); ++i)
    if (!a.credentials[i]->equals(*b.credentials[i])) return false;
  return a.location == b.location && a.cachePolicies == b.cachePolicies &&
         a.checksums == b.checksums && a.logger == b.logger && a.pool == b.pool &&
         a.transfer == b.transfer && a.retry == b.retry &&
         a.retryBackoffInitialDelay == b.retryBackoffInitialDelay &&
         a.retryBackoffMultiplier == b.retryBackoffMultiplier && a.sync == b.sync;
}

std::size_t FileCache::hashCode() const {
  std::size_t h = std::hash<std::string>()(impl_->f.location.string());
  auto mix = [&h](std::size_t v) { h = h * 31 + v; };
  for (const auto& p : impl_->f.cachePolicies) mix(static_cast<std::size_t>(p.hashCode()));
  for (const auto& c : impl_->f.credentials) mix(c->hashCode());
  mix(std::hash<const void*>()(impl_->f.logger.get()));
  mix(std::hash<const void*>()(impl_->f.pool.get()));
  mix(impl_->f.transfer.ttl ? impl_->f.transfer.ttl->hashCode() : 0);
  mix(static_cast<std::size_t>(impl_->f.retry));
  mix(static_cast<std::size_t>(impl_->f.transfer.bufferSize));
  return h;
}

std::string FileCache::toString() const {
  const Fields& f = impl_->f;
  auto opt = [](const auto& o, auto show) {
    return o ? "Some(" + show(*o) + ")" : std::string("None");
  };
  std::string creds;
  for (std::size_t i = 0; i < f.credentials.size(); ++i)
    creds += (i ? ", " : "") + f.credentials[i]->toString();
  std::string sums;
  for (std::size_t i = 0; i < f.checksums.size(); ++i)
    sums += (i ? ", " : "") + opt(f.checksums[i], [](const std::string& s) { return s; });
  std::string pols;
  for (std::size_t i = 0; i < f.cachePolicies.size(); ++i)
    pols += (i ? ", " : "") + f.cachePolicies[i].toString();
  std::vector<std::string> transfer = f.transfer.fieldTexts();
  // retry stands between hostnameVerifierOpt and bufferSize.
  transfer.insert(transfer.begin() + 8, std::to_string(f.retry));
  std::string settings;
  for (const auto& t : transfer) settings += t + ", ";
  return "FileCache(" + f.location.string() + ", List(" + pols + "), List(" + sums + "), List(" +
         creds + "), " + "CacheLogger@" + address(f.logger.get()) + ", " +
         (f.pool ? f.pool->namePrefix() + "@" + address(f.pool.get()) : std::string("null")) +
         ", " + settings + f.retryBackoffInitialDelay.toString() + ", " +
         showDouble(f.retryBackoffMultiplier) + ", TaskSync)";
}

const FileCache& PlatformCacheCompanion::defaultCache() {
  static std::mutex m;
  static std::unique_ptr<FileCache> cache;
  std::lock_guard lock(m);
  if (!cache) cache = std::make_unique<FileCache>(FileCache::apply().withCredentials({}));
  return *cache;
}

}  // namespace quarry::cache
