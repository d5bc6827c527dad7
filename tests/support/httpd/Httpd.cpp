/*
 * Runs a Python HTTP server as a child process for the tests and steers it over HTTP. Starting the
 * server builds its command line, spawns it with pipes on standard input and output, and reads one
 * line of JSON from it that gives the address of each listener; the client half is then aimed at
 * the plain http one. From there each control call opens a connection of its own to a path under
 * /_httpd/, to set rules, read counts and logged requests, or wait for requests to arrive. The
 * server's life hangs on the write end of its standard input, which stop() closes to end it.
 * Failures come out as HttpdError.
 */
#include "support/httpd/Httpd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "lib/base/Utf.h"
#include "lib/json/Value.h"
#include "support/WaitOrKill.h"

extern char** environ;

namespace zarn::testing {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Percent-encodes a query value: all but the unreserved characters and "/".
std::string queryValue(std::string_view s) {
  // The unsigned char in the loop below matters: a byte of 0x80 or more held in a signed char
  // would give a negative index here. A space, 0x20, becomes "%20".
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Splits the time into the seconds and microseconds the socket option takes: 1500 ms gives tv_sec
// 1 and tv_usec 500000.
void setTimeout(int fd, int option, milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// The first line the server writes: its addresses as JSON. Empty when the server ended or
// the deadline passed first.
std::string readLine(int fd, Clock::time_point deadline) {
  std::string line;
  char c;
  // The time left is worked out anew in each round, so bytes that trickle in cannot stretch the
  // deadline. Polling before each one-byte read keeps the read from blocking past it.
  while (true) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    if (c == '\n') return line;
    line += c;
  }
}

HttpdRequest toRequest(const tarvo::Value& v) {
  HttpdRequest r;
  r.listener = std::string(v["listener"].str());
  r.method = std::string(v["method"].str());
  r.target = std::string(v["target"].str());
  r.path = std::string(v["path"].str());
  // Each header is a two-element array of name and value, kept in a list so that order and
  // repeated names survive.
  for (const tarvo::Value& h : v["headers"].arr()) {
    r.headers.emplace_back(std::string(h.arr()[0].str()), std::string(h.arr()[1].str()));
  }
  r.status = static_cast<int>(v["status"].num());
  return r;
}

}  // namespace

// Compares names without regard to ASCII case and returns the first match; later headers of the
// same name are seen only by going through the list itself.
std::optional<std::string> HttpdRequest::header(std::string_view name) const {
  std::string want = base::asciiLower(name);
  for (const auto& [k, v] : headers) {
    if (base::asciiLower(k) == want) return v;
  }
  return std::nullopt;
}

// ---- HttpdClient ----

HttpdClient::HttpdClient(std::string_view url) { aim(url); }

void HttpdClient::aim(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.substr(0, scheme.size()) != scheme) {
    throw HttpdError("the test server is controlled through its http:// listener, not " +
                     std::string(url));
  }
  std::string_view rest = url.substr(scheme.size());
  rest = rest.substr(0, rest.find('/'));
  auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) throw HttpdError("no port in " + std::string(url));
  host_ = std::string(rest.substr(0, colon));
  port_ = std::atoi(std::string(rest.substr(colon + 1)).c_str());
  base_ = "http://" + std::string(rest);
}

// Sends one request on a fresh connection and reads until the server closes it. The timeout bounds
// each blocking socket call, not the whole exchange. Any status is returned as it is; only a
// failed exchange or an answer that is not HTTP/1.1 throws.
HttpdClient::Reply HttpdClient::call(std::string_view method, const std::string& target,
                                     std::string_view body, milliseconds timeout) const {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  // The host must be a numeric IPv4 address; no name is looked up, so "localhost" is refused here.
  if (::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1)
    throw HttpdError("not an IPv4 address: " + host_);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw HttpdError(std::string("socket: ") + std::strerror(errno));
  setTimeout(fd, SO_RCVTIMEO, timeout);
  setTimeout(fd, SO_SNDTIMEO, timeout);
  auto fail = [&](const std::string& what) {
    // Saved before the close, which may overwrite errno. The lambda closes the socket, so its
    // result has to be thrown at once and the descriptor not used again.
    int e = errno;
    ::close(fd);
    return HttpdError("test server control " + std::string(method) + " " + target + " at " + base_ +
                      ": " + what + (e ? std::string(": ") + std::strerror(e) : ""));
  };
  errno = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw fail("cannot connect");
  std::string req = std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + host_ + ":" +
                    std::to_string(port_) +
                    "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + std::string(body);
  for (std::size_t off = 0; off < req.size();) {
    // A send may take only part of the request, so the loop goes on from the offset. MSG_NOSIGNAL
    // turns a connection closed by the server into an error return; otherwise SIGPIPE would end
    // the test process.
    ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw fail("cannot send");
    off += static_cast<std::size_t>(n);
  }
  // The server closes the connection after its answer (Connection: close).
  std::string in;
  char buf[16384];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fail("no answer");
    if (n == 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  errno = 0;
  auto end = in.find("\r\n\r\n");
  if (in.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) {
    throw HttpdError("test server control " + target + ": not an HTTP answer");
  }
  Reply r;
  // The status starts right after the nine characters of "HTTP/1.1 ", and atoi stops at the blank
  // behind it: "HTTP/1.1 204 No Content" gives 204.
  r.status = std::atoi(in.c_str() + 9);
  r.body = in.substr(end + 4);
  return r;
}

// For calls with one acceptable status: any other throws, with the answer's body in the message so
// that the server's own explanation reaches the test log.
HttpdClient::Reply HttpdClient::expect(std::string_view method, const std::string& target,
                                       int status, std::string_view body) const {
  Reply r = call(method, target, body);
  if (r.status != status) {
    throw HttpdError("test server control " + std::string(method) + " " + target + ": status " +
                     std::to_string(r.status) + ": " + r.body);
  }
  return r;
}

void HttpdClient::setRules(std::string_view rules) const {
  expect("PUT", "/_httpd/rules", 204, rules);
}

std::string HttpdClient::rules() const { return expect("GET", "/_httpd/rules", 200).body; }

void HttpdClient::reset() const { expect("POST", "/_httpd/reset", 204); }

int HttpdClient::count(std::string_view path) const {
  auto all = counts();
  auto it = all.find(std::string(path));
  // A path missing from the server's counts is reported as 0, not as an error.
  return it == all.end() ? 0 : it->second;
}

int HttpdClient::total() const {
  tarvo::Value v = tarvo::parse(expect("GET", "/_httpd/counts", 200).body);
  return static_cast<int>(v["total"].num());
}

std::map<std::string, int> HttpdClient::counts() const {
  tarvo::Value v = tarvo::parse(expect("GET", "/_httpd/counts", 200).body);
  std::map<std::string, int> out;
  for (const tarvo::Entry& e : v["paths"].obj())
    out[e.first.str()] = static_cast<int>(e.second.num());
  return out;
}

std::vector<HttpdRequest> HttpdClient::requests() const {
  tarvo::Value v = tarvo::parse(expect("GET", "/_httpd/log", 200).body);
  std::vector<HttpdRequest> out;
  for (const tarvo::Value& e : v.arr()) out.push_back(toRequest(e));
  return out;
}

std::vector<HttpdRequest> HttpdClient::requests(std::string_view path) const {
  std::vector<HttpdRequest> out;
  for (HttpdRequest& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

// The query must be empty or end in "&", as the timeout is appended straight to it. True means the
// server answered 200, false that it answered 504; any other status throws.
bool HttpdClient::wait(const std::string& query, milliseconds timeout) const {
  // Seconds with three decimals, written by hand: the C++ number forms follow the locale.
  auto ms = std::max<long long>(0, timeout.count());
  // Adding 1000 and dropping the first digit keeps the leading zeros: for 2050 ms, 1050 becomes
  // "050" and the whole "2.050".
  std::string frac = std::to_string(1000 + ms % 1000).substr(1);
  std::string seconds = std::to_string(ms / 1000) + "." + frac;
  // The socket waits 30 seconds longer than the server is asked to, so that a wait that runs out
  // comes back as a 504 and not as a receive error.
  Reply r = call("GET", "/_httpd/wait?" + query + "timeout=" + seconds, {},
                 timeout + std::chrono::seconds(30));
  if (r.status != 200 && r.status != 504)
    throw HttpdError("test server control wait: status " + std::to_string(r.status));
  return r.status == 200;
}

bool HttpdClient::waitFor(std::string_view path, int n, milliseconds timeout) const {
  return wait("path=" + queryValue(path) + "&count=" + std::to_string(n) + "&", timeout);
}

bool HttpdClient::waitForTotal(int n, milliseconds timeout) const {
  return wait("count=" + std::to_string(n) + "&", timeout);
}

// ---- Httpd ----

Httpd::Httpd(HttpdOptions options) : options_(std::move(options)) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zarn-httpd-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw HttpdError(std::string("mkdtemp: ") + std::strerror(errno));
  work_ = tmpl;
  root_ = options_.root;
  if (root_.empty()) {
    root_ = work_ / "root";
    std::filesystem::create_directory(root_);
  }
  // A constructor that throws gets no destructor call, so the work folder has to be removed here.
  try {
    start(false);
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
    throw;
  }
}

Httpd::~Httpd() {
  if (owner_ != ::getpid()) return;  // a forked copy: the server belongs to the parent
  // The server is ended before its work folder goes, since it may still be using files in there. A
  // root given in the options lies outside that removal unless the caller put it there.
  stop();
  std::error_code ec;
  std::filesystem::remove_all(work_, ec);
}

void Httpd::start(bool samePorts) {
  std::vector<std::string> args = {ZARN_HTTPD_PYTHON, "-I", ZARN_HTTPD_SCRIPT, "--root",
                                   root_.string()};
  if (options_.https) {
    args.insert(args.end(), {"--https", "--tls-dir", (work_ / "tls").string()});
  }
  if (!options_.otherHost) args.insert(args.end(), {"--other-host", ""});
  if (!options_.ranges) args.push_back("--no-range");
  if (!options_.rules.empty()) {
    std::filesystem::path rulesFile = work_ / "rules.txt";
    std::ofstream(rulesFile, std::ios::binary | std::ios::trunc) << options_.rules;
    args.insert(args.end(), {"--rules", rulesFile.string()});
  }
  if (samePorts) {
    // Uses the addresses of the previous start, which stay in urls_ until a new server has
    // answered. An entry "http" ending in ":8080" becomes "--http-port 8080".
    for (const auto& [name, url] : urls_) {
      args.push_back("--" + name + "-port");
      args.push_back(url.substr(url.rfind(':') + 1));
    }
  }

  // Both pipes close on exec in every other child this process starts, so that the server
  // sees end of file on its standard input exactly when this process lets go or dies.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw HttpdError(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw HttpdError(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 do not carry close-on-exec, so the server keeps descriptors 0 and 1
  // while the original pipe ends close in it. Standard error is inherited.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change or go away before the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  // The server has its own copies by now. Were out[1] left open here, readLine would see no end of
  // file when the server dies early and would sit out its full deadline.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw HttpdError(std::string("cannot start ") + ZARN_HTTPD_PYTHON + ": " + std::strerror(rc));
  }
  // Set before the address line is read, because kill() below needs the pid and the pipe to clean
  // up a server that did not come up.
  pid_ = pid;
  owner_ = ::getpid();
  stdinFd_ = in[1];
  // Python's start and the certificate take well under a second; a loaded machine gets room.
  std::string line = readLine(out[0], Clock::now() + std::chrono::seconds(60));
  ::close(out[0]);
  tarvo::Value info;
  try {
    if (!line.empty()) info = tarvo::parse(line);
  } catch (const std::exception&) {
    line.clear();
  }
  if (line.empty() || !info.isObj()) {
    kill();
    throw HttpdError(
        "the test HTTP server did not start (its reason, if any, is on standard error)");
  }
  urls_.clear();
  for (const tarvo::Entry& e : info.obj()) {
    std::string name = e.first.str();
    // The certificate's path is kept apart from the listeners; in urls_ it would be turned into a
    // port argument on restart.
    if (name == "ca") {
      ca_ = std::string(e.second.str());
    } else if (e.second.isStr()) {
      urls_[name] = std::string(e.second.str());
    }
  }
  aim(urls_.at("http"));
}

void Httpd::reap(milliseconds grace) {
  if (pid_ <= 0) return;
  waitOrKill(pid_, grace);  // none also when someone else reaped it
  // Clearing the pid makes later stop() and kill() calls do nothing, so a number the system has
  // since given to another process is not signalled.
  pid_ = -1;
}

void Httpd::stop() {
  if (pid_ <= 0) return;
  closeFd(stdinFd_);  // end of file: the server ends
  reap(std::chrono::seconds(10));
}

void Httpd::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  closeFd(stdinFd_);
  reap(std::chrono::seconds(10));
}

// Keeps the ports, so URLs handed out earlier stay valid, and the root folder with its files. The
// new server is given the rules from the options, not those set later through setRules.
void Httpd::restart() {
  stop();
  start(true);
}

std::string Httpd::listenerUrl(const std::string& listener, std::string_view path) const {
  auto it = urls_.find(listener);
  if (it == urls_.end())
    throw HttpdError("the test server has no " + listener + " listener (see HttpdOptions)");
  std::string out = it->second;
  // An empty path gives the bare address, and "a.txt" gets the slash it lacks.
  if (!path.empty() && path.front() != '/') out += '/';
  out += path;
  return out;
}

std::string Httpd::url(std::string_view path) const { return listenerUrl("http", path); }
std::string Httpd::httpsUrl(std::string_view path) const { return listenerUrl("https", path); }
std::string Httpd::otherUrl(std::string_view path) const { return listenerUrl("other", path); }
std::string Httpd::otherHttpsUrl(std::string_view path) const {
  return listenerUrl("other-https", path);
}

const std::filesystem::path& Httpd::caFile() const {
  if (ca_.empty()) throw HttpdError("the test server has no https listener (HttpdOptions::https)");
  return ca_;
}

std::filesystem::path Httpd::put(std::string_view path, std::string_view content) const {
  std::string_view rel = path;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  // The leading slashes had to go first: joining an absolute path would replace root_ and write
  // outside it.
  std::filesystem::path file = root_ / std::filesystem::path(std::string(rel));
  std::filesystem::create_directories(file.parent_path());
  std::ofstream outFile(file, std::ios::binary | std::ios::trunc);
  outFile.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Written data may sit in the stream's buffer, so a full disk can show only at the flush. A file
  // that could not be opened fails here as well.
  if (!outFile.flush()) throw HttpdError("cannot write " + file.string());
  return file;
}

}  // namespace zarn::testing
