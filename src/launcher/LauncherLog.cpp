#include "launcher/LauncherLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "launcher/StateFolder.h"
#include "lib/base/Exception.h"
#include "lib/base/HeldFolder.h"
#include "lib/base/ScopeGuard.h"
#include "lib/base/Secrets.h"
#include "lib/base/StateFile.h"

namespace fs = std::filesystem;

namespace zarn::launcher {

std::string LauncherLog::timestamp() {
  return timestampAt(static_cast<long long>(std::time(nullptr)));
}

std::string LauncherLog::timestampAt(long long secs) {
  // Computed by hand: the C library's conversions load the local time zone first, which a UTC
  // stamp never needs.
  long long days = secs / 86400;
  long long rest = secs % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // The civil date of a day count since 1970-01-01 (proleptic Gregorian calendar).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // yyyy-MM-ddTHH:mm:ssZ; a year outside 0..9999 is written in full, with its sign.
  std::string out;
  if (year < 0 || year > 9999) {
    out = std::to_string(year);
  } else {
    out.resize(4);
    for (int i = 3; i >= 0; --i, year /= 10)
      out[static_cast<std::size_t>(i)] = char('0' + year % 10);
  }
  auto two = [&out](char sep, long long v) {
    out += sep;
    out += char('0' + v / 10);
    out += char('0' + v % 10);
  };
  two('-', month);
  two('-', day);
  two('T', rest / 3600);
  two(':', rest / 60 % 60);
  two(':', rest % 60);
  out += 'Z';
  return out;
}

namespace {

// The record lock (fcntl) of the whole file, taken or released (F_UNLCK) without waiting;
// whether it took. It is the open file description's, like a flock: closing another
// descriptor of the file (the cut reads through one) leaves it in place.
bool recordLock(int fd, short type) noexcept {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  int rc;
  do rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// The lock a writer holds while it writes.
enum class Held { none, flock, record };

Held lockShared(int fd) noexcept {
  if (base::lockRetrying(fd, LOCK_SH | LOCK_NB)) return Held::flock;
  if (recordLock(fd, F_RDLCK)) return Held::record;
  return Held::none;
}

void unlockShared(int fd, Held held) noexcept {
  if (held == Held::flock) base::lockRetrying(fd, LOCK_UN);
  if (held == Held::record) recordLock(fd, F_UNLCK);
}

// Whether the open file is no longer at any path: a cut replaced it.
bool unlinked(int fd) noexcept {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

// Whether an entry starts at s: "yyyy-MM-ddTHH:mm:ssZ " (a line of a several-line entry, such
// as a trace, does not).
bool startsEntry(std::string_view s) {
  static constexpr std::string_view form = "dddd-dd-ddTdd:dd:ddZ ";
  if (s.size() < form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i)
    if (form[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != form[i]) return false;
  return true;
}

}  // namespace

LauncherLog::~LauncherLog() {
  try {
    endRepeats();
    flush();
  } catch (...) {
  }
}

void LauncherLog::gather() {
  gathering_ = true;
  // A warm run's entries come to about a kilobyte: room for them at once.
  pending_.reserve(1024);
}

void LauncherLog::open() {
  if (fd_) {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || st.st_nlink == 0)
      fd_.reset();
    else
      size_ = st.st_size;
  }
  while (!fd_) {
    // Owner-only, like everything the launcher keeps: its entries name the project's options.
    // What stands in the place of its folder or file and is not the user's own is left alone,
    // and said.
    try {
      base::makeOwnerOnlyFolder(fs::path(path_).parent_path().string());
    } catch (const base::NotOwnFolder& e) {
      throw LogRefused(refusedLogFolder(e.message()));
    }
    struct stat st {};
    fd_ = base::openStateFile(path_, O_WRONLY | O_CREAT | O_APPEND, 0600, &st);
    if (!fd_) {
      int err = errno;
      std::string why = base::stateFileError(path_, err);
      if (!base::isIrregularKind(err) && err != EPERM) throw base::IoException(why);
      // "<log>: is ..." worded as the folders' refusals are: "<log> is ...".
      throw LogRefused(refusedLogFolder(why.erase(path_.size(), 1)));
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd_.get(), 0600) != 0) {
      int err = errno;
      fd_.reset();
      throw base::IoException("Cannot make " + path_ + " owner-only: " + std::strerror(err));
    }
    size_ = st.st_size;
    // The size comes with the open's own status: a run that finds the file small pays nothing.
    if (!trimChecked_ && st.st_size > kTrimAbove) {
      trimChecked_ = true;
      trim();
    }
  }
}

void LauncherLog::trim() {
  // Best effort, and never a wait: a log that is locked in any way (another launcher writing an
  // entry, another cut, any process that holds a lock of the file) or that cannot be cut (a
  // full disk, say) is written on as it is, and a later run cuts it.
  const int fd = fd_.get();
  if (!base::lockRetrying(fd, LOCK_EX | LOCK_NB)) return;
  if (!recordLock(fd, F_WRLCK)) {
    base::lockRetrying(fd, LOCK_UN);
    return;
  }
  base::ScopeGuard unlock([this] {
    if (!fd_) return;
    base::lockRetrying(fd_.get(), LOCK_UN);
    recordLock(fd_.get(), F_UNLCK);
  });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  if (st.st_nlink == 0) {
    // Another launcher cut it since this one opened it: its file is the one to write to.
    fd_.reset();
    return;
  }
  base::UniqueFd in = base::openStateFile(path_, O_RDONLY);
  struct stat inSt {};
  if (!in || ::fstat(in.get(), &inSt) != 0 || !base::sameFileIdentity(inSt, st)) return;
  const long long size = st.st_size;
  std::string tail(static_cast<std::size_t>(std::min(size, kTrimTo)), '\0');
  std::size_t got = 0;
  while (got < tail.size()) {
    ssize_t n = ::pread(in.get(), tail.data() + got, tail.size() - got,
                        static_cast<off_t>(size - static_cast<long long>(tail.size()) +
                                           static_cast<long long>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  tail.resize(got);
  // From the first whole entry on; what is older goes.
  std::size_t from = tail.size();
  for (std::size_t nl = tail.find('\n'); nl != std::string::npos; nl = tail.find('\n', nl + 1)) {
    if (startsEntry(std::string_view(tail).substr(nl + 1))) {
      from = nl + 1;
      break;
    }
  }
  // The cut file replaces the old one at once. Nothing is written to the old one meanwhile
  // (this holds both its locks exclusively); a launcher waiting to write to it finds it
  // replaced once the locks go, and writes to the cut file.
  try {
    base::writeFileAtomically(path_, std::string_view(tail).substr(from), 0600);
  } catch (const base::IoException&) {
    return;
  }
  fd_.reset();
}

void LauncherLog::write(std::string& text) {
  // The paths the entries name are those the user knows (HeldFolder.h), in one pass over what
  // goes out at once.
  base::showPathsIn(text);
  // A file that a cut may be copying gets the entries under a shared lock, and only while it
  // is still the one at the path.
  Held held = Held::none;
  std::chrono::steady_clock::time_point waitUntil{};
  while (size_ > kShareAbove) {
    held = lockShared(fd_.get());
    if (held != Held::none) {
      if (!unlinked(fd_.get())) break;
      unlockShared(fd_.get(), held);
      held = Held::none;
      fd_.reset();
      open();
      continue;
    }
    // Both locks are taken exclusively: a cut runs, and its file comes in a moment (or a
    // process holds both, and the entries go in without a lock once the wait is over).
    if (unlinked(fd_.get())) {
      fd_.reset();
      open();
      continue;
    }
    if (cutOutwaited_) break;
    auto now = std::chrono::steady_clock::now();
    if (waitUntil == std::chrono::steady_clock::time_point{}) {
      waitUntil = now + std::chrono::milliseconds(kCutWaitMillis);
    } else if (now >= waitUntil) {
      cutOutwaited_ = true;
      break;
    }
    const struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  // One write per batch, so that concurrent launchers interleave whole entries.
  ssize_t n = ::write(fd_.get(), text.data(), text.size());
  int err = n < 0 ? errno : EIO;
  unlockShared(fd_.get(), held);
  if (n != static_cast<ssize_t>(text.size())) {
    fd_.reset();
    throw base::IoException(path_ + ": " + std::strerror(err));
  }
  size_ += n;
}

void LauncherLog::emit(std::string_view message) {
  const auto now = static_cast<long long>(std::time(nullptr));
  if (stamp_.empty() || now != stampSecond_) {
    stamp_ = timestampAt(now);
    stampSecond_ = now;
  }
  std::string single;
  if (!gathering_) single.reserve(stamp_.size() + message.size() + 2);
  std::string& to = gathering_ ? pending_ : single;
  to += stamp_;
  to += ' ';
  to += message;
  to += '\n';
  if (!gathering_) write(single);
}

void LauncherLog::remember(std::string message) {
  if (recent_.empty()) recent_.resize(kMaxRepeatBlock);
  recent_[recentNext_] = std::move(message);
  recentNext_ = (recentNext_ + 1) % kMaxRepeatBlock;
  if (recentCount_ < kMaxRepeatBlock) ++recentCount_;
}

void LauncherLog::endRepeats() {
  if (!skipping_) return;
  const std::size_t block = repeatBlock_;
  const std::size_t rounds = skipped_ / block;
  const std::size_t rest = skipped_ % block;
  // The block's entries, oldest first, as they stand before anything below is written.
  std::vector<std::string> entries;
  entries.reserve(rest);
  for (std::size_t i = 0; i < rest; ++i) entries.push_back(recentFromEnd(block - i));
  repeatBlock_ = 0;
  matched_ = 0;
  skipped_ = 0;
  skipping_ = false;
  if (!gathering_) open();
  if (rounds > 0) {
    std::string times = std::to_string(rounds) + (rounds == 1 ? " more time" : " more times");
    std::string count =
        block == 1 ? "The last entry was repeated " + times
                   : "The last " + std::to_string(block) + " entries were repeated " + times;
    emit(count);
    remember(std::move(count));
  }
  for (auto& e : entries) {
    emit(e);
    remember(std::move(e));
  }
}

void LauncherLog::append(const std::string& message) {
  // Gathered entries go to the file that is open when they are written, so it is checked (and
  // opened again when it was removed) only then; a place where no log can be opened still fails
  // the entry that first needs it.
  if (!gathering_ || !fd_) open();
  // Whatever produced the entry, a secret property's value never reaches the file.
  std::string masked = base::maskSecretAssignments(message);
  if (made_ < kPlainEntries) {
    ++made_;
    emit(masked);
    return;
  }
  if (skipping_) {
    if (masked == recentFromEnd(repeatBlock_ - skipped_ % repeatBlock_)) {
      ++skipped_;
      return;
    }
    endRepeats();
  }
  if (repeatBlock_ != 0 && masked == recentFromEnd(repeatBlock_)) {
    ++matched_;
  } else {
    // A repetition may start here: the entry equals one a few entries back.
    repeatBlock_ = 0;
    matched_ = 0;
    for (std::size_t back = 1; back <= recentCount_; ++back) {
      if (masked != recentFromEnd(back)) continue;
      repeatBlock_ = back;
      matched_ = 1;
      break;
    }
  }
  emit(masked);
  remember(std::move(masked));
  // A whole round written again: from now on the rounds are counted.
  if (repeatBlock_ != 0 && matched_ == repeatBlock_) skipping_ = true;
}

void LauncherLog::flush() {
  if (pending_.empty()) return;
  std::string text = std::move(pending_);
  pending_.clear();
  open();
  write(text);
}

}  // namespace zarn::launcher
