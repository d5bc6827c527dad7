#include "launcher/QuarryClient.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "launcher/ChildProcess.h"
#include "launcher/ProxyRecord.h"
#include "launcher/StateFolder.h"
#include "launcher/Util.h"
#include "launcher/detail/PathText.h"
#include "lib/base/Exception.h"
#include "lib/base/ExitCode.h"
#include "lib/base/FileIo.h"
#include "lib/base/HeldFolder.h"
#include "lib/base/LargePages.h"
#include "lib/base/StateFile.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Text.h"
#include "provision/protocol/Protocol.h"

namespace fs = std::filesystem;

namespace zarn::launcher {

namespace {
std::mutex provisionerMutex;
std::shared_ptr<Provisioner>& provisionerSlot() {
  static auto* slot = new std::shared_ptr<Provisioner>(std::make_shared<BuiltinProvisioner>());
  return *slot;
}

bool isAbsolutePath(const std::string& p) { return !p.empty() && p[0] == '/'; }

// A record's properties in name order, one per name. The launcher writes them so; of a name
// that a record made elsewhere gives twice the last one stands, as the set-up's last setting.
base::PropertyEntries inNameOrder(const RecordedProperties& recorded) {
  auto notBefore = [](const auto& a, const auto& b) { return !(a.first < b.first); };
  if (std::adjacent_find(recorded.begin(), recorded.end(), notBefore) == recorded.end())
    return {recorded.begin(), recorded.end()};
  std::map<std::string, std::string> last;
  for (const auto& [name, value] : recorded) last.insert_or_assign(std::string(name), value);
  return {last.begin(), last.end()};
}

}  // namespace

Provisioner& QuarryClient::provisioner() {
  std::lock_guard<std::mutex> lock(provisionerMutex);
  return *provisionerSlot();
}

void QuarryClient::setProvisioner(std::shared_ptr<Provisioner> p) {
  std::lock_guard<std::mutex> lock(provisionerMutex);
  provisionerSlot() = p ? std::move(p) : std::make_shared<BuiltinProvisioner>();
}

std::string QuarryClient::cacheFolderOf(const std::string& outAccess) {
  return detail::join(detail::join(outAccess, constants::OutFiles::zarnDaemon), "cache");
}

std::string QuarryClient::cacheDir(constants::OutFolderMode mode, const std::string& cwd) {
  return cacheFolderOf(outputFolderAccess(mode, cwd.empty() ? fs::current_path().string() : cwd));
}

std::vector<std::string> QuarryClient::testRepoEntries(const std::optional<std::string>& envValue) {
  std::vector<std::string> entries;
  if (!envValue) return entries;
  const std::string& v = *envValue;
  if (v.find(':') == std::string::npos) return {v};
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = v.find(':', start);
    entries.push_back(
        v.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  while (!entries.empty() && entries.back().empty()) entries.pop_back();
  return entries;
}

std::string QuarryClient::daemonClasspathKey(const std::optional<std::string>& envValue) {
  auto entries = testRepoEntries(envValue);
  std::sort(entries.begin(), entries.end());
  std::string key = std::string(constants::BuildInfo::zarnVersion) + ":";
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (k) key += ":";
    key += entries[k];
  }
  return key;
}

CacheValue QuarryClient::cached(const std::string& file, const std::string& key,
                                const std::function<bool(const CacheValue&)>& valid,
                                const std::function<CacheValue()>& compute) {
  try {
    // Never blocks: a FIFO or folder in the place is a miss like an unreadable file.
    if (auto text = base::readStateFile(file)) {
      auto parsed = parseCacheFile(*text);
      if (parsed && parsed->first == key && valid(parsed->second)) return parsed->second;
    }
  } catch (const std::exception&) {
    // An unreadable cache file is a miss like any other.
  }
  CacheValue value = compute();
  // What would not hold at the next start is not kept (a Java home without its java, say): it
  // is found again there, and a value that holds by then is kept.
  if (valid(value)) writeCacheFile(file, renderCacheFile(key, value));
  return value;
}

DaemonAndProxies QuarryClient::resolveZarnDaemonAndProxies(const std::string& cacheFolder,
                                                           std::FILE* err) {
  std::optional<provision::ProxySetup> reported;
  DaemonAndProxies out{resolveZarnDaemon(cacheFolder, &reported), {}};
  if (!reported) {
    if (auto record = readProxyRecord(cacheFolder)) {
      out.proxyProperties = inNameOrder(record->properties);
      return out;
    }
    reported = std::move(runProvision("proxy", {}).proxy);
  }
  try {
    // Without a record the next run asks zarn-provision again: no reason to fail this one.
    // A file that cannot be written at all (a full disk) ends it, as for every file it needs.
    writeProxyRecord(cacheFolder, *reported);
  } catch (const base::UnwritableFile&) {
    throw;
  } catch (const base::IoException& e) {
    base::reportLine(err, e.message());
  } catch (const std::exception&) {
  }
  out.proxyProperties.assign(reported->derived.begin(), reported->derived.end());
  return out;
}

std::vector<std::string> QuarryClient::resolveZarnDaemon(
    const std::string& cacheFolder, std::optional<provision::ProxySetup>* reported) {
  auto envValue = base::getEnv("ZARN_LOCAL_TEST_REPO");
  auto key = daemonClasspathKey(envValue);
  auto file = detail::join(cacheFolder, "zarn-daemon-classpath");
  auto value = cached(
      file, key,
      [](const CacheValue& v) {
        auto* list = std::get_if<std::vector<std::string>>(&v);
        // An empty one (kept by an older version) starts no daemon: resolved again.
        if (!list || list->empty()) return false;
        // A plain look at each jar: a path object would split every path into its parts.
        return std::all_of(list->begin(), list->end(), [](const std::string& p) {
          struct stat st {};
          return isAbsolutePath(p) && ::stat(p.c_str(), &st) == 0;
        });
      },
      [&]() -> CacheValue {
        auto repos = testRepoEntries(envValue);
        for (const auto& r : repos)
          if (!isAbsolutePath(r)) throw base::IllegalArgument(r + " is not an absolute path");
        try {
          auto provisioned = provisioner().resolveDaemonClasspath(
              std::string(constants::BuildInfo::zarnVersion), repos);
          if (reported) *reported = std::move(provisioned.proxy);
          return std::move(provisioned.values);
        } catch (const ResolverUnavailable& e) {
          throw ProvisioningError(e.message() + ", and the cached daemon classpath " + file +
                                  " is missing or stale (its key must be \"" + key + "\")");
        }
      });
  return std::get<std::vector<std::string>>(value);
}

namespace {
// Where the last Java home of this process came from.
struct JavaHomeOriginState {
  std::mutex m;
  // The last one: its home and JVM id, where it was found (empty: the cache file, kept from an
  // earlier start), and the cache file.
  std::string home, jvmId, from, file;
  bool any = false;
  // The homes this process resolved, by cache key and home, with where from: found in the cache
  // file later in the same run, a home still comes from where it was found.
  std::map<std::string, std::string> resolved;
};
JavaHomeOriginState& javaHomeOriginState() {
  static auto* s = new JavaHomeOriginState();
  return *s;
}
}  // namespace

std::string javaProgramOf(const std::string& home) {
  return detail::join(detail::join(home, "bin"),
                      constants::Util::isWindows() ? "java.exe" : "java");
}

std::string QuarryClient::resolveJavaHome(const std::string& jvmId,
                                          const std::optional<std::string>& indexVersion,
                                          const std::string& cacheFolder) {
  std::string index =
      indexVersion ? *indexVersion : std::string(constants::BuildInfo::quarryJvmIndexVersion);
  std::string key = jvmId + ":" + index;
  auto file = detail::join(cacheFolder, "java-home");
  std::optional<std::string> from;
  auto value = cached(
      file, key,
      [](const CacheValue& v) {
        // A home without its java (removed since, or never a JDK) starts nothing: found anew.
        auto* p = std::get_if<std::string>(&v);
        struct stat st {};
        return p && isAbsolutePath(*p) && ::stat(javaProgramOf(*p).c_str(), &st) == 0 &&
               S_ISREG(st.st_mode);
      },
      [&]() -> CacheValue {
        FoundJavaHome found = provisioner().resolveJavaHome(jvmId, index);
        if (!isAbsolutePath(found.home))
          found.home = fs::absolute(found.home).lexically_normal().string();
        from = std::move(found.from);
        return std::move(found.home);
      });
  std::string home = std::get<std::string>(value);
  auto& origin = javaHomeOriginState();
  std::lock_guard<std::mutex> g(origin.m);
  if (from) {
    origin.resolved[key + "\n" + home] = *from;
  } else if (!origin.resolved.empty()) {
    if (auto it = origin.resolved.find(key + "\n" + home); it != origin.resolved.end())
      from = it->second;
  }
  origin.home = home;
  origin.jvmId = jvmId;
  origin.from = from.value_or("");
  origin.file = file;
  origin.any = true;
  return home;
}

std::optional<std::string> QuarryClient::javaHomeOrigin() {
  auto& origin = javaHomeOriginState();
  std::lock_guard<std::mutex> g(origin.m);
  if (!origin.any) return std::nullopt;
  std::string from = !origin.from.empty()
                         ? origin.from
                         : base::shownPaths(origin.file) +
                               ", kept from an earlier start (delete it to resolve the id again)";
  return "The Java home " + origin.home + " comes from " + from + " (for the JVM id " +
         origin.jvmId + ").";
}

std::optional<std::string> systemJavaHome() {
  if (auto home = base::getEnv("JAVA_HOME")) return home;
  try {
    SpawnSpec spec;
    spec.command = {"java", "-XshowSettings:properties", "-version"};
    spec.env = base::processEnvironment();
    spec.env["__QUARRY_JAVA_FAIL"] = "true";
    spec.in = Redirect::null();
    // The settings are printed on standard error: capture both streams together.
    spec.err = Redirect::pipe();
    auto res = call(spec);
    if (res.exitCode != 0) return std::nullopt;
    for (const auto& text : constants::splitLines(res.out)) {
      std::string_view line = base::trimControl(text);
      if (line.rfind("java.home = ", 0) == 0) return std::string(line.substr(12));
    }
  } catch (const base::Exception&) {
  }
  return std::nullopt;
}

std::string provisionExecutable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "zarn-provision").string();
}

namespace {

// The launcher's environment for zarn-provision, whose resolutions build big graphs of small
// records: with its heap on large pages (see lib/base/LargePages.h), unless the user's
// GLIBC_TUNABLES already says. `entry` holds the one string made here.
std::vector<char*> provisionEnvironment(std::string& entry) {
  auto tunables = base::tunablesWithLargeHeapPages();
  const std::string prefix = std::string(base::kTunablesVariable) + "=";
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!tunables || !std::string_view(*e).starts_with(prefix)) env.push_back(*e);
  if (tunables) {
    entry = prefix + *tunables;
    env.push_back(entry.data());
  }
  env.push_back(nullptr);
  return env;
}

}  // namespace

Provisioned runProvision(const std::string& kind, const std::vector<std::string>& arguments) {
  std::string exe = provisionExecutable();
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0)
    throw base::IoException("pipe: " + std::string(std::strerror(errno)));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw base::IoException("pipe: " + std::string(std::strerror(errno)));
  }
  // The request goes in on fd 3 and the reply comes back on fd 4, so that the child's standard
  // streams are the launcher's own: its progress display then knows whether it draws in a
  // terminal. Copies at 5 and above first, so that placing one cannot overwrite the other.
  int requestEnd = ::fcntl(in[0], F_DUPFD_CLOEXEC, 5);
  int replyEnd = ::fcntl(out[1], F_DUPFD_CLOEXEC, 5);
  ::close(in[0]);
  ::close(out[1]);
  if (requestEnd < 0 || replyEnd < 0) {
    std::string why = std::strerror(errno);
    for (int fd : {requestEnd, replyEnd, in[1], out[0]})
      if (fd >= 0) ::close(fd);
    throw base::IoException("fcntl: " + why);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, requestEnd, 3);
  posix_spawn_file_actions_adddup2(&actions, replyEnd, 4);
  char pipesFlag[] = "--pipes";
  // The run ends with this launcher, however this one ends (see zarn-provision's main).
  std::string parentFlag = "--parent=" + std::to_string(::getpid());
  char* argv[] = {const_cast<char*>(exe.c_str()), pipesFlag, parentFlag.data(), nullptr};
  std::string tunablesEntry;
  std::vector<char*> env = provisionEnvironment(tunablesEntry);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(requestEnd);
  ::close(replyEnd);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw ProvisioningError("Cannot run " + exe + ": " + std::strerror(rc));
  }
  // The request is small: it fits the pipe, so writing it all before reading cannot block.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  // The properties the user gave, which the set-up reads: zarn-provision sets proxies up itself
  // at every start, so the properties of this run's set-up are not among them.
  provision::Request request{kind, arguments, base::SystemProperties::explicitlySet()};
  // A child that left early makes the write fail: its exit status tells.
  (void)base::writeAll(in[1], provision::renderRequest(request));
  ::close(in[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  std::string text;
  (void)base::readAll(out[0], text);
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  provision::Reply reply;
  try {
    reply = provision::parseReply(text);
  } catch (const std::exception&) {
    std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "exit code " + std::to_string(WEXITSTATUS(status));
    throw ProvisioningError(exe + " ended without a result (" + how + ")");
  }
  if (!reply.ok) throw ProvisioningError(reply.message);
  return {std::move(reply.values), std::move(reply.proxy)};
}

Provisioned BuiltinProvisioner::resolveDaemonClasspath(const std::string& version,
                                                       const std::vector<std::string>& testRepos) {
  std::vector<std::string> arguments{version};
  arguments.insert(arguments.end(), testRepos.begin(), testRepos.end());
  return runProvision("classpath", arguments);
}

FoundJavaHome BuiltinProvisioner::resolveJavaHome(const std::string& jvmId,
                                                  const std::string& indexVersion) {
  // The system JVM needs no resolver; what follows "system|" is tried only without one.
  std::string id = jvmId;
  auto system = []() -> std::optional<FoundJavaHome> {
    if (auto home = base::getEnv("JAVA_HOME")) return FoundJavaHome{*home, "JAVA_HOME"};
    if (auto home = systemJavaHome()) return FoundJavaHome{*home, "the java on PATH"};
    return std::nullopt;
  };
  while (id.rfind("system|", 0) == 0) {
    if (auto found = system()) return *found;
    id = id.substr(7);
  }
  if (id == "system") {
    if (auto found = system()) return *found;
    throw ProvisioningError("No system JVM found");
  }
  auto values = runProvision("java-home", {id, indexVersion}).values;
  if (values.size() != 1) throw ProvisioningError("zarn-provision gave no Java home for " + id);
  return {values.front(),
          id.find("://") != std::string::npos ? "the JDK archive the id names" : "the JVM index"};
}

}  // namespace zarn::launcher
