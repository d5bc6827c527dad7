#pragma once
// The two cross-process locks of a daemon folder: "launcherLock", held by one launcher while
// it finds, replaces or starts the daemon, and "daemonLock", held by the daemon while it
// serves the folder (the launcher only probes it). Both locks of a pair use one mechanism:
// PID lock files (the default) or fcntl record locks over the whole file. The file contents
// are a contract with the daemon program.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/Exception.h"
#include "lib/base/FileLock.h"

namespace zarn::client::lock {

// A held lock.
class Locked {
 public:
  virtual ~Locked() = default;
  virtual void release() = 0;
};

// The outcome of one attempt; releasing an outcome that is not locked does nothing.
class TryLocked : public Locked {
 public:
  virtual bool isLocked() const = 0;
};

class Lock {
 public:
  virtual ~Lock() = default;
  // Waits until this process holds the lock.
  virtual std::unique_ptr<Locked> lock() = 0;
  // True when nobody holds the lock at this moment; never leaves the lock held.
  virtual bool probe() = 0;
  // The process that holds the lock at this moment, if any.
  virtual std::optional<int64_t> holderPid() = 0;
  // Makes the lock file's place usable by the next taker when it holds something that is no
  // lock file at all (a folder, FIFO or link): the daemon's own taker only knows stale files.
  virtual void clearCorruptFile() = 0;
  virtual std::string toString() const = 0;
};

// Asking, in one process, for a file lock whose range this process already holds.
using OverlappingFileLock = base::OverlappingFileLock;

class PidLock : public Lock {
 public:
  struct LockInfo {
    int64_t pid;
    int64_t timestamp;
    bool operator==(const LockInfo&) const = default;
  };

  explicit PidLock(std::string lockFile);

  std::unique_ptr<Locked> lock() override;
  bool probe() override { return !isLockValid(); }
  std::optional<int64_t> holderPid() override;
  void clearCorruptFile() override;
  std::string toString() const override;

  // One attempt that never waits. Something in the lock file's place that names no live
  // holder (content that does not parse, a folder, FIFO or link) is stale and taken over.
  std::unique_ptr<TryLocked> tryLock();
  bool isLockValid() const;
  std::optional<LockInfo> readLockInfo() const;
  std::string createLockContent() const;
  void tryDeleteLockFile() const;

  // The parse of a lock file's text: absent when it names no holder.
  static std::optional<LockInfo> parseLockInfo(const std::string& text);
  // Whether the content names a live process with that exact start time.
  static bool isValidHolder(const LockInfo& info);

  const std::string& path() const { return file_; }

 private:
  std::string file_;
  int64_t ownPid_;
};

class PidTryLocked : public TryLocked {
 public:
  PidTryLocked(std::optional<std::string> file, bool locked)
      : file_(std::move(file)), locked_(locked) {}
  bool isLocked() const override { return locked_; }
  void release() override;

 private:
  std::optional<std::string> file_;
  bool locked_;
};

class FileLock : public Lock {
 public:
  explicit FileLock(std::string lockFile);
  // The handle stays open for the life of the process: POSIX record locks belong to the
  // process, so closing any handle of the file would drop a lock held through another.
  ~FileLock() override = default;

  std::unique_ptr<Locked> lock() override;
  bool probe() override;
  std::optional<int64_t> holderPid() override;
  // Nothing to do: what is not a lock file in the place already failed the open.
  void clearCorruptFile() override {}
  std::string toString() const override;

  // Opens the file (created when missing). Anything but a regular file in its place fails with
  // a ZarnException that names it.
  void initializeIfNeeded();
  const std::string& path() const { return file_; }

 private:
  std::string file_;
  int fd_ = -1;
};

class FileLocked : public Locked {
 public:
  void release() override;

 private:
  friend class FileLock;
  base::FileLock lock_;
};

struct Locks {
  std::shared_ptr<Lock> launcherLock;
  std::shared_ptr<Lock> daemonLock;

  static Locks forDirectory(const std::string& daemonDir, bool fileLocks);
  static Locks files(const std::string& daemonDir);
  static Locks pid(const std::string& daemonDir);
};

// "<prefix>{@<hex identity>, path='<path>'}", the identity fixed for the object's life.
std::string lockText(const char* prefix, const void* self, const std::string& path);

}  // namespace zarn::client::lock
