#pragma once
// The launcher log of one run, and how the launchers of one output folder share its file.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/FileIo.h"
#include "lib/base/ZarnException.h"

namespace zarn::launcher {

// The launcher log cannot be kept where it belongs: its folder or its file is a link, no folder
// or file, or another user's. The message names it, says why and what to do.
class LogRefused : public api::daemon::ZarnException {
 public:
  using ZarnException::ZarnException;
};

// The launcher log of one run: "<UTC time> <message>\n" entries appended to one file. The file is
// opened (and its folders created) at the first entry and kept open, since a run writes a dozen
// entries; it is opened again when it was removed meanwhile, so entries never go to a lost file.
// Each entry is written at once, or, once gather() was called, kept (with its time stamp) until
// flush() writes all kept entries in one write; the destructor flushes what is left.
//
// The file stays bounded: a file found above kTrimAbove bytes when a run opens it is cut to its
// newest entries, about kTrimTo bytes of them, by writing those to a new file that replaces it.
// Launchers of one folder share the file, and no lock of it ever holds up a run, whoever holds
// it (a launcher stopped in a debugger, any process that locked the file):
// - A cut takes two locks of the file, its record lock (fcntl) and its flock, both exclusive and
//   only when free: a file that is locked in any way is left as it is, for a later run to cut.
// - Entries go into a file above kShareAbove bytes under one of the two, shared (the flock when
//   it is free, else the record lock), after a look that it is still the file at the path: no
//   entry goes to a file that a cut is copying or has replaced.
// - When both are held exclusively, a cut is running: the entries wait for the file that
//   replaces it, kCutWaitMillis at most, then go in without a lock.
// And past a run's first kPlainEntries entries (more than a warm run writes, so that it pays
// nothing for this), a block of up to kMaxRepeatBlock entries that keeps coming back (a retry
// loop's lines, once per attempt) is written twice, then counted: when the repetition ends, one
// entry says how many more times it came, followed by the entries of a last round cut short.
class LauncherLog {
 public:
  static constexpr long long kTrimAbove = 4LL << 20;
  static constexpr long long kTrimTo = 1LL << 20;
  // Only a file seen above kTrimAbove is cut, so one seen at no more than half that size cannot
  // be the one a cut is copying: writing into it needs no lock.
  static constexpr long long kShareAbove = kTrimAbove / 2;
  // A cut copies a megabyte at most: only a launcher stopped in the middle of one makes a
  // writer wait this long.
  static constexpr int kCutWaitMillis = 2000;
  static constexpr std::size_t kMaxRepeatBlock = 32;
  static constexpr std::size_t kPlainEntries = 32;

  explicit LauncherLog(std::string path) : path_(std::move(path)) {}
  LauncherLog(const LauncherLog&) = delete;
  LauncherLog& operator=(const LauncherLog&) = delete;
  ~LauncherLog();

  void append(const std::string& message);
  void gather();
  void flush();

  // The stamp of now, and of an instant in seconds since the Unix epoch: yyyy-MM-ddTHH:mm:ssZ.
  static std::string timestamp();
  static std::string timestampAt(long long secs);

 private:
  // Makes fd_ the file at the path (opened again when it was replaced or removed), cut at
  // the run's first open when found large; size_ is the file's size as last seen.
  void open();
  // Cuts the open file to its newest entries when nothing holds a lock of it. fd_ is empty
  // afterwards when the cut replaced the file.
  void trim();
  // Writes the entries, their paths shown as the user knows them.
  void write(std::string& text);
  // Stamps the message and writes it (or keeps it, when gathering).
  void emit(std::string_view message);
  // Makes the message the newest of the recent entries.
  void remember(std::string message);
  // Ends a repetition: the count of the rounds left out, then what a last round had.
  void endRepeats();
  const std::string& recentFromEnd(std::size_t back) const {
    return recent_[(recentNext_ + kMaxRepeatBlock - back) % kMaxRepeatBlock];
  }

  std::string path_;
  base::UniqueFd fd_;
  long long size_ = 0;
  bool gathering_ = false;
  bool trimChecked_ = false;
  // A cut outlasted kCutWaitMillis: for the rest of the run, entries do not wait for one.
  bool cutOutwaited_ = false;
  std::string pending_;
  // The stamp of the second the last entry was made in: a run's entries mostly share one.
  long long stampSecond_ = 0;
  std::string stamp_;
  // The entries made so far, up to kPlainEntries + 1.
  std::size_t made_ = 0;
  // The newest written entries, a ring of kMaxRepeatBlock (made at the first one kept);
  // recentCount_ of them are filled.
  std::vector<std::string> recent_;
  std::size_t recentNext_ = 0;
  std::size_t recentCount_ = 0;
  // The repetition being followed: the length of its block (0: none), how many entries in a
  // row have equalled the one a block back, and, once two rounds are written, how many
  // entries were left out since.
  std::size_t repeatBlock_ = 0;
  std::size_t matched_ = 0;
  std::size_t skipped_ = 0;
  bool skipping_ = false;
};

}  // namespace zarn::launcher
