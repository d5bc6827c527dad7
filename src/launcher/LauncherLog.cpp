#include "launcher/LauncherLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "launcher/StateFolder.h"
#include "lib/base/Exception.h"
#include "lib/base/FileLock.h"
#include "lib/base/HeldFolder.h"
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

void LauncherLog::lost(std::string why) {
  if (!unwritten_) unwritten_ = std::move(why);
}

bool LauncherLog::open() {
  if (fd_) {
    // One look at the path: still the file this run holds, unless another run rotated it or it
    // was removed.
    struct stat at {};
    if (::stat(path_.c_str(), &at) == 0 && at.st_ino == ino_ && at.st_dev == dev_) return true;
    fd_.reset();
  }
  while (!fd_) {
    // Owner-only, like everything the launcher keeps: its entries name the project's options.
    // What stands in the place of its folder or file and is not the user's own is left alone,
    // and said.
    try {
      base::makeOwnerOnlyFolder(fs::path(path_).parent_path().string());
    } catch (const base::NotOwnFolder& e) {
      throw LogRefused(refusedLogFolder(e.message()));
    } catch (const base::IoException& e) {
      lost(e.message());
      return false;
    }
    struct stat st {};
    fd_ = base::openStateFile(path_, O_WRONLY | O_CREAT | O_APPEND, 0600, &st);
    if (!fd_) {
      int err = errno;
      std::string why = base::stateFileError(path_, err);
      if (base::isIrregularKind(err) || err == EPERM)
        // "<log>: is ..." worded as the folders' refusals are: "<log> is ...".
        throw LogRefused(refusedLogFolder(why.erase(path_.size(), 1)));
      lost("Cannot write " + why);
      return false;
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd_.get(), 0600) != 0) {
      int err = errno;
      fd_.reset();
      lost("Cannot make " + path_ + " owner-only: " + std::strerror(err));
      return false;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    // The size comes with the open's own status: a run that finds the file small pays nothing.
    if (!rotationChecked_) {
      rotationChecked_ = true;
      if (st.st_size > kRotateAbove && rotate(st)) fd_.reset();
    }
  }
  return true;
}

bool LauncherLog::rotate(const struct stat& opened) {
  // Never a wait: a file that another process holds a lock of (another run renaming it, any
  // process that locked it) is written on as it is, and a later run rotates it.
  base::FileLock held;
  if (held.tryLock(fd_.get(), base::LockKind::Flock) != 0) return false;
  struct stat at {};
  // Another run rotated it since this one opened it: the file now at the path is the one to
  // write to.
  if (::stat(path_.c_str(), &at) != 0 || at.st_ino != opened.st_ino || at.st_dev != opened.st_dev)
    return true;
  if (::rename(path_.c_str(), (path_ + ".1").c_str()) != 0) return false;
  // Not renamed (a folder in the place of the older one, say): written on as it is, the lock
  // let go as `held` goes. Renamed, the lock goes with the descriptor, which the caller closes.
  held.keepWithDescriptor();
  return true;
}

void LauncherLog::write(std::string& text) {
  if (!fd_) return;
  // The paths the entries name are those the user knows (HeldFolder.h), in one pass over what
  // goes out at once.
  base::showPathsIn(text);
  // One write per batch, appended, so that concurrent launchers interleave whole entries.
  if (int err = base::writeAll(fd_.get(), text))
    lost("Cannot write " + path_ + ": " + std::strerror(err));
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
  // Gathered entries go to the file that is open when they are written, so it is looked up (and
  // opened anew when it was renamed away or removed) only then; a place that is not the user's
  // own still refuses the entry that first needs it.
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
