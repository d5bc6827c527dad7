// Transfers through a real proxy on loopback (tinyproxy): one that asks for its password first,
// HTTPS through its tunnel with the server's certificate checked, and wrong passwords.
#include <gtest/gtest.h>

#include "DownloadSupport.h"
#include "support/httpd/Tinyproxy.h"

namespace quarry::cache::testing {
namespace {

using zarn::testing::portOf;
using zarn::testing::Tinyproxy;

// The proxy properties as the proxy set-up writes them, loopback included.
struct ProxyProperties {
  std::vector<std::unique_ptr<PropGuard>> guards;
  ProxyProperties(int port, const std::optional<std::string>& user,
                  const std::optional<std::string>& password) {
    for (std::string s : {"http", "https"}) {
      guards.push_back(std::make_unique<PropGuard>(s + ".proxyHost", std::string("127.0.0.1")));
      guards.push_back(std::make_unique<PropGuard>(s + ".proxyPort", std::to_string(port)));
      guards.push_back(std::make_unique<PropGuard>(s + ".proxyUser", user));
      guards.push_back(std::make_unique<PropGuard>(s + ".proxyPassword", password));
    }
    guards.push_back(std::make_unique<PropGuard>("http.nonProxyHosts", std::string("")));
  }
};

// A small body (received whole before it is written) and a large one (streamed), each with
// the checksum file the cache asks for.
struct Served {
  Httpd server{{.https = true}};
  std::string small = bytesOf(3000, 1), large = bytesOf(300000, 2);
  Served() {
    server.put("/org/x/1.0/x-1.0.pom", small);
    server.put("/org/x/1.0/x-1.0.jar", large);
  }
  std::string base(bool https) const { return https ? server.httpsUrl() : server.url(); }
};

TEST(Proxy, DownloadsGoThroughAProxyThatAsksForItsPasswordAndThroughItsTunnel) {
  Served s;
  struct Case {
    const char* name;
    bool https;
    bool asks;  // the proxy wants a password, and answers 407 first
  };
  const Case cases[] = {
      {"http, the proxy asks", false, true},
      {"https tunnel", true, false},
      {"https tunnel, the proxy asks", true, true},
  };
  auto trust = std::make_unique<PropGuard>("javax.net.ssl.trustStore", s.server.caFile().string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarn::testing::TinyproxyOptions options{.connectPorts = {portOf(s.server.httpsUrl())}};
    if (c.asks) {
      options.user = "bob";
      options.password = "s3cret";
    }
    Tinyproxy p(options);
    ProxyProperties props(p.port(), c.asks ? std::optional<std::string>("bob") : std::nullopt,
                          c.asks ? std::optional<std::string>("s3cret") : std::nullopt);
    s.server.reset();
    TempDir root;
    FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
    for (const auto& [path, body] :
         {std::pair{"/org/x/1.0/x-1.0.pom", s.small}, std::pair{"/org/x/1.0/x-1.0.jar", s.large}}) {
      auto outcome = fetchFile(cache, s.base(c.https) + path);
      EXPECT_TRUE(outcome.isRight()) << path << ": " << errorOf(outcome) << "\n" << p.log();
      if (outcome.isRight()) {
        EXPECT_TRUE(readFile(outcome.rightValue()) == body) << path;
      }
    }
    // Everything came through the proxy: its own requests, or its tunnel.
    auto log = s.server.requests();
    EXPECT_EQ(log.size(), 2u);
    for (const auto& r : log) {
      EXPECT_EQ(r.listener, c.https ? "https" : "http");
      EXPECT_EQ(r.header("Via").has_value(), !c.https);
    }
    if (c.https) {
      EXPECT_NE(p.log().find("CONNECT 127.0.0.1:" + std::to_string(portOf(s.server.httpsUrl()))),
                std::string::npos)
          << p.log();
    }
  }
  // Through the tunnel the server's certificate is checked as always: without the CA in the
  // trust store it is refused, and nothing is asked of the server.
  trust.reset();
  Tinyproxy proxy({.connectPorts = {portOf(s.server.httpsUrl())}});
  ProxyProperties props(proxy.port(), std::nullopt, std::nullopt);
  s.server.reset();
  TempDir root;
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  auto untrusted = fetchFile(cache, s.server.httpsUrl("/org/x/1.0/x-1.0.pom"));
  ASSERT_TRUE(untrusted.isLeft());
  EXPECT_NE(errorOf(untrusted).find("javax.net.ssl.SSL"), std::string::npos) << errorOf(untrusted);
  EXPECT_TRUE(s.server.requests().empty());
}

// A wrong password is a failed download naming the URL and the proxy's answer; the password is
// in no message and no event. tinyproxy answers wrong credentials with 401; a proxy that asks
// again answers 407 (here the test server, which clients may use as their proxy).
TEST(Proxy, AWrongProxyPasswordFailsNamingTheUrlAndTheAnswer) {
  Served s;
  Tinyproxy tiny({.user = "bob", .password = "s3cret"});
  Httpd asksAgain({.rules = "/* proxy-auth=bob:s3cret realm=Proxy\n"});
  asksAgain.put("/org/x/1.0/x-1.0.pom", s.small);
  PropGuard trust("javax.net.ssl.trustStore", s.server.caFile().string());
  struct Case {
    const char* name;
    int proxyPort;
    bool https;
    std::string expected;  // in the message
  };
  const Case cases[] = {
      {"tinyproxy, http", tiny.port(), false, "unauthorized: "},
      {"tinyproxy, https", tiny.port(), true, "CONNECT tunnel failed, response 401"},
      {"a proxy that asks again, http", portOf(asksAgain.url()), false,
       "Server returned HTTP response code: 407 for URL: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyProperties props(c.proxyPort, std::string("bob"), std::string("wr0ng-pw"));
    TempDir root;
    auto logger = std::make_shared<RecordingLogger>();
    FileCache cache = makeCache(root.path, logger);
    std::string url = s.base(c.https) + "/org/x/1.0/x-1.0.pom";
    auto outcome = fetchFile(cache, url);
    ASSERT_TRUE(outcome.isLeft());
    const std::string message = errorOf(outcome);
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_NE(message.find(url), std::string::npos) << message;
    EXPECT_EQ(message.find("wr0ng-pw"), std::string::npos) << message;
    for (const auto& e : logger->events()) EXPECT_EQ(e.find("wr0ng-pw"), std::string::npos) << e;
    EXPECT_FALSE(fs::exists(FileCache::localFile0(url, root.path, std::nullopt, false)));
  }
}

// A proxy that refuses its tunnel (a wrong password, a port it does not tunnel to) gives every
// attempt the same answer: each file is asked of it once, not once per retry, and the server
// behind it is asked nothing.
TEST(Proxy, ARefusedTunnelIsAskedOncePerFile) {
  Served s;
  const std::string target = "CONNECT 127.0.0.1:" + std::to_string(portOf(s.server.httpsUrl()));
  Tinyproxy wrongPassword({.user = "bob", .password = "s3cret"});
  Tinyproxy otherPorts({.connectPorts = {portOf(s.server.url())}});
  PropGuard trust("javax.net.ssl.trustStore", s.server.caFile().string());
  struct Case {
    const char* name;
    const Tinyproxy& proxy;
    std::optional<std::string> user, password;
    std::string answer;  // in the message
    int perFile;         // CONNECT requests of one attempt
  };
  const Case cases[] = {
      // One attempt asks twice: the proxy asks for the password, then refuses the one given.
      {"a wrong password", wrongPassword, "bob", "wr0ng-pw", "CONNECT tunnel failed, response 401",
       2},
      {"a port it does not tunnel to", otherPorts, std::nullopt, std::nullopt,
       "CONNECT tunnel failed, response 403", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyProperties props(c.proxy.port(), c.user, c.password);
    TempDir root;
    // Five requests a file are allowed, as by default.
    FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>(), {.retry = 5});
    for (const char* path : {"/org/x/1.0/x-1.0.pom", "/org/x/1.0/x-1.0.jar"}) {
      auto outcome = fetchFile(cache, s.server.httpsUrl(path));
      ASSERT_TRUE(outcome.isLeft()) << path;
      EXPECT_NE(errorOf(outcome).find(c.answer), std::string::npos) << errorOf(outcome);
    }
    const std::string log = c.proxy.log();
    int asked = 0;
    for (auto at = log.find(target); at != std::string::npos; at = log.find(target, at + 1))
      ++asked;
    EXPECT_EQ(asked, 2 * c.perFile) << log;
    EXPECT_TRUE(s.server.requests().empty());
  }
}

}  // namespace
}  // namespace quarry::cache::testing
