#include "launcher/LauncherLog.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "lib/base/Exception.h"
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
    base::makeOwnerOnlyFolder(fs::path(path_).parent_path().string());
    struct stat st {};
    fd_ = base::openStateFile(path_, O_WRONLY | O_CREAT | O_APPEND, 0600, &st);
    if (!fd_) throw base::IoException(base::stateFileError(path_, errno));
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

namespace {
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

void LauncherLog::trim() {
  // Best effort: a log that cannot be cut (a full disk, say) is written on as it is. The lock
  // waits only for entries being written: writers hold theirs for one write.
  if (!base::lockRetrying(fd_.get(), LOCK_EX)) return;
  base::ScopeGuard unlock([this] {
    if (fd_) base::lockRetrying(fd_.get(), LOCK_UN);
  });
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return;
  if (st.st_nlink == 0) {
    // Another launcher cut it while this one waited: its file is the one to write to.
    fd_.reset();
    return;
  }
  base::UniqueFd in = base::openStateFile(path_, O_RDONLY);
  struct stat inSt {};
  if (!in || ::fstat(in.get(), &inSt) != 0 || inSt.st_dev != st.st_dev || inSt.st_ino != st.st_ino)
    return;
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
  // (this holds its exclusive lock); a launcher waiting to write to it finds it replaced once
  // the lock goes, and writes to the cut file.
  try {
    base::writeFileAtomically(path_, std::string_view(tail).substr(from), 0600);
  } catch (const base::IoException&) {
    return;
  }
  fd_.reset();
}

void LauncherLog::write(const std::string& text) {
  // A file that a cut may be copying gets the entries under its shared lock, and only while it
  // is still the one at the path.
  bool locked = false;
  while (size_ > kShareAbove) {
    if (!base::lockRetrying(fd_.get(), LOCK_SH)) break;
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0 && st.st_nlink == 0) {
      fd_.reset();
      open();
      continue;
    }
    locked = true;
    break;
  }
  // One write per batch, so that concurrent launchers interleave whole entries.
  ssize_t n = ::write(fd_.get(), text.data(), text.size());
  int err = n < 0 ? errno : EIO;
  if (locked) base::lockRetrying(fd_.get(), LOCK_UN);
  if (n != static_cast<ssize_t>(text.size())) {
    fd_.reset();
    throw base::IoException(path_ + ": " + std::strerror(err));
  }
  size_ += n;
}

void LauncherLog::emit(std::string_view message) {
  const auto now = static_cast<long long>(std::time(nullptr));
  if (stamp_.empty() || now != stampSecond_) {
    stamp_ = LauncherLog::timestampAt(now);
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
