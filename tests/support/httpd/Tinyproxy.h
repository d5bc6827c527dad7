#pragma once
// A real HTTP proxy for the tests: Debian's tinyproxy, started in the foreground on a loopback
// port with a configuration written for the test, stopped with this object. It forwards plain
// requests (adding a "Via" header that names it) and tunnels HTTPS with CONNECT; with a user
// it asks for Basic credentials, answering a request without them with 407 and one with wrong
// ones with 401.
//
//   zarn::testing::Tinyproxy proxy({.user = "alice", .password = "secret"});
//   // http.proxyHost=127.0.0.1, http.proxyPort=proxy.port(), ...
//   EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:"), std::string::npos);
//
// The proxy ends with this object, and on its own when the thread that started it ends (the
// process is its parent's death signal's).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarn::testing {

struct TinyproxyOptions {
  // With a user, only requests with these Basic credentials are served.
  std::optional<std::string> user = {};
  std::string password = {};
  // The ports CONNECT may reach; empty: any port.
  std::vector<int> connectPorts = {};
};

class Tinyproxy {
 public:
  // Throws HttpdError when tinyproxy cannot be started (not installed: scripts/install-deps).
  explicit Tinyproxy(TinyproxyOptions options = {});
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // What the proxy logged so far: a line per connection and request it received.
  std::string log() const;
  pid_t pid() const { return pid_; }

 private:
  bool start(const TinyproxyOptions& options);
  void stop();

  std::filesystem::path work_;
  int port_ = 0;
  pid_t pid_ = -1;
  pid_t owner_ = -1;
};

}  // namespace zarn::testing
