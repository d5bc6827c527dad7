#pragma once
// Helpers of the end-to-end tests (of the daemon client, the launcher, the provisioner, the
// installer): real child processes, and the executable and test daemon under test (temporary
// folders and whole-file reads come from the rpc tests' helpers).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/BuildConstants.h"
#include "rpc/RpcTestSupport.h"
#include "support/WaitOrKill.h"

extern char** environ;

namespace zarn::testing {

inline void writeFile(const std::string& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Starts a program; environment entries given replace or add to this process's.
inline pid_t spawn(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env = {},
                   const std::string& stdoutFile = "", const std::string& stderrFile = "",
                   const std::string& cwd = "", int stdoutFd = -1, bool ownGroup = false) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos && env.count(kv.substr(0, eq))) continue;
    envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> a, en;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : envs) en.push_back(const_cast<char*>(s.c_str()));
  en.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!stdoutFile.empty())
    posix_spawn_file_actions_addopen(&fa, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  if (!stderrFile.empty())
    posix_spawn_file_actions_addopen(&fa, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
  // A process group of its own stands for the foreground job a terminal signals at Ctrl-C.
  // The termination signals act as for a program started from a terminal, whatever the test
  // runner ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, a[0], &fa, &attr, a.data(), en.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

inline int waitExit(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return exitCode(st);
}

// The executable under test: this build's, unless ZARN_TEST_ZARN names another one (to run
// the same tests against an older build).
inline std::string e2eZarn() {
  if (const char* other = std::getenv("ZARN_TEST_ZARN")) return other;
  return std::string(ZARN_BINARY_DIR) + "/src/launcher/zarn";
}

inline std::string testDaemonJar() {
  return std::string(ZARN_BINARY_DIR) + "/tests/tools/zarn-test-daemon.jar";
}

// The test daemon as the build publishes it, a Maven repository in a folder, and the path of
// its "pom" or "jar" there (as a server of that folder serves it: "/com/...").
inline std::string testDaemonRepo() { return std::string(ZARN_BINARY_DIR) + "/tests/tools/repo"; }
inline std::string testDaemonArtifact(std::string_view extension) {
  const std::string v(zarn::constants::BuildInfo::zarnVersion);
  return "/com/corvent/zarn-runner-daemon_3/" + v + "/zarn-runner-daemon_3-" + v + "." +
         std::string(extension);
}

}  // namespace zarn::testing
