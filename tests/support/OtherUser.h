#pragma once
// A second local user for the tests that play one: another person on the same machine, who can
// write where the victim left a folder open and runs their own processes. Made with useradd
// (with a group of its own, as a distribution makes a person's account) when the tests run as
// root; its commands run in a forked child that drops to its user and group for good.
//
//   ZARN_OTHER_USER_OR_RETURN(other);            // fails the test as root when none can be made
//   zarn::testing::runAs(other, "touch /tmp/x"); // the shell command as that user, umask 000
//
// Run as root, a test that needs a second user and cannot make one fails with the reason: a
// skip would let CI pass without the check. Run as another user, no user can be made, and the
// test is skipped with the reason.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/WaitOrKill.h"

namespace zarn::testing {

struct OtherUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // the user's own group
};

namespace other_user_detail {

inline int waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return exitCode(status);
}

// The first of the names that is an executable file, or the empty text.
inline std::string findProgram(std::initializer_list<const char*> candidates) {
  for (const char* c : candidates)
    if (::access(c, X_OK) == 0) return c;
  return {};
}

// Drops this (forked) process to the user and their own group, with no supplementary groups.
// Returns false when the system refuses.
inline bool dropTo(const OtherUser& u) {
  gid_t groups[] = {u.gid};
  return ::setgroups(1, groups) == 0 && ::setgid(u.gid) == 0 && ::setuid(u.uid) == 0 &&
         ::getuid() == u.uid && ::geteuid() == u.uid && ::getegid() == u.gid;
}

}  // namespace other_user_detail

// The user of the name, made when it is not there yet; absent with the reason in `whyNot`.
// Several test programs may ask at once: useradd's refusal while another holds the user
// database's lock is tried again.
inline std::optional<OtherUser> makeUser(const std::string& name, std::string* whyNot) {
  namespace d = other_user_detail;
  auto fail = [&](const std::string& why) -> std::optional<OtherUser> {
    if (whyNot) *whyNot = why;
    return std::nullopt;
  };
  if (::geteuid() != 0) return fail("needs a second user: run the tests as root to make one");
  auto lookUp = [&]() -> std::optional<OtherUser> {
    struct passwd* pw = ::getpwnam(name.c_str());
    if (!pw) return std::nullopt;
    return OtherUser{name, pw->pw_uid, pw->pw_gid};
  };
  if (auto u = lookUp()) {
    if (u->uid == 0) return fail("the user " + name + " exists with uid 0");
    return u;
  }
  // sbin may be missing from the test runner's PATH.
  std::string useradd = d::findProgram({"/usr/sbin/useradd", "/sbin/useradd", "/usr/bin/useradd"});
  if (useradd.empty())
    return fail(
        "needs a second user, and useradd is not installed (scripts/install-deps "
        "installs it)");
  std::string command = useradd + " --system --user-group --no-create-home --shell " +
                        "/usr/sbin/nologin " + name + " 2>&1";
  std::string lastOutput;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    FILE* f = ::popen(command.c_str(), "r");
    if (!f) return fail("needs a second user, and useradd could not be started");
    lastOutput.clear();
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) lastOutput.append(buf, n);
    int code = ::pclose(f);
    if (auto u = lookUp()) return u;  // made here, or by a test program meanwhile
    if (code == 0 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("needs a second user, and `" + command + "` failed: " + lastOutput);
}

// The second user of the tests.
inline std::optional<OtherUser> otherUser(std::string* whyNot) {
  return makeUser("zarn-test-other", whyNot);
}

// For a test whose other checks stand without the second user: the user, or absent after
// failing the test (run as root: the user should have been made) or saying on standard error
// that the checks as another user are left out (run as another user).
inline std::optional<OtherUser> otherUserForChecks() {
  std::string why;
  auto u = otherUser(&why);
  if (u) return u;
  if (::geteuid() == 0) {
    ADD_FAILURE() << why;
  } else {
    std::fprintf(stderr, "the checks as a second user are left out: %s\n", why.c_str());
  }
  return std::nullopt;
}

// Runs `body` in a forked child that is the user; the child's exit code (2: the drop failed).
template <class Body>
int runAsUser(const OtherUser& u, Body&& body, mode_t umask = 0) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::umask(umask);
    if (!other_user_detail::dropTo(u)) ::_exit(2);
    ::_exit(body());
  }
  return other_user_detail::waitChild(pid);
}

// Runs the shell command as the user, at the umask (000 unless said); its exit code.
inline int runAs(const OtherUser& u, const std::string& command, mode_t umask = 0) {
  return runAsUser(
      u,
      [&] {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        return 127;
      },
      umask);
}

// Whether the user can open the file for reading.
inline bool canRead(const OtherUser& u, const std::string& path) {
  return runAsUser(u, [&] {
           int fd = ::open(path.c_str(), O_RDONLY);
           return fd >= 0 ? 0 : 1;
         }) == 0;
}

// Whether the text is in the file when the user reads it; false when the user cannot read it.
inline bool readsAs(const OtherUser& u, const std::string& path, const std::string& text) {
  return runAsUser(u, [&] {
           std::ifstream in(path, std::ios::binary);
           if (!in) return 1;
           std::stringstream all;
           all << in.rdbuf();
           return all.str().find(text) != std::string::npos ? 0 : 1;
         }) == 0;
}

// A shell command of the user's that runs in the background (a swap loop, a holder) in a
// process group of its own, ended with that group when the object goes or by stop().
class BackgroundAs {
 public:
  BackgroundAs(const OtherUser& u, const std::string& command, mode_t umask = 0) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::umask(umask);
      if (!other_user_detail::dropTo(u)) ::_exit(2);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  ~BackgroundAs() { stop(); }
  BackgroundAs(const BackgroundAs&) = delete;
  BackgroundAs& operator=(const BackgroundAs&) = delete;

  pid_t pid() const { return pid_; }
  // Whether it still runs (a loop that ended early, say for a refused drop, has not).
  bool running() const {
    if (pid_ <= 0) return false;
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    other_user_detail::waitChild(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace zarn::testing

// Declares `var` as the tests' second user (a zarn::testing::OtherUser). Run as root, a user
// that cannot be made fails the test, saying why; run as another user the test is skipped.
#define ZARN_OTHER_USER_OR_RETURN(var)                         \
  std::string var##_whyNot;                                    \
  auto var##_made = ::zarn::testing::otherUser(&var##_whyNot); \
  if (!var##_made) {                                           \
    if (::geteuid() == 0) GTEST_FAIL() << var##_whyNot;        \
    GTEST_SKIP() << var##_whyNot;                              \
  }                                                            \
  const ::zarn::testing::OtherUser& var = *var##_made
