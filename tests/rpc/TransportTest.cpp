/*
 * Exercises line reading, message transport and printing over connected Unix sockets. Each test
 * wraps its descriptors in shared handles, drives one end through the classes under test and plays
 * the peer on the other, either with raw writes and closes or with a second line reader. Ends of
 * input and broken pipes are made by closing the peer, so they come without timing or sleeps.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "rpc/Streams.h"
#include "rpc/Transport.h"

using namespace zarn::rpc;

namespace {
struct Pair {
  std::shared_ptr<SharedFd> a, b;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    a = std::make_shared<SharedFd>(fds[0]);
    b = std::make_shared<SharedFd>(fds[1]);
    a->markSocket();
    b->markSocket();
  }
  void send(const std::string& s) {
    ASSERT_EQ(::write(b->fd(), s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
};
}  // namespace

TEST(LineReader, LineEndsBlankLinesAndSmallBuffers) {
  // With a one-byte buffer the two halves of "\r\n" arrive in separate reads, so the reader must
  // remember the "\r" and not report an extra blank line.
  for (size_t buf : {size_t(1), size_t(2), size_t(8192)}) {
    Pair p;
    FdLineReader r(p.a, buf);
    p.send("a\r\nb\rc\n\n d \r\r\nlast");
    // Bytes already sent stay readable after the close, so the reader gets the unterminated "last"
    // before the end of input.
    p.b->close();
    std::vector<std::string> got;
    while (auto l = r.readLine()) got.push_back(*l);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "", " d ", "", "last"})) << buf;
  }
}

TEST(Transport, SkipsBlankLinesAndReportsTheEndOnce) {
  Pair p;
  ZarnRpcWireTransport t("T", std::make_unique<FdLineReader>(p.a),
                         std::make_unique<FdPrintStream>(p.a, true));
  p.send("\n\n{\"x\":1}\n\n");
  p.b->close();
  std::vector<std::string> log;
  DebugLog dl = [&](const std::string& s) { log.push_back(s); };
  auto parse = [](const std::string& l) { return l; };
  auto show = [](const std::string& l) { return l; };
  auto first = t.readAndTryToParse<std::string>(dl, "Msg", parse, show);
  EXPECT_EQ(first, "{\"x\":1}");
  EXPECT_EQ(log, (std::vector<std::string>{"Trying to read Msg",
                                           "Received, will try to parse as Msg: {\"x\":1}",
                                           "Parsed: {\"x\":1}"}));
  log.clear();
  // The blank line left after the message is skipped too, so this call meets the end and logs it
  // once.
  EXPECT_FALSE(t.readAndTryToParse<std::string>(dl, "Msg", parse, show).has_value());
  EXPECT_EQ(log, (std::vector<std::string>{"Trying to read Msg", "Transport wire broken."}));
}

TEST(Transport, ConcurrentWritesStayWholeLines) {
  Pair p;
  ZarnRpcWireTransport t("T", std::make_unique<FdLineReader>(p.a),
                         std::make_unique<FdPrintStream>(p.a, true));
  FdLineReader other(p.b);
  constexpr int kLines = 300;
  std::vector<std::thread> writers;
  for (char c : {'a', 'b', 'c', 'd'}) {
    writers.emplace_back([&t, c] {
      for (int i = 0; i < kLines; ++i) t.write(std::string(500, c));
    });
  }
  int seen = 0;
  // Reading comes before the joins: the 1200 lines of 501 bytes can overfill the socket's buffer,
  // and writers blocked on it would never finish.
  while (seen < 4 * kLines) {
    auto l = other.readLine();
    ASSERT_TRUE(l.has_value());
    ASSERT_EQ(l->size(), 500u);
    EXPECT_EQ(l->find_first_not_of((*l)[0]), std::string::npos);
    ++seen;
  }
  for (auto& w : writers) w.join();
}

TEST(PrintStream, WriteToAClosedPeerIsRecordedNotRaised) {
  Pair p;
  FdPrintStream out(p.a, true);
  p.b->close();
  for (int i = 0; i < 3; ++i) out.print(std::string(100000, 'x'));
  EXPECT_TRUE(out.checkError());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // A pipe has no per-call flag to suppress SIGPIPE as a socket send does, so this checks a
  // separate case; an unhandled signal would end the whole test run.
  FdPrintStream pipeOut(std::make_shared<SharedFd>(fds[1]), true);
  pipeOut.print("no SIGPIPE please");
  EXPECT_TRUE(pipeOut.checkError());
}
