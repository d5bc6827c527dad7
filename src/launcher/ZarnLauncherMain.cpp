#include "launcher/ZarnLauncherMain.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "daemon_client/BeforeWait.h"
#include "launcher/ChildRuns.h"
#include "launcher/ClientUtil.h"
#include "launcher/Constants.h"
#include "launcher/LauncherConfig.h"
#include "launcher/ModeFlags.h"
#include "launcher/QuarryClient.h"
#include "launcher/Util.h"
#include "launcher/detail/PathText.h"
#include "lib/base/Exception.h"
#include "lib/base/ExitCode.h"
#include "lib/base/FatalSignals.h"
#include "lib/base/ScopeGuard.h"
#include "lib/base/Secrets.h"
#include "lib/base/StateFile.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/ZarnException.h"

namespace fs = std::filesystem;
using zarn::constants::OutFiles;
using zarn::constants::OutFolderMode;

namespace zarn::launcher {

namespace PL = ZarnProcessLauncher;

std::string ZarnLauncherMain::timestamp() {
  return timestampAt(static_cast<long long>(std::time(nullptr)));
}

std::string ZarnLauncherMain::timestampAt(long long secs) {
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
    stamp_ = ZarnLauncherMain::timestampAt(now);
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

void ZarnLauncherMain::appendLog(const std::string& logFile, const std::string& message) {
  LauncherLog(logFile).append(message);
}

void ZarnLauncherMain::logBspInfoMessage(std::FILE* err, const std::string& outFolder,
                                         bool merged) {
  if (merged) {
    base::reportLine(
        err,
        "Zarn is running in BSP mode and 'ZARN_NO_SEPARATE_BSP_OUTPUT_DIR' environment variable "
        "is set, Zarn will use the regular '" +
            outFolder +
            "' as the output directory. Unset this environment variable if you"
            " want to use a separate output directory for BSP. This will increase the CPU usage of "
            "the BSP server but make it more responsive.");
  } else {
    base::reportLine(err, "Zarn is running in BSP mode, using a separate output directory '" +
                              outFolder +
                              "'. If you would like to reuse the regular `out/` directory, set the "
                              "'ZARN_NO_SEPARATE_BSP_OUTPUT_DIR' environment variable. This will "
                              "reduce the CPU usage "
                              "of the BSP server but make it less responsive.");
  }
}

int ZarnLauncherMain::main0(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                            const Environment& env, const std::string& cwd,
                            const DaemonClient& client) {
  // Steps before the configured options are read are not guarded: a failure there is the
  // uncaught-failure report of main().
  ModeFlags flags = computeModeFlags(args);
  OutFolderMode mode = flags.bsp ? OutFolderMode::BSP : OutFolderMode::REGULAR;
  if (env.contains("ZARN_TEST_EXIT_AFTER_BSP_CHECK")) return base::kExitSuccess;

  const OutFiles& outFiles = OutFiles::current();
  std::string outText = outFiles.outFor(mode);
  // As texts: the path objects' splitting and normalising cost every run more than the rest of
  // this set-up.
  std::string outDir = detail::absoluteAgainst(outText, cwd);
  std::string logFile = detail::join(detail::join(outDir, OutFiles::zarnLauncher), "log");
  auto launcherLog = std::make_shared<LauncherLog>(logFile);
  LogFn log = [launcherLog](const std::string& m) { launcherLog->append(m); };

  if (flags.bsp) logBspInfoMessage(err, outText, outFiles.mergeBspOut);
  // The log file as the user is told about it: relative to the working directory.
  auto logFileShown = [&] {
    return fs::path(logFile).lexically_relative(fs::path(cwd).lexically_normal()).generic_string();
  };
  // An expected provisioning failure (no such JDK, an unreachable repository): the resolver's
  // text is what the user reads; the log keeps it too, and the user is told where.
  auto provisioningFailed = [&](const ProvisioningError& e) {
    base::reportLine(err, e.message());
    try {
      launcherLog->append(e.message());
      launcherLog->flush();
    } catch (...) {
      return base::kExitFailure;
    }
    base::reportLine(err, "See " + logFileShown() + " for details.");
    return base::kExitFailure;
  };
  // The proxy set-up is the resolver's: its properties come from the record of an earlier
  // run when nothing they were derived from changed, else from zarn-provision, which sets
  // proxies up before it downloads anything (a resolution of the classpath included).
  std::vector<std::string> classpath;
  try {
    classpath = QuarryClient::resolveZarnDaemonAndProxies(mode, cwd, err);
  } catch (const ProvisioningError& e) {
    return provisioningFailed(e);
  }

  try {
    std::vector<std::string> allArgs = PL::loadZarnConfig("zarn-opts", cwd);
    allArgs.insert(allArgs.end(), args.begin(), args.end());

    if (flags.runInChild()) {
      std::string mainClass =
          flags.bsp ? "zarn.daemon.ZarnBspMain" : "zarn.daemon.ZarnNoDaemonMain";
      return PL::launchZarnNoDaemon(allArgs, mode, classpath, mainClass, flags.useFileLocks, cwd,
                                    env, err);
    }

    // The daemon client's dozen progress lines of a warm run go out in one write, before it
    // waits for anything and at the end of the run.
    launcherLog->gather();
    client::setBeforeWait([](void* l) { static_cast<LauncherLog*>(l)->flush(); },
                          launcherLog.get());
    base::ScopeGuard unhook([] { client::setBeforeWait(nullptr, nullptr); });
    DaemonLaunchConfig config;
    config.out = out;
    config.err = err;
    config.env = &env.entries();
    config.args = allArgs;
    config.zarnVersion = std::string(constants::BuildInfo::zarnVersion);
    config.jvmOpts = PL::computeJvmOpts(cwd, env);
    config.useFileLocks = flags.useFileLocks;
    config.interactive = constants::Util::hasConsole();
    config.userSpecifiedProperties = client::ClientUtil::getUserSetProperties();
    bool useFileLocks = flags.useFileLocks;
    // Only a daemon start reads the whole environment: a given map is borrowed (its owner
    // keeps it alive), the process's own is read then, and neither is copied at every run.
    const std::map<std::string, std::string>* givenEnv = env.given();
    config.initServerFactory = [mode, classpath, useFileLocks, cwd, givenEnv](
                                   const std::string& daemonDir, const client::lock::Locks&) {
      if (givenEnv)
        return PL::launchZarnDaemon(daemonDir, mode, classpath, useFileLocks, cwd, *givenEnv);
      return PL::launchZarnDaemon(daemonDir, mode, classpath, useFileLocks, cwd,
                                  Environment::ofProcess());
    };
    DaemonAttempt attempt = client(std::move(config));
    std::string daemonDir = detail::join(outDir, OutFiles::zarnDaemon);
    std::optional<std::string> home = PL::javaHome(mode, cwd);
    base::makeOwnerOnlyFolder(daemonDir);
    PL::prepareZarnRunFolder(daemonDir);

    int code = attempt(daemonDir, home, log);
    int restarts = 0;
    while (code == base::kExitRestart && restarts < kMaxRestarts) {
      ++restarts;
      code = attempt(daemonDir, home, log);
    }
    launcherLog->flush();
    if (code == base::kExitRestart) {
      base::reportLine(
          err, "Max launcher retries exceeded (" + std::to_string(kMaxRestarts) + "), exiting");
      return base::kExitRestart;
    }
    return code;
  } catch (const api::daemon::ZarnException& e) {
    try {
      launcherLog->flush();
    } catch (...) {
    }
    base::reportLine(err, e.message().empty() ? "null" : e.message());
    return base::kExitFailure;
  } catch (const ProvisioningError& e) {
    return provisioningFailed(e);
  } catch (...) {
    std::string trace = base::causeChainLines(std::current_exception());
    try {
      launcherLog->append(trace);
      launcherLog->flush();
    } catch (...) {
    }
    base::reportLine(err, "Zarn launcher failed. See " + logFileShown() + " for details.");
    return base::kExitFailure;
  }
}

int ZarnLauncherMain::main(const std::vector<std::string>& args) {
  try {
    // The C library's own call: a path object would split the text into its parts first.
    char buf[4096];
    std::string cwd;
    if (::getcwd(buf, sizeof buf)) {
      cwd = buf;
    } else {
      std::error_code ec;
      cwd = fs::current_path(ec).string();
    }
    return main0(args, stdout, stderr, Environment::ofProcess(), cwd);
  } catch (const ProvisioningError& e) {
    // The resolver's own text (a missing artifact, an unreachable repository), not a trace.
    base::reportLine(stderr, e.message());
    return base::kExitFailure;
  } catch (...) {
    base::reportLine(
        stderr, "Exception in thread \"main\" " + base::causeChainLines(std::current_exception()));
    return base::kExitFailure;
  }
}

std::vector<std::string> consumeRuntimeArgs(const std::vector<std::string>& argv) {
  std::vector<std::string> rest;
  auto isSize = [](const std::string& s) {
    if (s.empty()) return false;
    std::size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == 0) return false;
    if (i == s.size()) return true;
    return i + 1 == s.size() && std::strchr("kKmMgGtT", s[i]) != nullptr;
  };
  for (const auto& a : argv) {
    if (a.rfind("-XX:", 0) == 0 || a.rfind("-Dgraal.", 0) == 0 || a.rfind("-Djdk.graal.", 0) == 0)
      continue;
    if (a.size() > 4 && a[0] == '-' && a[1] == 'X') {
      std::string kind = a.substr(2, 2);
      if ((kind == "ms" || kind == "mx" || kind == "mn" || kind == "ss") && isSize(a.substr(4)))
        continue;
    }
    if (a.rfind("-D", 0) == 0 && a.size() > 2) {
      auto eq = a.find('=');
      std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
      base::SystemProperties::setByUser(name, value);
      continue;
    }
    rest.push_back(a);
  }
  return rest;
}

}  // namespace zarn::launcher
