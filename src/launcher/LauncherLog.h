#pragma once
// The launcher log of one run, and how the launchers of one output folder share its file.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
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
// entries; before entries are written it is looked up again, and opened anew when another run
// renamed it away or it was removed, so that entries go to the file at the path. Each entry is
// written at once, or, once gather() was called, kept (with its time stamp) until flush() writes
// all kept entries in one write; the destructor flushes what is left.
//
// The file stays bounded by rotation: a run whose first open finds it above kRotateAbove bytes
// renames it to "<log>.1" (replacing an older one) and starts a new one. Launchers of one folder
// share the file, appending (O_APPEND) one write per batch, so their entries never tear; what
// one writes into the file another has just renamed lands in "<log>.1", beside the entries of
// its time. Keeping the bound waits for nobody: the run that renames takes a lock of the file
// only when it is free, and only after it has that lock and sees the path still naming the file
// it opened does it rename: two runs that find the file large at once rotate it once, and a
// file that any process holds a lock of (a launcher renaming it, `flock log ...`) is left for a
// later run to rotate.
//
// An entry that cannot be written (a full disk, say) holds up nothing: the run goes on, and
// unwritten() says why, for the caller to say in full what the entries would have explained.
//
// And past a run's first kPlainEntries entries (more than a warm run writes, so that it pays
// nothing for this), a block of up to kMaxRepeatBlock entries that keeps coming back (a retry
// loop's lines, once per attempt) is written twice, then counted: when the repetition ends, one
// entry says how many more times it came, followed by the entries of a last round cut short.
class LauncherLog {
 public:
  static constexpr long long kRotateAbove = 2LL << 20;
  static constexpr std::size_t kMaxRepeatBlock = 32;
  static constexpr std::size_t kPlainEntries = 32;

  explicit LauncherLog(std::string path) : path_(std::move(path)) {}
  LauncherLog(const LauncherLog&) = delete;
  LauncherLog& operator=(const LauncherLog&) = delete;
  ~LauncherLog();

  // Throw only a LogRefused, for a place that is not the user's own.
  void append(const std::string& message);
  void gather();
  void flush();

  // Why entries of this run did not reach the file ("Cannot write <log>: <reason>"), if any
  // did not: the first such failure.
  const std::optional<std::string>& unwritten() const { return unwritten_; }

  // The stamp of now, and of an instant in seconds since the Unix epoch: yyyy-MM-ddTHH:mm:ssZ.
  static std::string timestamp();
  static std::string timestampAt(long long secs);

 private:
  // Makes fd_ the file at the path (opened anew when it was renamed away or removed), rotated
  // at the run's first open when found large. False, with unwritten_ set, when no file could be
  // opened; a place that is not the user's own throws a LogRefused.
  bool open();
  // Renames the file just opened, found above the bound, when nothing holds a lock of it and
  // the path still names it; whether another file is to be opened at the path now.
  bool rotate(const struct stat& opened);
  // Writes the entries, their paths shown as the user knows them.
  void write(std::string& text);
  // Keeps the first reason why entries were lost.
  void lost(std::string why);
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
  // The open file's identity, to tell whether the path still names it.
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool gathering_ = false;
  bool rotationChecked_ = false;
  std::optional<std::string> unwritten_;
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
