/*
 * Turns an artifact URL, which may name entries inside archives after '!' signs, into an extracted
 * directory or file on disk. get builds a chain of tasks: the file cache fetches the archive,
 * integrityStep checks it under its lock, get0 finds its kind and extracts it on the cache's pool,
 * and process repeats get0 for each nested archive. An extraction is stamped with its archive's
 * modification time, and a later run compares the two times to tell whether it is still current.
 * The tasks hold a shared copy of the ArchiveCache, so they can outlive the object they were asked
 * of.
 */
#include "resolver/cache/ArchiveCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <magic.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "lib/base/FileIo.h"
#include "lib/paths/Errors.h"
#include "resolver/cache/CacheDefaults.h"
#include "resolver/cache/CacheFileOpen.h"
#include "resolver/cache/CacheLocks.h"
#include "resolver/cache/LockWait.h"
#include "resolver/cache/Received.h"
#include "resolver/cache/detail/FdInput.h"
#include "resolver/config/QuarryPaths.h"

namespace quarry::cache {

using util::Artifact;
using util::Either;
using util::Task;
using E = Either<ArtifactErrorPtr, paths::File>;

namespace {

// Looks at the path itself and not at a link's target, so a dangling link counts as present; any
// lstat failure counts as absent.
bool pathExists(const paths::File& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Follows links. Any failure gives nullopt, which get0 and integrityStep take as a mismatch, so
// the work is done again.
std::optional<struct timespec> mtimeOf(const paths::File& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

// Cuts off what is below a millisecond: 5 s and 7,900,000 ns give 5007.
std::int64_t millisOf(const struct timespec& t) {
  return t.tv_sec * 1000LL + t.tv_nsec / 1'000'000;
}

// A directory that cannot be opened yields the same empty list as an empty one, and the names come
// in no particular order.
std::vector<std::string> entries(const paths::File& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  return out;
}

// The single file of a single-file kind's directory, else the directory.
paths::File singleOrDir(const paths::File& dir) {
  // With no entry, or with two or more, there is no single file to name, so the caller gets the
  // directory.
  auto names = entries(dir);
  if (names.size() == 1) return dir / names.front();
  return dir;
}

// How long the holder of an archive's lock may show no sign of work before the wait for it
// ends: a transfer's bound under the default connect and read time-outs (a download of the
// archive is what holds its file's lock most often); an extraction shows its work as it writes.
constexpr std::chrono::seconds kHolderSilence{90};

// A sign that an extraction's holder works: what its scratch folder holds so far (entries and
// bytes, links not followed), walked at most once a second.
class ScratchSign {
 public:
  // Keeps a reference, so the path must outlive this object; in extract the scratch path is a
  // local declared before it.
  explicit ScratchSign(const paths::File& scratch) : scratch_(scratch) {}
  std::uint64_t operator()() {
    auto now = std::chrono::steady_clock::now();
    // Between walks the last sign is repeated, so a wait that polls every 50 ms walks the folder
    // about once in twenty polls.
    if (now - walked_ < std::chrono::seconds(1)) return sign_;
    walked_ = now;
    sign_ = 0;
    std::vector<paths::File> stack{scratch_};
    while (!stack.empty()) {
      paths::File p = std::move(stack.back());
      stack.pop_back();
      struct stat st {};
      // The holder goes on working during the walk, so an entry may be gone by now; it is passed
      // over.
      if (::lstat(p.c_str(), &st) != 0) continue;
      // The 1 makes an empty entry count too: a new empty file moves the sign by 1, a file of 10
      // bytes by 11.
      sign_ += 1 + static_cast<std::uint64_t>(st.st_size);
      if (S_ISDIR(st.st_mode))
        for (const auto& n : entries(p)) stack.push_back(p / n);
    }
    return sign_;
  }

 private:
  const paths::File& scratch_;
  std::chrono::steady_clock::time_point walked_{};
  std::uint64_t sign_ = 0;
};

// A sign that the holder of a cached file's lock works: its partial file grows, or the file
// appears or changes.
std::uint64_t downloadSign(const paths::File& file) {
  // A fingerprint to compare with an earlier one, not an amount, so wrapping does no harm. With
  // neither file there it is 0, while an empty partial file gives 1, so the mere start of a
  // transfer shows.
  std::uint64_t sign = 0;
  struct stat st {};
  if (::stat(paths::CachePath::temporaryFile(file).c_str(), &st) == 0)
    sign += 1 + static_cast<std::uint64_t>(st.st_size);
  if (::stat(file.c_str(), &st) == 0)
    sign += static_cast<std::uint64_t>(st.st_size) * 31 +
            static_cast<std::uint64_t>(st.st_mtim.tv_nsec) + static_cast<std::uint64_t>(st.st_ino);
  return sign;
}

class Magic {
 public:
  // MAGIC_ERROR makes libmagic report a file it cannot open as a failure, instead of returning a
  // message that would pass for a type.
  Magic() : m_(magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR)) {
    if (!m_ || magic_load(m_, nullptr) != 0)
      throw zarn::base::IoException("content type detection unavailable");
  }
  ~Magic() {
    if (m_) magic_close(m_);
  }
  std::string ofFile(const paths::File& p) {
    const char* t = magic_file(m_, p.c_str());
    if (!t)
      throw zarn::base::IoException(p.string() + ": " +
                                    (magic_error(m_) ? magic_error(m_) : "detection failed"));
    // The text belongs to the detector and lasts until its next call, so it is returned as a copy.
    return t;
  }
  std::string ofBuffer(const std::string& bytes) {
    const char* t = magic_buffer(m_, bytes.data(), bytes.size());
    if (!t) throw zarn::base::IoException(magic_error(m_) ? magic_error(m_) : "detection failed");
    return t;
  }

 private:
  magic_t m_;
};

// One detector per thread: loading the signatures is costly and a detector is not thread-safe.
Magic& magic() {
  thread_local Magic m;
  return m;
}

class CorruptArchive {};

// Reads every entry's data to its end and discards it, so that the decoder meets any damage. False
// means a damaged zip; a file that cannot be opened throws instead.
bool zipReadsThrough(const paths::File& file) {
  archive* a = archive_read_new();
  archive_read_support_format_zip_seekable(a);
  archive_read_set_options(a, "zip:hdrcharset=UTF-8");
  struct Free {
    archive* a;
    ~Free() { archive_read_free(a); }
  } guard{a};
  // This trial open keeps the two failures apart: libarchive's own open below would give the same
  // false for a missing file as for a broken one.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) dupra::throwErrno(errno, file.string());
  ::close(fd);
  if (archive_read_open_filename(a, file.c_str(), 65536) != ARCHIVE_OK) return false;
  std::vector<char> buf(65536);
  archive_entry* e;
  while (true) {
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) return true;
    // Warnings on a header are let pass; the codes below ARCHIVE_WARN, failed and fatal, make the
    // zip corrupt.
    if (r < ARCHIVE_WARN) return false;
    while (true) {
      // In the data, unlike in the headers, any negative result counts as corrupt, a warning
      // included.
      la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
      if (n < 0) return false;
      if (n == 0) break;
    }
  }
}

// Inflates the whole file and discards the output, relying on zlib to compare each member's
// checksum and length with its trailer. False means corrupt; failures to open or read throw.
bool gzipReadsThrough(const paths::File& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) dupra::throwErrno(errno, file.string());
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  z_stream z{};
  // Adding 16 to the window bits makes zlib accept the gzip format alone, header and trailer
  // included.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } ender{&z};
  std::vector<unsigned char> in(512), out(65536);
  bool any = false, ended = false;
  while (true) {
    if (z.avail_in == 0) {
      ssize_t n = ::read(fd, in.data(), in.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        dupra::throwErrno(errno, file.string());
      }
      if (n == 0) return any && ended;  // a stream cut short is corrupt
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      any = true;
    }
    // A member's end is judged one pass later. At the end of the file it means success; further
    // bytes, left in the buffer or just read, must begin another member, so trailing bytes that
    // are no gzip data make the file corrupt.
    if (ended) {
      // Another member follows the one that ended.
      inflateReset(&z);
      ended = false;
    }
    // Each pass writes over the output of the one before, which keeps memory constant whatever the
    // inflated size.
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      ended = true;
      continue;
    }
    // Z_BUF_ERROR says that no progress was possible with the buffers at hand; the next pass
    // brings new input or an empty output buffer.
    if (r != Z_OK && r != Z_BUF_ERROR) return false;
  }
}

// Removes a damaged archive and its auxiliary files from the file cache, as a download with a
// wrong checksum is, unless the file there is no longer the one extracted (as stat gave it).
void dropDamaged(const FileCache& cache, const paths::File& archive, const struct stat& extracted,
                 const std::string& url, const std::string& reason) {
  if (FileCache::removeUnlessReplaced(cache.location(), archive, extracted))
    cache.logger()->removedCorruptFile(url, reason);
}

// "No valid archive from <url>: <what came> (<why>)"; why alone when the file does not read.
std::string noArchiveFrom(const std::string& url, const paths::File& archive,
                          const std::string& why) {
  zarn::base::UniqueFd fd(zarn::base::openRetrying(archive.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return why;
  try {
    // The text ends up in an error message, so the URL's credentials are masked first.
    return "No valid archive from " + util::maskUserInfo(url) + ": " +
           describeReceived(fd.get(), st.st_size, archive.string()) + " (" + why + ")";
  } catch (const zarn::base::IoException&) {
    return why;
  }
}

}  // namespace

ArchiveCache::ArchiveCache(paths::File location, FileCache cache,
                           std::shared_ptr<const UnArchiver> unArchiver,
                           std::shared_ptr<const UnArchiver::OpenStream> openStream,
                           std::optional<paths::File> shortPathDirectory,
                           std::optional<bool> integrityCheck)
    : location_(std::move(location)),
      cache_(std::move(cache)),
      unArchiver_(std::move(unArchiver)),
      openStream_(std::move(openStream)),
      shortPathDirectory_(std::move(shortPathDirectory)),
      integrityCheck_(integrityCheck) {}

ArchiveCache ArchiveCache::apply() {
  return apply(paths::File(CacheDefaults::archiveCacheLocation()));
}

ArchiveCache ArchiveCache::apply(const paths::File& location) {
  return ArchiveCache(location, FileCache::apply(),
                      std::make_shared<UnArchiver::DefaultUnArchiver>(),
                      std::make_shared<UnArchiver::DefaultUnArchiver>());
}

// Changes a copy, which goes on sharing the extractor objects with this one; the next two methods
// work the same way.
ArchiveCache ArchiveCache::withCache(FileCache cache) const {
  ArchiveCache c = *this;
  c.cache_ = std::move(cache);
  return c;
}
ArchiveCache ArchiveCache::withUnArchiver(std::shared_ptr<const UnArchiver> u) const {
  ArchiveCache c = *this;
  c.unArchiver_ = std::move(u);
  return c;
}
ArchiveCache ArchiveCache::withIntegrityCheck(std::optional<bool> v) const {
  ArchiveCache c = *this;
  c.integrityCheck_ = v;
  return c;
}

// Joins segment to path and throws when the result would lie outside it. It works on the text
// alone, without a look at the disk, so the result need not exist. An empty segment means path
// itself.
paths::File ArchiveCache::resolveInside(const paths::File& path, const std::string& segment) {
  if (!segment.empty() && segment.front() == '/')
    throw zarn::base::IllegalArgument("Path " + segment + " is absolute, expected a path inside " +
                                      path.string());
  if (segment.empty()) return path;
  paths::File base = path.lexically_normal();
  paths::File r = (path / segment).lexically_normal();
  std::string b = base.string();
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  std::string rs = r.string();
  while (rs.size() > 1 && rs.back() == '/') rs.pop_back();
  // The slash added to the base stops a sibling with the same beginning: for /c/a, the segment
  // "x/../y" gives /c/a/y and passes, while "../ab" gives /c/ab, which starts with "/c/a" but not
  // with "/c/a/", and is refused.
  if (!(rs == b || rs.compare(0, b.size() + 1, b + "/") == 0))
    throw zarn::base::IllegalArgument("Path " + segment + " leads outside of " + path.string());
  return paths::File(rs);
}

// Splits the URL at each '!'. The first piece decides the directory, the others come back in
// order: "U!b.tgz!c" gives the directory of U with "b.tgz" and "c", "U!" gives one empty segment,
// and "U" gives none.
std::pair<paths::File, std::vector<std::string>> ArchiveCache::localDir(
    const Artifact& artifact) const {
  if (shortPathDirectory_)
    throw zarn::base::IllegalArgument("short path directories are not supported");
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (true) {
    std::size_t bang = artifact.url.find('!', i);
    pieces.push_back(
        artifact.url.substr(i, bang == std::string::npos ? std::string::npos : bang - i));
    if (bang == std::string::npos) break;
    i = bang + 1;
  }
  std::string archiveUrl = pieces.front();
  pieces.erase(pieces.begin());
  paths::File dir =
      paths::CachePath::localFile(archiveUrl, location_, FileCache::userOf(artifact), true);
  return {dir, pieces};
}

// Judges the kind by the URL, not by the content. The answer nullopt means that no check exists
// for that kind or that the URL names none.
std::optional<bool> ArchiveCache::integrityCheck0(const std::string& url, const paths::File& file) {
  auto kind = archiveType(url);
  if (!kind) return std::nullopt;
  if (*kind == ArchiveType::Zip) return zipReadsThrough(file);
  if (*kind == ArchiveType::Tgz || *kind == ArchiveType::Gzip) return gzipReadsThrough(file);
  return std::nullopt;
}

util::Either<ArtifactErrorPtr, ArchiveType> ArchiveCache::maybeArchiveType(
    const paths::File& archive, const std::optional<std::string>& url) const {
  using R = util::Either<ArtifactErrorPtr, ArchiveType>;
  // A kind named by the URL wins and the content is not looked at; detection serves the URLs that
  // name none.
  if (url)
    if (auto k = archiveType(*url)) return R::right(*k);
  { detail::FdInput probe(archive); }
  std::string detected = magic().ofFile(archive);
  auto kind = ArchiveType::fromMimeType(detected);
  // A compressed single file may hold a tar, which the outer MIME type does not show. The start of
  // the decoded content is therefore examined as well, and a tar inside changes the answer to the
  // kind's tar form.
  if (kind && kind->singleFile()) {
    auto decoded = openStream_->inputStream(*kind, std::make_unique<detail::FdInput>(archive));
    std::string head;
    std::vector<char> buf(65536);
    while (head.size() < 65536) {
      // Asks for no more than is still missing, so the sample stays within 65536 bytes: with 60000
      // read, it asks for 5536.
      long n = decoded->read(buf.data(), 65536 - head.size());
      if (n < 0) break;
      head.append(buf.data(), static_cast<std::size_t>(n));
    }
    decoded->close();
    if (ArchiveType::fromMimeType(magic().ofBuffer(head)) == ArchiveType::Tar)
      return R::right(*kind->tar());
    return R::right(*kind);
  }
  if (kind) return R::right(*kind);
  return R::left(makeError<ArtifactError::DownloadError>(
      "Cannot detect archive type of " + archive.string() +
      ", or unsupported archive type (MIME type " + detected + ")"));
}

void ArchiveCache::deleteRecursive(const paths::File& path) {
  // Depth-first without recursion; links are removed as links.
  std::vector<std::pair<paths::File, bool>> stack{{path, false}};
  while (!stack.empty()) {
    // A copy, not a reference: the pushes below may move the stack's storage while p is still in
    // use.
    auto [p, visited] = stack.back();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      stack.pop_back();
      continue;
    }
    // A directory is met twice. The first time it is marked and its entries are pushed above it;
    // it comes to the top again once they are dealt with, and is then removed.
    if (S_ISDIR(st.st_mode) && !visited) {
      stack.back().second = true;
      for (const auto& n : entries(p)) stack.emplace_back(p / n, false);
      continue;
    }
    // Popped before the removal, whose result is ignored, so an entry that cannot be deleted does
    // not hold up the loop.
    stack.pop_back();
    if (S_ISDIR(st.st_mode))
      ::rmdir(p.c_str());
    else
      ::unlink(p.c_str());
  }
}

// Fills a scratch folder under dir's lock and renames it to dir, so that a half-written extraction
// does not show under the final name. With overwrite false an existing dir is accepted as it is;
// with true it is replaced.
void ArchiveCache::extract(const ArchiveType& kind, const paths::File& archive,
                           const paths::File& dir, bool overwrite) const {
  paths::File scratch = paths::CachePath::temporaryFile(dir);
  HolderWait holder(paths::CachePath::lockFile(dir).string(), kHolderSilence);
  ScratchSign work(scratch);
  CacheLocks::withLockOr<bool>(
      location_, dir,
      [&] {
        holder.ended();
        // get0 looked for dir before the lock was held; another process may have completed the
        // extraction since.
        if (!overwrite && pathExists(dir)) return true;
        // An interrupted run may have left a scratch folder, whose entries would mix with the new
        // ones.
        deleteRecursive(scratch);
        try {
          paths::Util::createDirectories(scratch.string());
          unArchiver_->extract(kind, archive, scratch, false);
          // Stamped after the extraction, because creating entries changes the folder's own time,
          // and before the rename, so that dir appears with its stamp in place. Without the stamp
          // get0 would extract again on the next run.
          auto t = mtimeOf(archive);
          if (t) {
            struct timespec times[2] = {*t, *t};
            if (::utimensat(AT_FDCWD, scratch.c_str(), times, 0) != 0)
              dupra::throwErrno(errno, scratch.string());
          }
        } catch (...) {
          // What a failed extraction wrote is of no use to anyone: the space goes back now (on
          // a full disk, above all), not at the next attempt.
          deleteRecursive(scratch);
          throw;
        }
        // The old directory goes only after the new extraction has succeeded, so a damaged archive
        // leaves it untouched. It has to go before the rename, which does not replace a directory
        // that has entries.
        if (pathExists(dir)) {
          if (overwrite) {
            deleteRecursive(dir);
          } else {
            deleteRecursive(scratch);
            return true;
          }
        }
        if (::rename(scratch.c_str(), dir.c_str()) != 0)
          dupra::throwErrno(errno, scratch.string(), dir.string());
        return true;
      },
      [&] {
        // Another process extracts it: waited for while it shows its work, without a spin.
        holder.look(work());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::optional<bool>();
      });
}

// The argument downloaded, which get sets to true, marks the archive as one the cache fetched:
// only then may a damaged or unrecognised file be removed. An error from fileTask is passed on and
// nothing is extracted.
ArchiveCache::Result ArchiveCache::get0(const paths::File& dir,
                                        const std::optional<std::string>& url,
                                        const Result& fileTask, bool downloaded) const {
  auto self = std::make_shared<const ArchiveCache>(*this);
  // Asked when the task runs, before the archive is fetched; the answer chooses between a first
  // extraction and the comparison of times.
  auto existed = Task<bool>::delay([dir] { return pathExists(dir); });
  return Result(existed.flatMap([self, dir, url, fileTask, downloaded](const bool& was) {
    return fileTask.run.flatMap([self, dir, url, was, downloaded](const E& f) -> Task<E> {
      if (f.isLeft()) return Task<E>::point(f);
      paths::File archive = f.rightValue();
      return Task<E>::schedule(
          self->cache_.pool(), [self, dir, url, was, downloaded, archive]() -> E {
            struct stat before {};
            // Taken before the archive is read, so that dropDamaged can tell the file that failed
            // from one put in its place meanwhile.
            bool known = downloaded && ::stat(archive.c_str(), &before) == 0;
            try {
              auto kind = self->maybeArchiveType(archive, url);
              if (kind.isLeft()) {
                if (!known || !url) return E::left(kind.leftValue());
                // What came is no archive of a known kind (a web page from a URL that names no
                // kind, say): the message names where it came from and what came, and it is not
                // kept, or every later run would fail on it the same way.
                const std::string& why = kind.leftValue()->description();
                std::string text = noArchiveFrom(*url, archive, why);
                dropDamaged(self->cache_, archive, before, *url, why);
                return E::left(makeError<ArtifactError::DownloadError>(text));
              }
              if (!was) {
                self->extract(kind.rightValue(), archive, dir, false);
              } else {
                auto a = mtimeOf(archive);
                auto d = mtimeOf(dir);
                // The times must be equal to the nanosecond; being newer is not enough. An archive
                // replaced by one with an earlier time is thus extracted again, as it is when
                // either time cannot be read.
                if (!a || !d || a->tv_sec != d->tv_sec || a->tv_nsec != d->tv_nsec)
                  self->extract(kind.rightValue(), archive, dir, true);
              }
              return E::right(kind.rightValue().singleFile() ? singleOrDir(dir) : dir);
            } catch (const ArchiveEntryRefused& refused) {
              return E::left(makeError<ArtifactError::DownloadError>(refused.message(),
                                                                     std::current_exception()));
            } catch (const ArchiveDamaged& damaged) {
              if (!known) throw;
              // The download is at fault, not the file it became (a web page in place of the
              // archive, say): the message names where it came from and what came.
              std::string text = damaged.message();
              if (url) text = noArchiveFrom(*url, archive, text);
              // Kept, the damaged download would fail every later run the same way.
              dropDamaged(self->cache_, archive, before, url.value_or(archive.string()),
                          damaged.message());
              // Leaves as an exception and not as a left value, with the first error kept as its
              // cause.
              throw ArchiveDamaged(text, std::current_exception());
            }
          });
    });
  }));
}

// Gives back file when it passes, or fetches the archive anew when the check has removed it. The
// check runs on the cache's pool and holds the same lock as that file's downloads.
Task<E> ArchiveCache::integrityStep(const Artifact& archiveArtifact,
                                    const paths::File& file) const {
  auto self = std::make_shared<const ArchiveCache>(*this);
  std::string url = archiveArtifact.url;
  auto check = Task<bool>::schedule(cache_.pool(), [self, file, url] {
    // A file of the user's own (a file: URL's) is taken as it is: nothing is written beside it
    // or removed, and its extraction says what is wrong with it.
    if (!FileCache::holds(self->cache_.location(), file)) return true;
    HolderWait holder(paths::CachePath::lockFile(file).string(), kHolderSilence);
    return CacheLocks::withLockOr<bool>(
        self->cache_.location(), file,
        [&] {
          holder.ended();
          paths::File marker = FileCache::auxiliaryFile(file, "integrity");
          auto m = mtimeOf(marker);
          auto f = mtimeOf(file);
          // A marker older than the file belongs to an earlier download and does not count. Equal
          // milliseconds do: a marker at 12.0041 s and a file at 12.0049 s both give 12004, and
          // the check is skipped.
          if (m && f && millisOf(*m) >= millisOf(*f)) return true;
          ::unlink(marker.c_str());
          auto ok = integrityCheck0(url, file);
          // Only a definite false drops the file. A kind without a check, nullopt, gets its marker
          // like one that passed.
          if (ok && !*ok) {
            ::unlink(file.c_str());
            FileCache::clearAuxiliaryFiles(file);
            return false;
          }
          // The marker's time is its whole message. It is written after the check, so a check that
          // was interrupted leaves none and is repeated.
          int fd = openCacheFile(marker.c_str(), CacheOpen::Emptied);
          if (fd < 0) dupra::throwErrno(errno, marker.string());
          ::close(fd);
          FileCache::auxiliaryFileWritten(file);
          return true;
        },
        [&] {
          // Another process holds the archive (downloading it, or checking it): waited for while
          // it shows its work, without a spin.
          holder.look(downloadSign(file));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return std::optional<bool>();
        });
  });
  return check.flatMap([self, archiveArtifact, file](const bool& kept) -> Task<E> {
    if (kept) return Task<E>::point(E::right(file));
    // One more fetch, whose result is not checked again here, so a source that keeps sending a
    // damaged archive cannot cause an endless loop.
    return self->cache_.file(archiveArtifact).run;
  });
}

// Only builds the task, apart from working out the directory and rejecting absolute segments, both
// of which may throw at once. The fetch and the extraction happen when the result is run.
ArchiveCache::Result ArchiveCache::get(const Artifact& artifact) const {
  auto [dir, segments] = localDir(artifact);
  std::string archiveUrl = artifact.url.substr(0, artifact.url.find('!'));
  Artifact archiveArtifact = artifact.withUrl(archiveUrl);
  auto self = std::make_shared<const ArchiveCache>(*this);
  Result fileTask = cache_.file(archiveArtifact);
  // An unset option counts as yes; the check is left out only for an explicit false.
  if (!integrityCheck_ || *integrityCheck_) {
    fileTask = Result(fileTask.run.flatMap([self, archiveArtifact](const E& f) -> Task<E> {
      if (f.isLeft()) return Task<E>::point(f);
      return self->integrityStep(archiveArtifact, f.rightValue());
    }));
  }
  Result extracted = get0(dir, archiveUrl, fileTask, true);
  if (segments.empty()) return extracted;
  // Segments are checked now, before anything runs.
  std::vector<std::string> nested(segments.begin(), segments.end() - 1);
  // The last segment is a path inside the innermost archive, and those before it are archives to
  // extract: "U!b.tgz!c" extracts U, then b.tgz, and returns c within the latter.
  std::string last = segments.back();
  // Called just for its exception. A segment that climbs out with ".." is found later, when the
  // task resolves it against the real directory.
  for (const auto& s : segments)
    if (!s.empty() && s.front() == '/') resolveInside(dir, s);
  return Result(extracted.run.flatMap([self, archiveUrl, nested, last](const E& e) -> Task<E> {
    if (e.isLeft()) return Task<E>::point(e);
    return self->process(e.rightValue(), archiveUrl, nested).run.map([last](const E& r) -> E {
      if (r.isLeft()) return r;
      return E::right(resolveInside(r.rightValue(), last));
    });
  }));
}

// Extracts the first segment's archive and calls itself on the rest with the new directory as
// path; with no segments left, path is the answer.
ArchiveCache::Result ArchiveCache::process(const paths::File& path, const std::string& url,
                                           const std::vector<std::string>& segments) const {
  if (segments.empty()) return Result(Task<E>::point(E::right(path)));
  paths::File nested = resolveInside(path, segments.front());
  // The extraction lies beside the nested archive under a dotted name: lib/b.tgz goes to
  // lib/.b.tgz. Since that is inside the outer extraction, replacing the outer one removes it as
  // well.
  paths::File dir = nested.parent_path() / ("." + nested.filename().string());
  // Ends with the segment's name, from which get0 can tell the nested archive's kind.
  std::string compound = url + "!" + segments.front();
  std::vector<std::string> rest(segments.begin() + 1, segments.end());
  auto self = std::make_shared<const ArchiveCache>(*this);
  Result extracted = get0(dir, compound, Result(Task<E>::point(E::right(nested))));
  return Result(extracted.run.flatMap([self, compound, rest](const E& e) -> Task<E> {
    if (e.isLeft()) return Task<E>::point(e);
    return self->process(e.rightValue(), compound, rest).run;
  }));
}

// Neither fetches nor extracts, and does not compare times, so an extraction older than its
// archive is returned too. The URL has to name a kind, as there may be no file to examine.
ArchiveCache::OptionalResult ArchiveCache::getIfExists(const Artifact& artifact) const {
  using O = Either<ArtifactErrorPtr, std::optional<paths::File>>;
  auto kind = archiveType(artifact.url);
  if (!kind)
    return OptionalResult(Task<O>::point(O::left(makeError<ArtifactError::DownloadError>(
        "Cannot get archive format from URL for " + util::maskUserInfo(artifact.url)))));
  auto [dir, segments] = localDir(artifact);
  paths::File p = dir;
  for (const auto& s : segments) {
    paths::File n = resolveInside(p, s);
    p = n.parent_path() / ("." + n.filename().string());
  }
  bool single = kind->singleFile();
  return OptionalResult(Task<O>::delay([p, single]() -> O {
    // Absence is a normal answer, a right value holding nullopt, and not an error.
    if (!pathExists(p)) return O::right(std::nullopt);
    struct stat st {};
    if (single && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return O::right(singleOrDir(p));
    return O::right(p);
  }));
}

bool ArchiveCache::operator==(const ArchiveCache& o) const {
  // The two extractor fields compare as pointers. Each call of apply makes its own objects, so two
  // caches from separate calls differ even at the same location, while copies made by the with
  // methods share them.
  return location_ == o.location_ && cache_ == o.cache_ && unArchiver_ == o.unArchiver_ &&
         openStream_ == o.openStream_ && shortPathDirectory_ == o.shortPathDirectory_ &&
         integrityCheck_ == o.integrityCheck_;
}

// Folds the fields that equality compares, with h = 37·h + the field's hash in wrapping 32-bit
// arithmetic. The extractors enter by address, so the value holds within one process and must not
// be stored.
std::int32_t ArchiveCache::hashCode() const {
  std::uint32_t h;
  std::uint32_t nameHash = 0;
  for (char c : std::string("ArchiveCache"))
    nameHash = 31 * nameHash + static_cast<unsigned char>(c);
  h = 17 + nameHash;
  auto mix = [&h](std::size_t v) { h = 37 * h + static_cast<std::uint32_t>(v); };
  mix(std::hash<std::string>()(location_.string()));
  mix(cache_.hashCode());
  mix(std::hash<const void*>()(unArchiver_.get()));
  mix(std::hash<const void*>()(openStream_.get()));
  mix(shortPathDirectory_ ? std::hash<std::string>()(shortPathDirectory_->string()) : 0);
  // Java's hash codes for true and false, with 0 for an unset option, keep the three states apart.
  mix(integrityCheck_ ? (*integrityCheck_ ? 1231 : 1237) : 0);
  return static_cast<std::int32_t>(h);
}

std::string ArchiveCache::toString() const {
  auto optBool = [](const std::optional<bool>& b) {
    return b ? std::string("Some(") + (*b ? "true" : "false") + ")" : std::string("None");
  };
  return "ArchiveCache(" + location_.string() + ", " + cache_.toString() + ", " +
         unArchiver_->toString() + ", " + "DefaultUnArchiver, " +
         (shortPathDirectory_ ? "Some(" + shortPathDirectory_->string() + ")" : "None") + ", " +
         optBool(integrityCheck_) + ", TaskSync)";
}

}  // namespace quarry::cache
