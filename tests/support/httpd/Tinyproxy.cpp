/*
 * Runs a tinyproxy child process for the tests and waits until it accepts connections. The
 * constructor makes a temporary folder and calls start() up to five times; each call picks a port,
 * writes the configuration there, forks, and polls the log file for the line that means ready.
 * That log file is thus both the readiness signal and what log() hands to the tests. A pid_ above
 * zero stands for a child that has not been waited for yet, and stop() relies on that.
 */
#include "support/httpd/Tinyproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "support/WaitOrKill.h"
#include "support/httpd/Httpd.h"

namespace zarn::testing {

namespace {

using Clock = std::chrono::steady_clock;

// A port that was free a moment ago. tinyproxy cannot be told to pick one and say which, so a
// start that finds it taken meanwhile is tried again on another.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw HttpdError(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // sin_port is still 0 here, which lets the kernel choose the port; getsockname then reads the
  // choice back into addr.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // close may overwrite errno, so the reason is kept first.
    int e = errno;
    ::close(fd);
    throw HttpdError(std::string("no free port: ") + std::strerror(e));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

const char* program() {
#ifdef ZARN_TINYPROXY
  if (ZARN_TINYPROXY[0] != '\0') return ZARN_TINYPROXY;
#endif
  return "/usr/bin/tinyproxy";
}

}  // namespace

Tinyproxy::Tinyproxy(TinyproxyOptions options) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zarn-proxy-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw HttpdError(std::string("mkdtemp: ") + std::strerror(errno));
  work_ = tmpl;
  try {
    // A false result means that the child ended early or stayed silent until the deadline, and
    // another port is tried. An exception, such as for a program that cannot be run, ends the loop
    // at once.
    for (int attempt = 0; attempt < 5; ++attempt)
      if (start(options)) return;
    throw HttpdError("tinyproxy did not start; its output:\n" + log());
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the folder is removed
    // here. The error_code overload keeps a failed removal from replacing the exception being
    // rethrown.
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
    throw;
  }
}

Tinyproxy::~Tinyproxy() {
  // A forked copy of the test process also holds this object; without the check its exit would
  // stop the parent's proxy and delete the folder in use.
  if (owner_ != ::getpid()) return;
  stop();
  std::error_code ec;
  std::filesystem::remove_all(work_, ec);
}

std::string Tinyproxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Tinyproxy::log() const {
  try {
    return zarn::base::readFile(work_ / "log.txt");
  } catch (const zarn::base::IoException&) {
    return {};
  }
}

bool Tinyproxy::start(const TinyproxyOptions& options) {
  port_ = freePort();
  std::filesystem::path conf = work_ / "tinyproxy.conf";
  {
    std::ofstream out(conf, std::ios::binary | std::ios::trunc);
    out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 600\nMaxClients 100\n"
        << "LogLevel Info\n";
    if (options.user) out << "BasicAuth " << *options.user << " " << options.password << "\n";
    for (int p : options.connectPorts) out << "ConnectPort " << p << "\n";
    if (!out.flush()) throw HttpdError("cannot write " + conf.string());
  }
  std::string logFile = (work_ / "log.txt").string();
  // Truncating matters for a second attempt: a ready line left by an earlier child would otherwise
  // count for the new one.
  int logFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (logFd < 0) throw HttpdError("cannot open " + logFile + ": " + std::strerror(errno));
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Everything the child needs is made before the fork: after it, only calls that are safe
  // in the child of a threaded process.
  std::string exe = program(), confText = conf.string();
  std::vector<char*> argv{exe.data(), const_cast<char*>("-d"), const_cast<char*>("-c"),
                          confText.data(), nullptr};
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(logFd);
    if (devNull >= 0) ::close(devNull);
    throw HttpdError(std::string("fork: ") + std::strerror(e));
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would follow, so a changed
    // parent id ends the child here.
    if (::getppid() != parent) ::_exit(127);
    // dup2 gives copies without the close-on-exec flag, so descriptors 0 to 2 survive execv while
    // the originals close.
    if (devNull >= 0) ::dup2(devNull, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(logFd);
  if (devNull >= 0) ::close(devNull);
  pid_ = pid;
  owner_ = parent;
  // It says so once it listens; a port taken meanwhile ends it at once.
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (log().find("Accepting connections") != std::string::npos) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      // The child has been reaped and its number may be reused, so pid_ must not keep it for a
      // later stop() to signal.
      pid_ = -1;
      // 127 is the child's own exit code for a failed execv, which no other port would cure.
      if (WIFEXITED(st) && WEXITSTATUS(st) == 127)
        throw HttpdError(std::string("cannot run ") + exe + " (scripts/install-deps installs it)");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop();
  return false;
}

void Tinyproxy::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  waitOrKill(pid_, std::chrono::seconds(10));
  pid_ = -1;
}

}  // namespace zarn::testing
