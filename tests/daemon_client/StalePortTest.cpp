// The daemon's port as another local user may hold it: the port a daemon folder names is only
// as good as the listener behind it, and a port a daemon has let go can be taken by anybody.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "lib/base/ScopeGuard.h"
#include "support/E2eProject.h"
#include "support/OtherUser.h"

using zarn::testing::Project;

namespace {

// A listener on a loopback port of the user's, in a child that is that user: it accepts every
// connection and counts what comes, until the test asks for the counts (or a minute passed).
class ListenerAs {
 public:
  explicit ListenerAs(const zarn::testing::OtherUser& u) {
    int portPipe[2], stopPipe[2], countPipe[2];
    if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0 || ::pipe(countPipe) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(portPipe[0]);
      ::close(stopPipe[1]);
      ::close(countPipe[0]);
      if (!zarn::testing::other_user_detail::dropTo(u)) ::_exit(2);
      ::_exit(serve(portPipe[1], stopPipe[0], countPipe[1]));
    }
    ::close(portPipe[1]);
    ::close(stopPipe[0]);
    ::close(countPipe[1]);
    stop_ = stopPipe[1];
    counts_ = countPipe[0];
    pollfd in{portPipe[0], POLLIN, 0};
    if (::poll(&in, 1, 10000) == 1 && ::read(portPipe[0], &port_, sizeof port_) != sizeof port_)
      port_ = 0;
    ::close(portPipe[0]);
  }
  ~ListenerAs() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      zarn::testing::other_user_detail::waitChild(pid_);
    }
    if (stop_ >= 0) ::close(stop_);
    if (counts_ >= 0) ::close(counts_);
  }
  ListenerAs(const ListenerAs&) = delete;
  ListenerAs& operator=(const ListenerAs&) = delete;

  int port() const { return port_; }

  struct Counts {
    std::uint64_t connections = 0, bytes = 0;
  };
  // Stops it: what it has been sent, over how many connections.
  Counts stop() {
    Counts c;
    ::close(stop_);
    stop_ = -1;
    pollfd in{counts_, POLLIN, 0};
    if (::poll(&in, 1, 10000) != 1 || ::read(counts_, &c, sizeof c) != sizeof c)
      ADD_FAILURE() << "the listener gave no counts";
    return c;
  }

 private:
  static int serve(int portOut, int stopIn, int countsOut) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s, 64) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return 3;
    int port = ntohs(a.sin_port);
    if (::write(portOut, &port, sizeof port) != sizeof port) return 3;
    Counts c;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fds[2] = {{s, POLLIN, 0}, {stopIn, POLLIN, 0}};
      if (::poll(fds, 2, 100) <= 0) continue;
      if (fds[1].revents) break;
      int conn = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      ++c.connections;
      // What comes until the peer closes, or until it has been quiet for a while.
      char buf[4096];
      pollfd data{conn, POLLIN, 0};
      while (::poll(&data, 1, 500) == 1) {
        ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        c.bytes += static_cast<std::uint64_t>(n);
      }
      ::close(conn);
    }
    return ::write(countsOut, &c, sizeof c) == sizeof c ? 0 : 3;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  int stop_ = -1;
  int counts_ = -1;
};

}  // namespace

// The daemon folder names a port on which another user now listens: the daemon let its port go
// (it closes it as it stops, or it was killed), and anybody may take a free port. The launcher
// connects, finds that the listener is not the user's and sends it nothing: not the command, not
// the environment. For a daemon that still ran, that used to cost the whole start-up budget, the
// same port tried again and again (thousands of connections), before the run failed with a line
// that sent the user to the log. Now that daemon is told to stop, and a fresh one runs the
// command on a port of its own; the other user's listener is reached once at most, and gets no
// byte.
TEST(OtherUsers, APortAnotherUserListensOnIsSentNoByte) {
  ZARN_OTHER_USER_OR_RETURN(other);
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the daemon was killed" : "the daemon still runs");
    Project p;
    auto first = p.zarn({"println:up"});
    ASSERT_EQ(first.code, 0) << first.err;
    const long before = std::atol(zarn::testing::readFile(p.daemonDir + "/processId").c_str());
    ASSERT_GT(before, 0);
    if (killed) {
      ASSERT_EQ(::kill(static_cast<pid_t>(before), SIGKILL), 0);
      ASSERT_TRUE(
          zarn::testing::eventually([&] { return !zarn::client::lock::isProcessAlive(before); }));
    }
    ListenerAs theirs(other);
    ASSERT_GT(theirs.port(), 0);
    zarn::testing::writeFile(p.daemonDir + "/socketPort", std::to_string(theirs.port()));
    p.env["ZARN_TEST_SECRET"] = "not-for-them";

    auto r = p.zarn({"println:the-command"});
    ListenerAs::Counts got = theirs.stop();
    // A killed daemon's successor may publish its port before the launcher reads the file.
    if (killed)
      EXPECT_LE(got.connections, 1u) << p.log();
    else
      EXPECT_EQ(got.connections, 1u) << p.log();
    EXPECT_EQ(got.bytes, 0u);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "the-command\n");
    EXPECT_EQ(r.err, "");
    if (!killed) {
      EXPECT_NE(p.log().find("The socket listening on port " + std::to_string(theirs.port()) +
                             " belongs to another user (uid " + std::to_string(other.uid) + ")"),
                std::string::npos)
          << p.log();
    }
    // The daemon that let its port go has ended; the one that runs now listens on another port.
    EXPECT_FALSE(zarn::client::lock::isProcessAlive(before));
    const long now = std::atol(zarn::testing::readFile(p.daemonDir + "/processId").c_str());
    EXPECT_NE(now, before);
    EXPECT_GT(now, 0);
    EXPECT_NE(zarn::testing::readFile(p.daemonDir + "/socketPort"), std::to_string(theirs.port()));
    auto again = p.zarn({"println:again"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, "again\n");
  }
}

// The same, with a daemon that does not stop when told to (held stopped here): no fresh daemon
// can start beside it, and none of its runs can reach it. The run ends at once, before its
// start-up budget is spent, saying which port another user holds, which process published it and
// what to do; the listener still gets no byte.
TEST(OtherUsers, ADaemonThatDoesNotStopBehindAPortAnotherUserTookEndsTheRunSayingWhatToDo) {
  ZARN_OTHER_USER_OR_RETURN(other);
  Project p;
  auto first = p.zarn({"println:up"});
  ASSERT_EQ(first.code, 0) << first.err;
  const long daemon = std::atol(zarn::testing::readFile(p.daemonDir + "/processId").c_str());
  ASSERT_GT(daemon, 0);
  ListenerAs theirs(other);
  ASSERT_GT(theirs.port(), 0);
  zarn::testing::writeFile(p.daemonDir + "/socketPort", std::to_string(theirs.port()));
  ASSERT_EQ(::kill(static_cast<pid_t>(daemon), SIGSTOP), 0);
  zarn::base::ScopeGuard resumed([&] { ::kill(static_cast<pid_t>(daemon), SIGCONT); });

  auto r = p.zarn({"println:the-command"});
  ListenerAs::Counts got = theirs.stop();
  EXPECT_EQ(got.connections, 1u) << p.log();
  EXPECT_EQ(got.bytes, 0u);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string pid = std::to_string(daemon);
  EXPECT_EQ(r.err, "The daemon's port " + std::to_string(theirs.port()) + " (in " + p.daemonDir +
                       "/socketPort) belongs to another user (uid " + std::to_string(other.uid) +
                       "): zarn sent it nothing. The daemon that published it (process " + pid +
                       ") no longer listens there, and did not stop when told to. End it (kill " +
                       pid + "), then run zarn again: a fresh daemon starts, on a new port.\n");
  EXPECT_EQ(p.log().find("timeout was"), std::string::npos) << p.log();

  // Let go, it sees its processId gone and stops; the next run starts a fresh daemon.
  resumed.run();
  ASSERT_TRUE(zarn::testing::eventually([&] { return !zarn::client::lock::isProcessAlive(daemon); },
                                        std::chrono::seconds(10)));
  auto healed = p.zarn({"println:healed"});
  EXPECT_EQ(healed.code, 0) << healed.err;
  EXPECT_EQ(healed.out, "healed\n");
}
