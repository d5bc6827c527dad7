#include "launcher/ChildRuns.h"

#include <dirent.h>
#include <fcntl.h>
#if __has_include(<linux/io_uring.h>)
#include <linux/io_uring.h>
#define ZARN_HAS_IO_RING 1
#endif
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "launcher/JvmCommand.h"
#include "launcher/QuarryClient.h"
#include "launcher/StateFolder.h"
#include "launcher/TerminalSize.h"
#include "launcher/detail/PathText.h"
#include "lib/base/Exception.h"
#include "lib/base/ExitCode.h"
#include "lib/base/FatalSignals.h"
#include "lib/base/FileIo.h"
#include "lib/base/FileLock.h"
#include "lib/base/HeldFolder.h"
#include "lib/base/ScopeGuard.h"
#include "lib/base/Spawn.h"
#include "lib/base/StateFile.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Text.h"

namespace fs = std::filesystem;

namespace zarn::launcher::ZarnProcessLauncher {

namespace {

using constants::OutFiles;
using detail::absoluteAgainst;
using detail::join;

std::string getExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0 || static_cast<std::size_t>(n) == sizeof buf) {
    try {
      throw base::IoException(std::string("/proc/self/exe: ") +
                              std::strerror(n < 0 ? errno : ENAMETOOLONG));
    } catch (...) {
      throw base::Exception("Failed to determine Zarn client executable path",
                            std::current_exception());
    }
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

// The no-daemon child, with the launcher's own streams, in the sandbox of its run folder (held
// open as `sandbox`, named `sandboxShown`), with the argument file of secrets if there is one.
base::SpawnedProcess configureRunZarnProcess(std::vector<std::string> command, int sandbox,
                                             const std::string& sandboxShown, int secrets,
                                             const std::string& cwd, const Environment& env) {
  base::SpawnRequest spawn;
  spawn.argv = std::move(command);
  ChildEnvironment childEnv = childEnvironment(cwd, env);
  spawn.environmentBlock = childEnv.entries.data();
  spawn.cwd = sandboxShown;
  spawn.cwdFd = sandbox;
  if (secrets >= 0) spawn.keepFds.push_back(secrets);
  return base::spawnProcess(spawn);
}

// A JVM's start error, with where its Java home came from on a line of its own: a home that
// holds no JDK is most often one set long ago, or kept from an earlier start.
std::string withJavaHomeOrigin(const std::string& startError) {
  auto origin = QuarryClient::javaHomeOrigin();
  return origin ? startError + "\n" + *origin : startError;
}

// The sandbox just made in a folder of the launcher's, held open: the child starts in what
// was made, whatever is renamed meanwhile.
base::UniqueFd openSandbox(const std::string& sandbox) {
  base::UniqueFd fd(
      base::openRetrying(sandbox.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw base::IoException(sandbox + ": " + std::strerror(errno));
  return fd;
}

// SIGINT, SIGTERM and SIGHUP while a no-daemon child runs: the launcher notes the first one and
// wakes its waiting thread, which removes the run folder and then ends the launcher by that
// signal. No thread of its own is needed: the launcher's thread is waiting for the child, or
// about to. A signal that this process ignores stays ignored; when another part of the launcher
// already handles them, the run folder's removal is registered with that handling instead.
base::SignalNote caught;

void noteSignal(int sig) { caught.note(sig); }

class EndingSignals {
 public:
  explicit EndingSignals(const std::string& runDir) : runDir_(runDir) {
    // A counter the handler bumps wakes the waiting thread like a pipe would, with one
    // descriptor and none of a pipe's buffers.
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
      useFallback();
      return;
    }
    wake_.reset(fd);
    caught.wakeFd.store(fd);
    struct sigaction sa {};
    sa.sa_handler = noteSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // The handler goes in and the disposition it replaces comes back in one call: one that was
    // not the default (ignored, or another part's handler) is given back at once, and a
    // signal that came in that moment was not this one's to note: an ignored one is dropped,
    // a handled one goes on to its handler.
    bool foreign = false;
    for (int sig : kSignals) {
      struct sigaction old {};
      if (::sigaction(sig, &sa, &old) != 0) continue;
      if (old.sa_handler == SIG_DFL) {
        caught_[count_++] = sig;
        continue;
      }
      ::sigaction(sig, &old, nullptr);
      if (old.sa_handler != SIG_IGN) foreign = true;
      if (caught.forget(sig) && old.sa_handler != SIG_IGN) ::raise(sig);
    }
    if (foreign) {
      // Those caught meanwhile end the launcher as they would have without this.
      int mine[kCount];
      int n = count_;
      std::copy(caught_, caught_ + n, mine);
      restore();
      for (int i = 0; i < n; ++i)
        if (caught.forget(mine[i])) ::raise(mine[i]);
      wake_.reset();
      useFallback();
    }
  }

  ~EndingSignals() { restore(); }
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

  // The descriptor that becomes readable when a signal was noted, or -1.
  int wake() const { return wake_ ? wake_.get() : -1; }

  // When a signal was noted: the run folder is removed and the launcher ends by that signal.
  void endIfCaught(const std::string& runDir) {
    int sig = caught.signal.load();
    if (sig == 0 || !wake_) return;
    std::error_code ec;
    fs::remove_all(runDir, ec);
    restore();
    base::endBySignal(sig);
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  static constexpr std::size_t kCount = std::size(kSignals);

  void restore() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int i = 0; i < count_; ++i) ::sigaction(caught_[i], &dfl, nullptr);
    count_ = 0;
    if (wake_) caught.wakeFd.store(-1);
  }

  // When another part of the launcher handles the signals: the folder's removal goes with it.
  void useFallback() {
    fallback_.emplace([runDir = runDir_] {
      std::error_code ec;
      fs::remove_all(runDir, ec);
    });
  }

  std::string runDir_;
  std::optional<base::FatalSignalCleanup> fallback_;
  base::UniqueFd wake_;
  int caught_[kCount] = {};
  int count_ = 0;
};

// Holds the last references to folders about to be removed and lets the kernel drop them after
// the launcher has gone. Freeing a removed folder's disk block happens when its last reference
// goes; on a disk mounted to discard freed blocks without a journal, that waits for the device,
// up to milliseconds per folder. A ring of the kernel's asynchronous I/O interface that holds the
// folders as its registered files releases them in a kernel worker once it is closed, so the
// names are gone when the removal returns and only the blocks are freed a moment later. Without
// that interface (an old kernel, a filter that refuses it) nothing is held and removal frees
// the blocks itself, as before.
class DeferredRelease {
 public:
  DeferredRelease(const char* const* folders, unsigned count) {
#if defined(ZARN_HAS_IO_RING) && defined(__NR_io_uring_setup) && defined(__NR_io_uring_register)
    if (count > kMax) return;
    int fds[kMax];
    unsigned opened = 0;
    for (; opened < count; ++opened) {
      fds[opened] = ::open(folders[opened], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fds[opened] < 0) break;
    }
    if (opened == count) {
      struct io_uring_params params {};
      ring_.reset(static_cast<int>(::syscall(__NR_io_uring_setup, 1, &params)));
      if (ring_ &&
          ::syscall(__NR_io_uring_register, ring_.get(), IORING_REGISTER_FILES, fds, count) != 0)
        ring_.reset();
    }
    // The ring holds its own references: these are not the last ones.
    for (unsigned i = 0; i < opened; ++i) ::close(fds[i]);
#else
    (void)folders;
    (void)count;
#endif
  }
  // Closing the ring hands its references to the kernel's worker.
  ~DeferredRelease() = default;
  DeferredRelease(const DeferredRelease&) = delete;
  DeferredRelease& operator=(const DeferredRelease&) = delete;

 private:
  static constexpr unsigned kMax = 2;
  base::UniqueFd ring_;
};

// A run folder of the launcher, made with a name of its own and locked for as long as the
// launcher runs.
struct RunFolder {
  std::string path;
  base::UniqueFd lock;
};

bool isRunFolderName(std::string_view name) {
  if (name.size() != 8) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Takes the folder's lock without waiting. False when another process holds it; true also
// where the file system has no such locks (nothing is then removed as gone, see below).
bool lockRunFolder(int fd, bool& held) {
  base::FileLock lock;
  int err = lock.tryLock(fd, base::LockKind::Flock);
  held = err == 0;
  // Held for as long as the folder's descriptor is open.
  lock.keepWithDescriptor();
  return err != EWOULDBLOCK;
}

RunFolder makeRunFolder(const std::string& runsDir) {
  // A clean-up of another launcher may take a folder made here for one whose launcher is gone
  // in the moment before its lock is taken; then it is gone (or going) and another name is
  // tried.
  for (int attempt = 0; attempt < 16; ++attempt) {
    RunFolder run{join(runsDir, randomRunFolderName()), base::UniqueFd()};
    if (::mkdir(run.path.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      throw base::UnwritableFile("Cannot create directory", run.path, errno);
    }
    run.lock.reset(
        base::openRetrying(run.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!run.lock) continue;
    bool held = false;
    if (!lockRunFolder(run.lock.get(), held)) continue;
    struct stat st {};
    if (::fstat(run.lock.get(), &st) != 0 || st.st_nlink == 0) continue;
    return run;
  }
  throw base::IoException("Cannot create a run folder in " + runsDir);
}

}  // namespace

bool removeRunFolderAsMade(const std::string& runDir, bool deferRelease) {
  std::string sandbox = join(runDir, "sandbox");
  const char* folders[] = {sandbox.c_str(), runDir.c_str()};
  std::optional<DeferredRelease> held;
  if (deferRelease) held.emplace(folders, 2);
  if (::rmdir(sandbox.c_str()) != 0 && errno != ENOENT) return false;
  if (::unlink(join(runDir, "terminfo").c_str()) != 0 && errno != ENOENT) return false;
  return ::rmdir(runDir.c_str()) == 0;
}

void removeGoneRunFolders(const std::string& runsDir) {
  base::UniqueFd dirFd(
      base::openRetrying(runsDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd) return;
  DIR* dir = ::fdopendir(dirFd.get());
  if (!dir) return;
  dirFd.release();
  base::ScopeGuard closeDir([dir] { ::closedir(dir); });
  while (dirent* e = ::readdir(dir)) {
    if (!isRunFolderName(e->d_name)) continue;
    std::string path = join(runsDir, e->d_name);
    base::UniqueFd fd(base::openRetrying(
        path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != base::effectiveUid()) continue;
    bool held = false;
    // Its launcher runs (or the lock cannot tell): it stays.
    if (!lockRunFolder(fd.get(), held) || !held) continue;
    // Its launcher is gone (killed outright, say): what it left goes, the secrets first. The
    // lock is held meanwhile, so that no launcher takes the folder for its own.
    ::unlink(join(path, client::ServerLauncher::kSecretArgs).c_str());
    std::error_code ec;
    fs::remove_all(path, ec);
  }
}

void prepareZarnRunFolder(const std::string& folder) {
  std::string terminfo = join(folder, "terminfo");
  // A file that already holds the size (the daemon folder at every warm start) stays: removing
  // and rewriting it would end with the same content.
  if (keepTerminalDims(folder)) {
    base::makeOwnerOnlyFolder(join(folder, "sandbox"));
    startPropagator(folder);
    return;
  }
  if (::unlink(terminfo.c_str()) != 0 && errno != ENOENT) {
    if (errno != EISDIR) throw base::IoException(terminfo + ": " + std::strerror(errno));
    base::removeIrregularEntry(terminfo);
  }
  base::makeOwnerOnlyFolder(join(folder, "sandbox"));
  writeTerminalDims(folder, true);
  startPropagator(folder);
}

std::vector<std::pair<std::string, std::string>> childEnvironmentAdditions(const std::string& cwd,
                                                                           const Environment& env) {
  std::vector<std::pair<std::string, std::string>> add;
  add.emplace_back("ZARN_WORKSPACE_ROOT", cwd);
  add.emplace_back("ZARN_ENABLE_STATIC_CHECKS", "true");
  if (!env.contains("ZARN_EXECUTABLE_PATH"))
    add.emplace_back("ZARN_EXECUTABLE_PATH", getExecutablePath());
  std::string merged(base::trimControl(env.value("JDK_JAVA_OPTIONS").value_or("") + " " +
                                       env.value("JAVA_OPTS").value_or("")));
  if (!merged.empty()) add.emplace_back("JDK_JAVA_OPTIONS", std::move(merged));
  return add;
}

ChildEnvironment childEnvironment(const std::string& cwd, const Environment& env) {
  // The process's entries in the order of their names, the first of a repeated name kept and
  // entries without "=" left out, as a map of the environment would hold them; read straight
  // from the environment block, without building that map or copying its entries.
  struct Entry {
    const char* text;
    std::string_view name;
    // The first byte of the name decides most comparisons without a call (0: empty name).
    unsigned char first;
  };
  std::vector<Entry> own;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    std::string_view name(*e, static_cast<std::size_t>(eq - *e));
    own.push_back({*e, name, static_cast<unsigned char>(name.empty() ? 0 : name[0])});
  }
  std::stable_sort(own.begin(), own.end(), [](const Entry& a, const Entry& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.name < b.name;
  });
  auto add = childEnvironmentAdditions(cwd, env);
  std::sort(add.begin(), add.end());
  ChildEnvironment out;
  // Built in full before any pointer into it is taken.
  out.added.reserve(add.size());
  for (const auto& [k, v] : add) out.added.push_back(k + "=" + v);
  out.entries.reserve(own.size() + add.size() + 1);
  std::size_t a = 0;
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (i > 0 && own[i].name == own[i - 1].name) continue;
    for (; a < add.size() && std::string_view(add[a].first) < own[i].name; ++a)
      out.entries.push_back(out.added[a].c_str());
    if (a < add.size() && std::string_view(add[a].first) == own[i].name) {
      out.entries.push_back(out.added[a++].c_str());
      continue;
    }
    out.entries.push_back(own[i].text);
  }
  for (; a < add.size(); ++a) out.entries.push_back(out.added[a].c_str());
  out.entries.push_back(nullptr);
  return out;
}

std::string runFolderName(std::uint32_t value) {
  // By hand: the C library's formatted printing would be loaded for this one name.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4)
    name[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
  return name;
}

std::string randomRunFolderName() {
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    std::random_device rd;
    value = static_cast<std::uint32_t>(rd());
  }
  return runFolderName(value);
}

int launchZarnNoDaemon(const std::vector<std::string>& args, constants::OutFolderMode mode,
                       const std::vector<std::string>& classpath,
                       const base::PropertyEntries& properties, const std::string& mainClass,
                       bool useFileLocks, const std::string& cwd, const Environment& env,
                       std::FILE* err) {
  // Reached through the output folder the run holds.
  std::string runsDir = join(outputFolderAccess(mode, cwd), OutFiles::zarnNoDaemon);
  // Owner-only, like the daemon folder: what a run folder holds decides what its JVM does.
  base::makeOwnerOnlyFolder(runsDir);
  removeGoneRunFolders(runsDir);
  // Held for the whole run: the next run's clean-up leaves a folder alone while it is held.
  RunFolder run = makeRunFolder(runsDir);
  const std::string& runDir = run.path;
  auto removeRunFolder = [&runDir] {
    std::error_code ec;
    fs::remove_all(runDir, ec);
  };
  // A signal that ends the launcher must not leave the folder behind.
  EndingSignals onSignal(runDir);
  // A folder made here and now is empty: its sandbox and terminal-size file go in without
  // looking first.
  std::string sandbox = join(runDir, "sandbox");
  base::UniqueFd sandboxFd;
  try {
    if (::mkdir(sandbox.c_str(), 0700) != 0)
      throw base::UnwritableFile("Cannot create directory", sandbox, errno);
    sandboxFd = openSandbox(sandbox);
    writeTerminalDims(runDir, true);
  } catch (...) {
    removeRunFolder();
    throw;
  }
  startPropagator(runDir);
  // The child is told its run folder as the user knows it.
  const std::string runShown = base::shownPaths(runDir);
  base::UniqueFd secrets;
  std::optional<base::SpawnedProcess> child;
  try {
    auto cmd = noDaemonCommand(args, classpath, properties, mainClass, runShown, mode, useFileLocks,
                               cwd, secrets);
    onSignal.endIfCaught(runDir);
    child = configureRunZarnProcess(std::move(cmd), sandboxFd.get(), join(runShown, "sandbox"),
                                    secrets ? secrets.get() : -1, cwd, env);
  } catch (const base::CannotRunProgram& e) {
    // Trying again cannot help: what could not run is said at once, as for the daemon's JVM,
    // and the folder made for it goes.
    removeRunFolder();
    base::reportLine(err, "Cannot start the JVM: " + withJavaHomeOrigin(e.message()));
    throw;
  } catch (...) {
    // No child will use the folder (a Java home that could not be provisioned, say).
    removeRunFolder();
    throw;
  }
  // The child holds what it needs of them.
  secrets.reset();
  sandboxFd.reset();
  int code;
  try {
    std::optional<int> ended;
    while (!(ended = child->waitForExitCodeOr(onSignal.wake()))) onSignal.endIfCaught(runDir);
    code = *ended;
  } catch (...) {
    removeRunFolder();
    throw;
  }
  // A folder that cannot be removed must not cost the user the command's exit code.
  if (!removeRunFolderAsMade(runDir)) {
    std::error_code ec;
    fs::remove_all(runDir, ec);
    if (ec) base::reportLine(err, "Failed to remove " + runDir + ": " + ec.message());
  }
  onSignal.endIfCaught(runDir);
  return code;
}

client::LaunchedServer launchZarnDaemon(const std::string& daemonDir, constants::OutFolderMode mode,
                                        const std::vector<std::string>& classpath,
                                        bool useFileLocks, const std::string& cwd,
                                        const Environment& env) {
  std::string dir = absoluteAgainst(daemonDir, cwd);
  // The daemon is told its folder as the user knows it; the launcher reaches it as given.
  const std::string told = base::shownPaths(dir);
  base::UniqueFd secrets;
  auto cmd = daemonCommand(classpath, told, mode, useFileLocks, cwd, secrets);
  std::string sandbox = join(dir, "sandbox");
  base::makeOwnerOnlyFolder(sandbox);
  base::UniqueFd sandboxFd = openSandbox(sandbox);
  base::SpawnRequest spawn;
  spawn.argv = std::move(cmd);
  ChildEnvironment childEnv = childEnvironment(cwd, env);
  spawn.environmentBlock = childEnv.entries.data();
  spawn.cwd = join(told, "sandbox");
  spawn.cwdFd = sandboxFd.get();
  if (secrets) spawn.keepFds.push_back(secrets.get());
  spawn.stdoutFile = join(dir, "stdout");
  spawn.stderrFile = join(dir, "stderr");
  spawn.newSession = true;
  // Recorded before its program runs: a launcher killed at any moment of the start leaves
  // either nothing running or a daemon that the next launcher knows about.
  spawn.beforeExec = [&dir](pid_t pid) { client::ServerLauncher::recordStartingDaemon(dir, pid); };
  client::LaunchedServer server;
  try {
    server.process = client::ProcessHandle::ofSpawned(base::spawnProcess(spawn));
  } catch (const base::CannotRunProgram& e) {
    throw base::CannotRunProgram(withJavaHomeOrigin(e.message()));
  }
  return server;
}

}  // namespace zarn::launcher::ZarnProcessLauncher
