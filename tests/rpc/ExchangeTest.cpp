/*
 * Runs the launcher's RPC client against a scripted daemon, each on one end of a Unix socket pair.
 * Creating the client sends the Initialize line; apply then sends an Ask and reads lines until a
 * Response ends it, passing console messages to callbacks and logs to the logger, and answering a
 * subprocess request with what the handler gives. A script must therefore take the Initialize line
 * first and the Ask second. The callbacks and the default handler append to one list, which makes
 * their relative order checkable.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "RpcTestSupport.h"
#include "rpc/Codec.h"
#include "rpc/DaemonRpc.h"
#include "rpc/Streams.h"

using namespace zarn::rpc;
using namespace zarn::launcher::DaemonRpc;
using zarn::testing::messageChain;

namespace {

// One connection: the client under test on one end, a scripted daemon on the other.
struct Wire {
  // Shared, because the client's reader and its print stream both work on the same descriptor.
  std::shared_ptr<SharedFd> client, daemon;
  std::unique_ptr<FdLineReader> daemonIn;
  std::vector<std::string> events;  // what the callbacks and the handler saw, in order

  Wire() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client = std::make_shared<SharedFd>(fds[0]);
    daemon = std::make_shared<SharedFd>(fds[1]);
    client->markSocket();
    daemon->markSocket();
    daemonIn = std::make_unique<FdLineReader>(daemon);
  }
  // A line must go out in one write; a short one fails the check and is not continued. Sent lines
  // wait in the socket, so a test may queue its script before apply runs and needs no thread for
  // that.
  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(daemon->fd(), l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // Blocks until a line arrives; the end of the stream shows as "<end>", so a comparison fails
  // with a readable text.
  std::string receive() { return daemonIn->readLine().value_or("<end>"); }

  // The callbacks and the default handler capture this, so the Wire has to outlive the client; the
  // tests declare it first for that reason. A handler passed in replaces the default one, and then
  // no "run" event is recorded.
  std::unique_ptr<ZarnRpcClient> makeClient(SubprocessHandler handler = nullptr) {
    if (!handler)
      handler = [this](const ServerToClient::RunSubprocess& r) {
        events.push_back("run " + r.config.cmd.at(0));
        return SubprocessResult{7};
      };
    Initialize init;
    init.clientZarnVersion = "0.1.0";
    return createClient(
        init, std::make_unique<FdLineReader>(client), std::make_unique<FdPrintStream>(client, true),
        [this](const RpcConsole::Message& m) {
          events.push_back("out " + RpcConsole::toString(m));
        },
        [this](const RpcConsole::Message& m) {
          events.push_back("err " + RpcConsole::toString(m));
        },
        handler);
  }
};

const char* kAskSub =
    R"({"$type":"Ask","data":{"$type":"RunSubprocess","config":{"cmd":["x"],"env":{},"cwd":"/"}}})";

}  // namespace

TEST(Exchange, RelaysInOrderServesAsksAndReturnsTheResult) {
  Wire w;
  auto c = w.makeClient();
  // The line is there before any apply: creating the client has already sent it.
  EXPECT_EQ(
      w.receive(),
      R"({"interactive":false,"clientZarnVersion":"0.1.0","clientJavaVersion":"","clientJvmOpts":[],"args":[],"env":{},"userSpecifiedProperties":{}})");
  // Needs its own thread: the script waits for the reply to its subprocess request, which the
  // client only sends while apply is running.
  std::thread daemon([&] {
    EXPECT_EQ(w.receive(), R"({"$type":"Ask","data":{"$type":"RunCommand"}})");
    w.send(R"({"$type":"Stdout","msg":{"$type":"Print","s":"a"}})");
    // No logger was given, so the log line is dropped, and the blank line after it is skipped;
    // neither may show up among the events.
    w.send(R"({"$type":"Log","message":{"$type":"Info","s":"dropped"}})");
    w.send("");
    w.send(kAskSub);
    // The 7 comes from the default handler, while the 3 sent later is the result of the whole run.
    EXPECT_EQ(w.receive(), R"({"$type":"Response","data":[1,{"exitCode":7}]})");
    w.send(R"({"$type":"Stderr","msg":"Flush"})");
    w.send(R"({"$type":"Response","data":[1,{"exitCode":3,"metadata":"m"}]})");
    // Never read by this apply.
    w.send(kAskSub);
  });
  auto result = c->apply({});
  daemon.join();
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(w.events, (std::vector<std::string>{"out Print(a)", "run x", "err Flush"}));
}

TEST(Exchange, HandlerFailureIsAnsweredAndTheWaitGoesOn) {
  Wire w;
  auto c = w.makeClient([](const ServerToClient::RunSubprocess&) -> SubprocessResult {
    throw zarn::base::IllegalState("handler broke");
  });
  // Takes the Initialize line before the thread starts, so the thread's first receive gets the
  // Ask.
  w.receive();
  std::thread daemon([&] {
    w.receive();
    w.send(kAskSub);
    std::string reply = w.receive();
    EXPECT_EQ(
        reply.rfind(
            R"({"$type":"Response","data":[0,{"className":"java.lang.IllegalStateException","message":"handler broke","stacktrace":[],"cause":null}]})",
            0),
        0u)
        << reply;
    // Sent only after the failure answer has arrived, so a 0 from apply shows that it went on
    // reading after the handler threw.
    w.send(R"({"$type":"Response","data":[1,{"exitCode":0}]})");
  });
  EXPECT_EQ(c->apply({}).exitCode, 0);
  daemon.join();
}

TEST(Exchange, FailureAnswerIsThrownAsTheRemoteFailure) {
  Wire w;
  auto c = w.makeClient();
  w.receive();
  // The whole answer can be queued ahead, as nothing in this script depends on a reply.
  w.send(
      R"({"$type":"Response","data":[0,{"className":"a.B","message":"boom","stacktrace":[{"classLoaderName":null,"moduleName":null,"moduleVersion":null,"declaringClass":"a.B","methodName":"m","fileName":"B.java","lineNumber":4}],"cause":{"className":"c.D","message":null,"stacktrace":[],"cause":null}}]})");
  try {
    c->apply({});
    FAIL();
  } catch (const RpcThrowable& t) {
    EXPECT_EQ(t.toString(), "zarn.rpc.RpcThrowable(a.B: boom)");
    ASSERT_EQ(t.stacktrace().size(), 1u);
    EXPECT_EQ(t.stacktrace()[0].methodName, "m");
    ASSERT_TRUE(t.rpcCause());
    EXPECT_EQ(t.rpcCause()->toString(), "zarn.rpc.RpcThrowable(c.D)");
  }
}

TEST(Exchange, EndOfStreamAndMalformedLinesFailTheExchange) {
  // An empty messagePart asks only for some failure. Blank lines are no messages: after two of
  // them the end of the stream is reported just as after none.
  struct Case {
    std::vector<std::string> lines;
    std::string messagePart;
  } cases[] = {
      {{}, "Worker wire broken, worker likely crashed. Connection DaemonRpcClient"},
      {{"", ""}, "Worker wire broken, worker likely crashed. Connection DaemonRpcClient"},
      {{"null"}, "null"},
      {{"not json"}, ""},
      {{R"({"$type":"ask","data":{}})"}, "invalid tag for tagged object: ask"},
      {{R"({"$type":"Log"})"}, "missing keys in dictionary: message"},
      {{R"({"$type":"Response","data":{"exitCode":0}})"}, "expected sequence"},
      {{R"({"$type":"Response","data":[1,{"exitCode":"x"}]})"}, ""},
      {{R"({"$type":"Response","data":[1,{}]})"}, "missing keys in dictionary: exitCode"},
      {{R"({"$type":"Ask","data":{"$type":"RunCommand","config":{}}})"},
       "invalid tag for tagged object: RunCommand"},
      {{R"({"$type":"Log","message":null})"}, ""},
      {{R"({"$type":"Stdout","msg":"Print"})"}, "expected dictionary got string"},
  };
  for (const auto& cs : cases) {
    Wire w;
    auto c = w.makeClient();
    w.receive();
    for (const auto& l : cs.lines) w.send(l);
    // Closing leaves the queued lines readable, followed by the end of the stream. The Ask that
    // apply writes meets a closed peer, yet the expected texts come from the queued lines, so a
    // failed write must not end the exchange before they are read.
    w.daemon->close();
    try {
      c->apply({});
      ADD_FAILURE() << "no failure for " << (cs.lines.empty() ? "<end>" : cs.lines[0]);
    } catch (const zarn::base::Exception&) {
      std::string text = messageChain(std::current_exception());
      EXPECT_NE(text.find(cs.messagePart), std::string::npos) << text;
    }
    // No row may reach a callback or the handler, not even those with a known envelope tag and a
    // bad payload.
    EXPECT_TRUE(w.events.empty());
  }
}

TEST(Exchange, DebugLinesOnlyForALoggerThatKeepsThem) {
  struct Keeping : zarn::api::daemon::Logger::Actions {
    std::vector<std::string> lines;
    std::vector<std::string> infos;
    void logDebug(const std::string& s) override { lines.push_back(s); }
    void info(const std::string& s) override { infos.push_back(s); }
    // Asks for the debug lines; infos are collected apart, so that the relayed log message and the
    // wire trace can be checked separately.
    bool keepsDebug() const override { return true; }
  };
  Wire w;
  auto logger = std::make_shared<Keeping>();
  // Assembled by hand because makeClient has no way to pass a logger. The handler may be null
  // here, as the script asks for no subprocess.
  auto transport = std::make_unique<ZarnRpcWireTransport>(
      "DaemonRpcClient", std::make_unique<FdLineReader>(w.client),
      std::make_unique<FdPrintStream>(w.client, true));
  auto c = ZarnRpcClient::create(
      Initialize{}, std::move(transport), logger, [](const RpcConsole::Message&) {},
      [](const RpcConsole::Message&) {}, nullptr);
  w.receive();
  w.send(R"({"$type":"Log","message":{"$type":"Info","s":"kept"}})");
  w.send(R"({"$type":"Response","data":[1,{"exitCode":4}]})");
  EXPECT_EQ(c->apply({}).exitCode, 4);
  EXPECT_EQ(logger->infos, std::vector<std::string>{"kept"});
  // Two messages are read with three lines each: trying, received, parsed. Indexes 0 to 2 belong
  // to the Log line, the rest to the Response.
  ASSERT_EQ(logger->lines.size(), 6u);
  // rfind with position 0 matches only at the start, which makes this a prefix test.
  EXPECT_EQ(logger->lines[0].rfind(
                "[RPC:DaemonRpcClient] Trying to read \x1b[32mzarn.rpc.ZarnRpcServerToClient", 0),
            0u)
      << logger->lines[0];
  EXPECT_EQ(logger->lines[1].rfind("[RPC:DaemonRpcClient] Received, will try to parse as ", 0), 0u);
  EXPECT_NE(logger->lines[1].find(R"(: {"$type":"Log")"), std::string::npos);
  EXPECT_EQ(logger->lines[2].rfind("[RPC:DaemonRpcClient] Parsed: ", 0), 0u);
  EXPECT_NE(logger->lines[2].find("kept"), std::string::npos) << logger->lines[2];
}
