#pragma once
// The HTTP(S) test server from a GoogleTest test: starts tests/tools/httpd/httpd.py on
// loopback addresses with ports it picks itself, and talks to its control endpoints (rules,
// counters, request log). The rules format and the endpoints are described in
// tests/tools/httpd/README.md.
//
//   zarn::testing::Httpd server({.https = true, .rules = "/a.jar status=503 times=2\n"});
//   server.put("/a.jar", "bytes");
//   fetch(server.url("/a.jar"));              // http://127.0.0.1:<port>/a.jar
//   EXPECT_EQ(server.count("/a.jar"), 3);
//
// The server is a child process that ends with this object, and on its own when the test
// process dies (it watches the pipe on its standard input). Control calls are plain HTTP
// requests to the server's own listener, so `HttpdClient` works the same from any process
// that knows the URL.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::testing {

// The port of a base URL such as url() gives ("http://127.0.0.1:<port>").
inline int portOf(std::string_view url) {
  return std::stoi(std::string(url.substr(url.rfind(':') + 1)));
}

// A server that cannot start, a control call that fails, or rules that the server refuses
// (the message then holds the server's reason, with the rules line).
class HttpdError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpdOptions {
  // The directory served. Empty: a fresh empty directory, removed with the server.
  std::filesystem::path root = {};
  // Also listen for HTTPS, with a certificate for 127.0.0.1, 127.0.0.2 and localhost signed
  // by a throw-away CA (`Httpd::caFile`).
  bool https = false;
  // A second listener (two with https) on 127.0.0.2, for cross-host redirects.
  bool otherHost = true;
  // False: Range headers are ignored on every path (rules can do it per path: no-range).
  bool ranges = true;
  // The rules to start with, and to start again with on `restart`.
  std::string rules = {};
};

// One request as the server received it.
struct HttpdRequest {
  std::string listener;  // "http", "https", "other" or "other-https"
  std::string method;
  std::string target;  // as on the request line, query included
  std::string path;    // without query (and without scheme and host for a proxy request)
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  int status = 0;  // the answer's status; 0 while the server has not decided it yet

  // The first header of that name (names compare without case).
  std::optional<std::string> header(std::string_view name) const;
};

// The control endpoints of a running server, given the base URL of its plain HTTP listener
// ("http://127.0.0.1:41234", a path after it is ignored). Copyable; every call is a request
// of its own, so calls may come from several threads at once.
class HttpdClient {
 public:
  explicit HttpdClient(std::string_view url);

  // Replaces the rules (and starts their `times` budgets over); counters and log stay.
  void setRules(std::string_view rules) const;
  std::string rules() const;
  // Clears the counters and the request log.
  void reset() const;

  // Requests received for a path (without query), control requests not included.
  int count(std::string_view path) const;
  int total() const;
  std::map<std::string, int> counts() const;
  // The request log, oldest first; with a path, the requests for that path only.
  std::vector<HttpdRequest> requests() const;
  std::vector<HttpdRequest> requests(std::string_view path) const;

  // Waits on the server until `count(path)` (or `total()`) reaches n: true when it did,
  // false after the time-out. For tests that must act while a transfer runs.
  bool waitFor(std::string_view path, int n,
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  bool waitForTotal(int n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

  // The base URL control calls go to.
  const std::string& controlUrl() const { return base_; }

 protected:
  HttpdClient() = default;
  void aim(std::string_view url);

 private:
  struct Reply {
    int status = 0;
    std::string body;
  };
  Reply call(std::string_view method, const std::string& target, std::string_view body = {},
             std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  Reply expect(std::string_view method, const std::string& target, int status,
               std::string_view body = {}) const;
  bool wait(const std::string& query, std::chrono::milliseconds timeout) const;

  std::string base_;
  std::string host_;
  int port_ = 0;
};

// A running server owned by this object (see the file comment). Not copyable or movable;
// start, stop and restart from one thread, control calls from any.
class Httpd : public HttpdClient {
 public:
  explicit Httpd(HttpdOptions options = {});
  ~Httpd();
  Httpd(const Httpd&) = delete;
  Httpd& operator=(const Httpd&) = delete;

  // Base URL of a listener followed by path ("/a/b.jar"; a missing leading "/" is added).
  std::string url(std::string_view path = "") const;            // http://127.0.0.1:<port>
  std::string httpsUrl(std::string_view path = "") const;       // https://127.0.0.1:<port>
  std::string otherUrl(std::string_view path = "") const;       // http://127.0.0.2:<port>
  std::string otherHttpsUrl(std::string_view path = "") const;  // https://127.0.0.2:<port>
  // The CA certificate (PEM) that signed the server's certificate; https only.
  const std::filesystem::path& caFile() const;
  const std::filesystem::path& root() const { return root_; }

  // Writes a file under the root at a URL path (parent folders made) and returns its path.
  std::filesystem::path put(std::string_view path, std::string_view content) const;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // Ends the server and waits for it. Safe to call twice.
  void stop();
  // Ends the server at once with SIGKILL, like a crash: connections break mid-transfer.
  void kill();
  // Starts the server again (stopping it first if it runs) on the same ports with the same
  // certificate and the options' rules; counters and log start from zero.
  void restart();

 private:
  void start(bool samePorts);
  void reap(std::chrono::milliseconds grace);
  std::string listenerUrl(const std::string& listener, std::string_view path) const;

  HttpdOptions options_;
  std::filesystem::path work_;  // owned temporary folder: certificate, default root
  std::filesystem::path root_;
  std::filesystem::path ca_;
  std::map<std::string, std::string> urls_;  // listener name -> base URL
  pid_t pid_ = -1;
  pid_t owner_ = -1;  // the process that started the server (a forked child leaves it alone)
  int stdinFd_ = -1;
};

}  // namespace zarn::testing
