#include "rpc/DaemonRpc.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <thread>

#include "lib/base/Exception.h"

extern char** environ;

namespace zarn::launcher::DaemonRpc {

std::unique_ptr<rpc::ZarnRpcClient> createClient(const Initialize& initialize,
                                                 std::unique_ptr<rpc::LineReader> serverToClient,
                                                 std::unique_ptr<rpc::PrintStream> clientToServer,
                                                 rpc::ConsoleCallback stdoutCallback,
                                                 rpc::ConsoleCallback stderrCallback, rpc::SubprocessHandler runSubprocess) {
  auto transport = std::make_unique<rpc::ZarnRpcWireTransport>("DaemonRpcClient", std::move(serverToClient),
                                                               std::move(clientToServer));
  return rpc::ZarnRpcClient::create(initialize, std::move(transport),
                                    std::make_shared<api::daemon::Logger::Actions>(), std::move(stdoutCallback),
                                    std::move(stderrCallback), std::move(runSubprocess));
}

namespace {

// Children still running when the launcher exits are destroyed by an exit hook.
std::mutex runningMutex;
std::set<pid_t>& running() {
  static auto* s = new std::set<pid_t>();
  return *s;
}
void destroyRunningAtExit() {
  std::lock_guard<std::mutex> g(runningMutex);
  for (pid_t p : running()) ::kill(p, SIGKILL);
}

std::map<pid_t, std::vector<pid_t>> childrenTable() {
  std::map<pid_t, std::vector<pid_t>> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid) out[static_cast<pid_t>(ppid)].push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

// The process and all its descendants, taken as one snapshot before any is signalled, so
// that grandchildren re-parented by the first kill are not missed.
std::vector<pid_t> processTree(pid_t root) {
  auto table = childrenTable();
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i) {
    auto it = table.find(out[i]);
    if (it != table.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

int waitChild(pid_t pid, int64_t timeoutMillis) {
  int status = 0;
  if (timeoutMillis == -1) {
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) throw base::IoException("waitpid failed");
    }
    return exitCodeOf(status);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis < 0 ? 0 : timeoutMillis);
  while (true) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return exitCodeOf(status);
    if (r < 0 && errno != EINTR) throw base::IoException("waitpid failed");
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Time is up: ask the whole tree to stop, wait up to the grace period, then kill.
  auto tree = processTree(pid);
  for (pid_t p : tree) ::kill(p, SIGTERM);
  auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < grace) {
    bool anyAlive = false;
    for (pid_t p : tree) {
      if (p == pid) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return exitCodeOf(status);
        anyAlive = true;
      } else if (::kill(p, 0) == 0) {
        anyAlive = true;
      }
    }
    if (!anyAlive) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (pid_t p : tree) ::kill(p, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw base::IoException("waitpid failed");
  }
  return exitCodeOf(status);
}

int runChild(const api::daemon::LauncherSubprocessConfig& c) {
  if (c.cmd.empty()) throw base::IllegalArgument("empty command");
  if (c.cwd.empty() || c.cwd[0] != '/') throw base::IllegalArgument(c.cwd + " is not an absolute path");
  struct stat st;
  if (::stat(c.cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw base::IoException("No such directory: " + c.cwd);

  std::map<std::string, std::string> env;
  if (c.propagateEnv) {
    for (char** e = environ; e && *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& [k, v] : c.env) env[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (const auto& a : c.cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, c.cwd.c_str());
  if (c.mergeErrIntoOut) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // The program is looked up on the PATH the child will have, as an exec of the words would.
  std::string program = c.cmd[0];
  if (program.find('/') == std::string::npos) {
    auto path = env.find("PATH");
    std::string dirs = path != env.end() ? path->second : "/usr/local/bin:/usr/bin:/bin";
    std::string found;
    size_t start = 0;
    while (found.empty()) {
      size_t colon = dirs.find(':', start);
      std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) found = candidate;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    if (found.empty()) {
      posix_spawn_file_actions_destroy(&fa);
      throw base::IoException("Cannot run program \"" + program + "\": No such file or directory");
    }
    program = found;
  } else if (program[0] != '/') {
    program = c.cwd + "/" + program;
  }
  pid_t pid = -1;
  int rc;
  {
    std::lock_guard<std::mutex> g(runningMutex);
    static std::once_flag hook;
    std::call_once(hook, [] { std::atexit(destroyRunningAtExit); });
    rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    if (rc == 0) running().insert(pid);
  }
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw base::IoException("Cannot run program \"" + c.cmd[0] + "\": " + std::strerror(rc));
  int code;
  try {
    code = waitChild(pid, c.timeoutMillis);
  } catch (...) {
    std::lock_guard<std::mutex> g(runningMutex);
    running().erase(pid);
    throw;
  }
  std::lock_guard<std::mutex> g(runningMutex);
  running().erase(pid);
  return code;
}

}  // namespace

SubprocessResult defaultRunSubprocess(const ServerToClient::RunSubprocess& request) {
  try {
    return SubprocessResult{runChild(request.config)};
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return SubprocessResult{1};
  }
}

}  // namespace zarn::launcher::DaemonRpc
