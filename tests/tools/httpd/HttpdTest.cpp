// The test server through its C++ library, with libcurl as the client: each served feature and
// each scripted fault does what the README says.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/httpd/Httpd.h"
#include "support/httpd/Tinyproxy.h"

extern char** environ;

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

[[maybe_unused]] const bool curlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;

struct Request {
  std::string url = {};
  bool head = false;
  std::vector<std::string> headers = {};  // "Name: value"
  std::string ca = {};                    // CA file to trust; empty: none (the system store)
  bool follow = false;
  long maxRedirects = 10;
  bool decode = false;            // ask for and decode gzip
  long lowSpeedTime = 0;          // give up after this many seconds slower than loopback (1 MB/s)
  std::string userpwd = {};       // Basic credentials
  std::string proxy = {};         // empty: none, whatever the environment says
  std::string connectTo = {};     // CURLOPT_CONNECT_TO entry
  bool pathAsIs = false;          // send ".." segments as they are
  std::string proxyUserpwd = {};  // credentials for the proxy, given when it asks
};

struct Response {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last response
  std::string finalUrl;
  long redirects = 0;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
    }
    return std::nullopt;
  }
};

size_t onBody(char* p, size_t size, size_t n, void* out) {
  static_cast<Response*>(out)->body.append(p, size * n);
  return size * n;
}

size_t onHeader(char* p, size_t size, size_t n, void* out) {
  auto* r = static_cast<Response*>(out);
  std::string line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    r->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    r->headers.emplace_back(line.substr(0, colon), v);
  }
  return size * n;
}

Response fetch(const Request& q) {
  Response r;
  CURL* c = curl_easy_init();
  curl_slist* hs = nullptr;
  for (const auto& h : q.headers) hs = curl_slist_append(hs, h.c_str());
  curl_slist* to = q.connectTo.empty() ? nullptr : curl_slist_append(nullptr, q.connectTo.c_str());
  curl_easy_setopt(c, CURLOPT_URL, q.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hs);
  curl_easy_setopt(c, CURLOPT_CONNECT_TO, to);
  curl_easy_setopt(c, CURLOPT_NOBODY, q.head ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, q.follow ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, q.maxRedirects);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_PROXY, q.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (!q.proxyUserpwd.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, q.proxyUserpwd.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 90L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (!q.ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, q.ca.c_str());
  if (q.decode) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (q.lowSpeedTime > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1000000L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, q.lowSpeedTime);
  }
  if (!q.userpwd.empty()) curl_easy_setopt(c, CURLOPT_USERPWD, q.userpwd.c_str());
  if (q.pathAsIs) curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  r.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &r.redirects);
  char* eff = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
  if (eff) r.finalUrl = eff;
  curl_slist_free_all(hs);
  curl_slist_free_all(to);
  curl_easy_cleanup(c);
  return r;
}

Response get(const std::string& url) { return fetch({.url = url}); }

// Bytes that differ from one offset to the next, so that a shifted or stitched range shows.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// True once nothing listens on the port of a base URL: the server has gone.
bool gone(const std::string& url, std::chrono::seconds within) {
  auto port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    if (refused) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// ---- serving a directory ----

TEST(HttpdServe, FilesCarryLengthValidatorsAndTypes) {
  Httpd s;
  std::string data = pattern(3000);
  fs::path file = s.put("/org/x/x-1.0.jar", data);
  fs::last_write_time(file, fs::file_time_type::clock::now() - 24h);
  s.put("/org/x/x-1.0.pom", "<project/>");

  Response r = get(s.url("/org/x/x-1.0.jar"));
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, data);
  EXPECT_EQ(r.header("Content-Length"), "3000");
  EXPECT_EQ(r.header("Content-Type"), "application/java-archive");
  EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
  ASSERT_TRUE(r.header("ETag"));
  ASSERT_TRUE(r.header("Last-Modified"));
  // The stamp is the file's own, to the second.
  time_t lm = curl_getdate(r.header("Last-Modified")->c_str(), nullptr);
  auto mtime = std::chrono::file_clock::to_sys(fs::last_write_time(file));
  EXPECT_EQ(lm, std::chrono::duration_cast<std::chrono::seconds>(mtime.time_since_epoch()).count());
  EXPECT_EQ(get(s.url("/org/x/x-1.0.pom")).header("Content-Type"), "text/xml; charset=utf-8");

  // HEAD: the same headers, no body.
  Response h = fetch({.url = s.url("/org/x/x-1.0.jar"), .head = true});
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, "");
  EXPECT_EQ(h.header("Content-Length"), "3000");
  EXPECT_EQ(h.header("ETag"), r.header("ETag"));
  EXPECT_EQ(h.header("Last-Modified"), r.header("Last-Modified"));

  // A changed file gets another ETag.
  s.put("/org/x/x-1.0.jar", data + "more");
  EXPECT_NE(get(s.url("/org/x/x-1.0.jar")).header("ETag"), r.header("ETag"));
}

TEST(HttpdServe, ConditionalRequestsAnswerNotModified) {
  Httpd s;
  s.put("/a.txt", "abc");
  Response first = get(s.url("/a.txt"));
  struct Case {
    std::string header;
    long status;
  };
  for (const Case& c : std::vector<Case>{
           {"If-None-Match: " + *first.header("ETag"), 304},
           {"If-None-Match: \"other\"", 200},
           {"If-Modified-Since: " + *first.header("Last-Modified"), 304},
           {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT", 200},
       }) {
    Response r = fetch({.url = s.url("/a.txt"), .headers = {c.header}});
    EXPECT_EQ(r.status, c.status) << c.header;
    EXPECT_EQ(r.body, c.status == 200 ? "abc" : "") << c.header;
  }
}

TEST(HttpdServe, DirectoriesAreListedWithLinks) {
  Httpd s;
  s.put("/org/x/1.0/x-1.0.jar", "j");
  s.put("/org/x/a b.txt", "t");
  s.put("/org/x/maven-metadata.xml", "<m/>");

  Response dir = get(s.url("/org/x/"));
  EXPECT_EQ(dir.status, 200);
  EXPECT_EQ(dir.header("Content-Type"), "text/html; charset=utf-8");
  for (const char* link :
       {"href=\"../\"", "href=\"1.0/\"", "href=\"a%20b.txt\"", "href=\"maven-metadata.xml\""}) {
    EXPECT_NE(dir.body.find(link), std::string::npos) << link << " in\n" << dir.body;
  }
  EXPECT_LT(dir.body.find("1.0/"), dir.body.find("maven-metadata.xml"));    // sorted by name
  EXPECT_EQ(get(s.url("/")).body.find("href=\"../\""), std::string::npos);  // no parent at the top
  EXPECT_EQ(get(s.url("/org/x/a%20b.txt")).body, "t");

  // Without the slash: a redirect to the directory, as repository servers do.
  Response bare = get(s.url("/org/x?q=1"));
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.header("Location"), "/org/x/?q=1");
}

TEST(HttpdServe, MissingAndOutsideFilesAreNotFound) {
  fs::path top = fs::temp_directory_path() / ("zarn-httpd-top-" + std::to_string(::getpid()));
  fs::create_directories(top / "root");
  std::ofstream(top / "secret.txt") << "secret";
  {
    Httpd s({.root = top / "root"});
    for (const char* path :
         {"/nothing.jar", "/../secret.txt", "/%2e%2e/secret.txt", "/a/..%2fsecret.txt"}) {
      Response r = fetch({.url = s.url(path), .pathAsIs = true});
      EXPECT_EQ(r.status, 404) << path;
      EXPECT_EQ(r.body.find("secret"), std::string::npos) << path;
    }
  }
  fs::remove_all(top);
}

TEST(HttpdServe, LargeFilesStreamIntactOverHttpAndHttps) {
  Httpd s({.https = true});
  std::string data = pattern(16 << 20);
  s.put("/big.bin", data);
  for (const std::string& url : {s.url("/big.bin"), s.httpsUrl("/big.bin")}) {
    Response r = fetch({.url = url, .ca = s.caFile()});
    ASSERT_EQ(r.code, CURLE_OK) << url;
    EXPECT_EQ(r.body.size(), data.size()) << url;
    EXPECT_TRUE(r.body == data) << url;
  }
}

TEST(HttpdServe, ProxyFormRequestsAreServedFromTheRoot) {
  Httpd s;
  s.put("/a.txt", "via proxy");
  Response r = fetch({.url = "http://repo.invalid/a.txt?x=1", .proxy = s.url()});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "via proxy");
  auto log = s.requests("/a.txt");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "http://repo.invalid/a.txt?x=1");
  EXPECT_EQ(log[0].header("Host"), "repo.invalid");
}

// ---- ranges ----

TEST(HttpdRange, RangesAndIfRange) {
  Httpd s;
  s.put("/d.bin", "0123456789");
  Response plain = get(s.url("/d.bin"));
  std::string etag = *plain.header("ETag");
  std::string lm = *plain.header("Last-Modified");
  struct Case {
    std::vector<std::string> headers;
    long status;
    std::string body;
    std::optional<std::string> contentRange;
  };
  const std::vector<Case> cases = {
      {{"Range: bytes=2-4"}, 206, "234", "bytes 2-4/10"},
      {{"Range: bytes=7-"}, 206, "789", "bytes 7-9/10"},
      {{"Range: bytes=-3"}, 206, "789", "bytes 7-9/10"},
      {{"Range: bytes=8-100"}, 206, "89", "bytes 8-9/10"},
      {{"Range: bytes=10-"}, 416, "416 Requested Range Not Satisfiable\n", "bytes */10"},
      {{"Range: bytes=0-1,4-5"}, 200, "0123456789", std::nullopt},  // several ranges: whole
      {{"Range: bytes=5-2"}, 200, "0123456789", std::nullopt},      // malformed: ignored
      {{"Range: items=1-2"}, 200, "0123456789", std::nullopt},
      {{"Range: bytes=4-", "If-Range: " + etag}, 206, "456789", "bytes 4-9/10"},
      {{"Range: bytes=4-", "If-Range: \"stale\""}, 200, "0123456789", std::nullopt},
      {{"Range: bytes=4-", "If-Range: " + lm}, 206, "456789", "bytes 4-9/10"},
      {{"Range: bytes=4-", "If-Range: Thu, 01 Jan 1970 00:00:00 GMT"},
       200,
       "0123456789",
       std::nullopt},
  };
  for (const Case& c : cases) {
    Response r = fetch({.url = s.url("/d.bin"), .headers = c.headers});
    std::string what = c.headers[0] + (c.headers.size() > 1 ? " / " + c.headers[1] : "");
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.body, c.body) << what;
    EXPECT_EQ(r.header("Content-Range"), c.contentRange) << what;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size())) << what;
  }
}

TEST(HttpdRange, RangesCanBeSwitchedOffEverywhereOrPerPath) {
  {
    Httpd s({.ranges = false});
    s.put("/d.bin", "0123456789");
    Response r = fetch({.url = s.url("/d.bin"), .headers = {"Range: bytes=2-4"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "0123456789");
    EXPECT_EQ(r.header("Accept-Ranges"), "none");
  }
  Httpd s({.rules = "/off.bin no-range\n"});
  s.put("/off.bin", "0123456789");
  s.put("/on.bin", "0123456789");
  EXPECT_EQ(fetch({.url = s.url("/off.bin"), .headers = {"Range: bytes=2-4"}}).status, 200);
  EXPECT_EQ(fetch({.url = s.url("/on.bin"), .headers = {"Range: bytes=2-4"}}).status, 206);
}

TEST(HttpdRange, WithoutValidatorsIfRangeNeverHolds) {
  Httpd s({.rules = "/v.bin no-etag no-last-modified\n"});
  s.put("/v.bin", "0123456789");
  Response r = get(s.url("/v.bin"));
  EXPECT_FALSE(r.header("ETag"));
  EXPECT_FALSE(r.header("Last-Modified"));
  EXPECT_EQ(
      fetch({.url = s.url("/v.bin"), .headers = {"Range: bytes=4-", "If-Range: \"x\""}}).status,
      200);
  EXPECT_EQ(fetch({.url = s.url("/v.bin"), .headers = {"Range: bytes=4-"}}).status, 206);
}

TEST(HttpdRange, ATruncatedTransferResumesIntoTheWholeFile) {
  std::string data = pattern(200000);
  Httpd s({.rules = "/r.bin truncate=70000 times=1\n"});
  s.put("/r.bin", data);
  Response first = get(s.url("/r.bin"));
  EXPECT_EQ(first.code, CURLE_PARTIAL_FILE);
  ASSERT_EQ(first.body.size(), 70000u);
  Response rest = fetch({.url = s.url("/r.bin"),
                         .headers = {"Range: bytes=70000-", "If-Range: " + *first.header("ETag")}});
  EXPECT_EQ(rest.status, 206);
  EXPECT_TRUE(first.body + rest.body == data);
}

// ---- scripted faults ----

TEST(HttpdFaults, StatusCodes) {
  Httpd s({.rules = "/404 status=404\n/410 status=410\n/403 status=403\n/500 status=500\n/204 "
                    "status=204\n"});
  for (long code : {404L, 410L, 403L, 500L, 204L}) {
    Response r = get(s.url("/" + std::to_string(code)));
    EXPECT_EQ(r.status, code);
    EXPECT_EQ(s.requests("/" + std::to_string(code)).at(0).status, code);
  }
}

TEST(HttpdFaults, TimesLimitsARuleThenTheNextOneApplies) {
  Httpd s({.rules = "/a.jar status=503 times=2 header=\"Retry-After: 1\"\n"
                    "/b.jar status=500 times=1\n/b.jar status=404\n"});
  s.put("/a.jar", "jar");
  s.put("/b.jar", "jar");
  std::vector<long> a, b;
  for (int i = 0; i < 3; ++i) a.push_back(get(s.url("/a.jar")).status);
  for (int i = 0; i < 3; ++i) b.push_back(get(s.url("/b.jar")).status);
  EXPECT_EQ(a, (std::vector<long>{503, 503, 200}));
  EXPECT_EQ(b, (std::vector<long>{500, 404, 404}));
  EXPECT_EQ(s.count("/a.jar"), 3);
  // New rules start their budgets over.
  s.setRules("/a.jar status=503 times=1\n");
  EXPECT_EQ(get(s.url("/a.jar")).status, 503);
  EXPECT_EQ(get(s.url("/a.jar")).status, 200);
}

TEST(HttpdFaults, BasicChallengeAndCredentials) {
  Httpd s({.rules = "/private/* auth=alice:s3cr:et realm=\"Team repo\"\n"});
  s.put("/private/a.jar", "jar");
  Response none = get(s.url("/private/a.jar"));
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.header("WWW-Authenticate"), "Basic realm=\"Team repo\"");
  EXPECT_EQ(fetch({.url = s.url("/private/a.jar"), .userpwd = "alice:wrong"}).status, 401);
  EXPECT_EQ(fetch({.url = s.url("/private/a.jar"), .userpwd = "bob:s3cr:et"}).status, 401);
  Response ok = fetch({.url = s.url("/private/a.jar"), .userpwd = "alice:s3cr:et"});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "jar");
  auto log = s.requests("/private/a.jar");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_FALSE(log[0].header("Authorization"));
  EXPECT_EQ(log[3].header("authorization"), "Basic YWxpY2U6czNjcjpldA==");
  EXPECT_EQ(log[3].status, 200);
}

// A proxy's challenge: requests in proxy form, as a client sends them to its proxy.
TEST(HttpdFaults, ProxyChallengeAndCredentials) {
  Httpd s({.rules = "/* proxy-auth=bob:s3cret realm=Proxy\n"});
  s.put("/a.jar", "jar");
  const std::string url = "http://repo.example/a.jar";
  Response none = fetch({.url = url, .proxy = s.url()});
  EXPECT_EQ(none.status, 407);
  EXPECT_EQ(none.header("Proxy-Authenticate"), "Basic realm=\"Proxy\"");
  Response wrong =
      fetch({.url = url, .headers = {"Proxy-Authorization: Basic Ym9iOndyb25n"}, .proxy = s.url()});
  EXPECT_EQ(wrong.status, 407);
  Response ok = fetch(
      {.url = url, .headers = {"Proxy-Authorization: Basic Ym9iOnMzY3JldA=="}, .proxy = s.url()});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "jar");
  EXPECT_EQ(s.requests("/a.jar").back().target, url);
}

// A head line of any length, on files and on faults alike.
TEST(HttpdFaults, LongHeadLines) {
  Httpd s({.rules = "/a.jar long-header=200000\n/b.jar long-header=5000 status=503\n"});
  s.put("/a.jar", "jar");
  // Read by a raw socket: libcurl itself refuses lines over 100 KiB.
  std::string url = s.url("/a.jar");
  auto port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string req = "GET /a.jar HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string in;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, n);
  ::close(fd);
  auto line = in.find("\r\nX-Long-Header: ");
  ASSERT_NE(line, std::string::npos) << in.substr(0, 300);
  EXPECT_EQ(in.find("\r\n", line + 2) - (line + 2), 200000u);
  EXPECT_EQ(in.substr(in.size() - 7), "\r\n\r\njar");
  Response refused = get(url);
  EXPECT_EQ(refused.code, CURLE_OUT_OF_MEMORY);
  Response fault = get(s.url("/b.jar"));
  EXPECT_EQ(fault.status, 503);
  ASSERT_TRUE(fault.header("X-Long-Header"));
  EXPECT_EQ(fault.header("X-Long-Header")->size(), 5000u - 15);
}

TEST(HttpdFaults, Redirects) {
  Httpd s({.https = true,
           .rules = "/rel/a.txt redirect=../b.txt\n"
                    "/abs/a.txt redirect={http}/b.txt code=301\n"
                    "/cross/a.txt on=http redirect={other}{path} code=307\n"
                    "/cross/a.txt on=other redirect={other}/b.txt code=308\n"
                    "/down/a.txt on=https redirect={http}{path}\n"
                    "/down/a.txt on=http redirect=/b.txt\n"});
  s.put("/b.txt", "target");
  struct Case {
    std::string url;
    long code;         // of the first answer
    std::string to;    // Location of the first answer
    std::string last;  // where the client ends up
    long hops;
  };
  const std::vector<Case> cases = {
      {s.url("/rel/a.txt"), 302, "../b.txt", s.url("/b.txt"), 1},
      {s.url("/abs/a.txt"), 301, s.url("/b.txt"), s.url("/b.txt"), 1},
      {s.url("/cross/a.txt"), 307, s.otherUrl("/cross/a.txt"), s.otherUrl("/b.txt"), 2},
      {s.httpsUrl("/down/a.txt"), 302, s.url("/down/a.txt"), s.url("/b.txt"), 2},
  };
  for (const Case& c : cases) {
    Response first = fetch({.url = c.url, .ca = s.caFile()});
    EXPECT_EQ(first.status, c.code) << c.url;
    EXPECT_EQ(first.header("Location"), c.to) << c.url;
    Response followed = fetch({.url = c.url, .ca = s.caFile(), .follow = true});
    EXPECT_EQ(followed.status, 200) << c.url;
    EXPECT_EQ(followed.body, "target") << c.url;
    EXPECT_EQ(followed.finalUrl, c.last) << c.url;
    EXPECT_EQ(followed.redirects, c.hops) << c.url;
  }
  // The log tells the listeners apart.
  auto log = s.requests("/b.txt");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].listener, "other");
  EXPECT_EQ(log[3].listener, "http");
  EXPECT_EQ(s.requests("/down/a.txt").at(0).listener, "https");
}

TEST(HttpdFaults, RedirectLoopsRunUntilTheClientStops) {
  Httpd s({.rules = "/loop redirect=/loop\n/ping redirect=/pong\n/pong redirect=/ping\n"});
  Response self = fetch({.url = s.url("/loop"), .follow = true, .maxRedirects = 5});
  EXPECT_EQ(self.code, CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(s.count("/loop"), 6);
  Response pair = fetch({.url = s.url("/ping"), .follow = true, .maxRedirects = 3});
  EXPECT_EQ(pair.code, CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(s.count("/ping") + s.count("/pong"), 4);
}

TEST(HttpdFaults, RedirectToAListenerThatIsOffIsAServerError) {
  Httpd s({.otherHost = false, .rules = "/x redirect={other}/y\n"});
  Response r = get(s.url("/x"));
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("rules line 1"), std::string::npos);
}

TEST(HttpdFaults, TruncatedBodiesWithAndWithoutLength) {
  std::string data = pattern(5000);
  Httpd s({.rules = "/with.bin truncate=1200\n/without.bin truncate=1200 no-length\n/nolen.bin "
                    "no-length\n"});
  for (const char* p : {"/with.bin", "/without.bin", "/nolen.bin"}) s.put(p, data);

  Response with = get(s.url("/with.bin"));
  EXPECT_EQ(with.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(with.header("Content-Length"), "5000");
  EXPECT_EQ(with.body, data.substr(0, 1200));

  // Without a length the end of the connection is the end of the body: the client cannot tell.
  Response without = get(s.url("/without.bin"));
  EXPECT_EQ(without.code, CURLE_OK);
  EXPECT_FALSE(without.header("Content-Length"));
  EXPECT_EQ(without.body, data.substr(0, 1200));

  Response whole = get(s.url("/nolen.bin"));
  EXPECT_EQ(whole.code, CURLE_OK);
  EXPECT_FALSE(whole.header("Content-Length"));
  EXPECT_TRUE(whole.body == data);
}

TEST(HttpdFaults, StallsHoldTheTransferWhereTheRuleSays) {
  std::string data = pattern(4000);
  Httpd s({.rules = "/body.bin stall=120 after=1000\n/head.bin stall=120\n/late.bin delay=120\n"
                    "/short.bin stall=0.2 after=10\n"});
  for (const char* p : {"/body.bin", "/head.bin", "/late.bin", "/short.bin"}) s.put(p, data);
  struct Case {
    const char* path;
    long status;        // 0: no answer at all
    std::size_t bytes;  // received before the client gave up
  };
  for (const Case& c :
       {Case{"/body.bin", 200, 1000}, Case{"/head.bin", 200, 0}, Case{"/late.bin", 0, 0}}) {
    Response r = fetch({.url = s.url(c.path), .lowSpeedTime = 1});
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT) << c.path;
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, data.substr(0, c.bytes)) << c.path;
  }
  // A stall that ends lets the rest of the body follow.
  Response shortStall = get(s.url("/short.bin"));
  EXPECT_EQ(shortStall.code, CURLE_OK);
  EXPECT_TRUE(shortStall.body == data);
}

TEST(HttpdFaults, SlowBodiesKeepTheirRate) {
  std::string data = pattern(3000);
  Httpd s({.rules = "/slow.bin rate=6000\n"});
  s.put("/slow.bin", data);
  auto start = std::chrono::steady_clock::now();
  Response r = get(s.url("/slow.bin"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.body == data);
  // 3000 bytes at 6000 a second cannot arrive in less than half a second (a lower bound only:
  // a loaded machine makes it slower, never faster).
  EXPECT_GE(took, 450ms);
}

TEST(HttpdFaults, GzipBodies) {
  std::string text(20000, 'z');
  Httpd s({.rules = "/g.txt gzip\n"});
  s.put("/g.txt", text);
  Response raw = get(s.url("/g.txt"));
  EXPECT_EQ(raw.header("Content-Encoding"), "gzip");
  ASSERT_GE(raw.body.size(), 2u);
  EXPECT_EQ(raw.body.substr(0, 2), "\x1f\x8b");
  EXPECT_LT(raw.body.size(), text.size());
  EXPECT_EQ(raw.header("Content-Length"), std::to_string(raw.body.size()));
  Response decoded = fetch({.url = s.url("/g.txt"), .decode = true});
  EXPECT_EQ(decoded.body, text);
  // Ranges address the encoded bytes, which stay the same from one request to the next.
  Response tail = fetch({.url = s.url("/g.txt"),
                         .headers = {"Range: bytes=10-", "If-Range: " + *raw.header("ETag")}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(raw.body.substr(0, 10) + tail.body, raw.body);
}

TEST(HttpdFaults, CustomHeadersOnFilesAndOnFaults) {
  Httpd s({.rules = "/a.jar header=\"X-Checksum-SHA1: 0123abcd\" header=\"X-Checksum-MD5: ff\"\n"
                    "/gone.jar status=410 header=\"X-Reason: removed\"\n"});
  s.put("/a.jar", "jar");
  Response a = get(s.url("/a.jar"));
  EXPECT_EQ(a.body, "jar");
  EXPECT_EQ(a.header("X-Checksum-SHA1"), "0123abcd");
  EXPECT_EQ(a.header("X-Checksum-MD5"), "ff");
  Response gone = get(s.url("/gone.jar"));
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(gone.header("X-Reason"), "removed");
}

TEST(HttpdFaults, MethodAndListenerFilters) {
  Httpd s({.https = true, .rules = "/a.jar method=HEAD status=405\n/b.jar on=https status=404\n"});
  s.put("/a.jar", "a");
  s.put("/b.jar", "b");
  EXPECT_EQ(fetch({.url = s.url("/a.jar"), .head = true}).status, 405);
  EXPECT_EQ(get(s.url("/a.jar")).status, 200);
  EXPECT_EQ(fetch({.url = s.httpsUrl("/b.jar"), .ca = s.caFile()}).status, 404);
  EXPECT_EQ(get(s.url("/b.jar")).status, 200);
  EXPECT_EQ(get(s.otherUrl("/b.jar")).status, 200);
}

TEST(HttpdFaults, BadRulesAreRefusedWithTheirLine) {
  Httpd s({.rules = "/ok status=404\n"});
  for (const char* bad :
       {"/a frobnicate=1", "/a status=abc", "/a status=99", "/a status=404 redirect=/b",
        "/a header=NoColon", "/a realm=x", "/a code=301", "/a after=5", "/a on=ftp",
        "/a header=\"unterminated", "a.jar status=404", "/a times=0", "/a stall=-1",
        "/a proxy-auth=nocolon", "/a long-header=3"}) {
    try {
      s.setRules(std::string("# first\n") + bad + "\n");
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const HttpdError& e) {
      EXPECT_NE(std::string(e.what()).find("rules line 2"), std::string::npos)
          << bad << ": " << e.what();
    }
  }
  EXPECT_EQ(s.rules(), "/ok status=404\n");  // the rules in force stay
  EXPECT_EQ(get(s.url("/ok")).status, 404);
  EXPECT_THROW(Httpd({.rules = "/a status=abc\n"}), HttpdError);
}

TEST(HttpdFaults, TheReadmeExamplesAreValidRules) {
  std::ifstream in(std::string(ZARN_TEST_SOURCE_DIR) + "/README.md");
  std::string readme((std::istreambuf_iterator<char>(in)), {});
  auto section = readme.find("### One example per fault");
  ASSERT_NE(section, std::string::npos);
  auto start = readme.find("```\n", section) + 4;
  std::string examples = readme.substr(start, readme.find("```", start) - start);
  ASSERT_NE(examples.find("status=503 times=2"), std::string::npos);
  Httpd s({.https = true});
  EXPECT_NO_THROW(s.setRules(examples));
  EXPECT_EQ(get(s.url("/a/gone.jar")).status, 410);
}

// ---- counters and the request log ----

TEST(HttpdLog, CountsAndLogWhatClientsSent) {
  Httpd s;
  s.put("/a.txt", "0123456789");
  fetch({.url = s.url("/a.txt?x=1"), .headers = {"Range: bytes=1-"}, .userpwd = "u:p"});
  fetch({.url = s.url("/a.txt"), .head = true});
  get(s.url("/missing"));
  EXPECT_EQ(s.count("/a.txt"), 2);
  EXPECT_EQ(s.count("/missing"), 1);
  EXPECT_EQ(s.count("/never"), 0);
  EXPECT_EQ(s.total(), 3);  // control calls are not counted
  EXPECT_EQ(s.counts(), (std::map<std::string, int>{{"/a.txt", 2}, {"/missing", 1}}));

  auto log = s.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/a.txt?x=1");
  EXPECT_EQ(log[0].path, "/a.txt");
  EXPECT_EQ(log[0].listener, "http");
  EXPECT_EQ(log[0].header("Range"), "bytes=1-");
  EXPECT_EQ(log[0].header("Authorization"), "Basic dTpw");
  EXPECT_EQ(log[0].status, 206);
  EXPECT_EQ(log[1].method, "HEAD");
  EXPECT_EQ(log[2].status, 404);

  s.reset();
  EXPECT_EQ(s.total(), 0);
  EXPECT_TRUE(s.requests().empty());
}

TEST(HttpdLog, ClientsOfAnotherProcessSeeTheSameServer) {
  Httpd s;
  s.put("/a.txt", "a");
  HttpdClient other(s.url("/ignored/path"));
  EXPECT_EQ(other.controlUrl(), s.url());
  EXPECT_FALSE(other.waitFor("/a.txt", 1, 50ms));
  get(s.url("/a.txt"));
  EXPECT_TRUE(other.waitFor("/a.txt", 1, 10s));
  other.setRules("/a.txt status=404\n");
  EXPECT_EQ(get(s.url("/a.txt")).status, 404);
  EXPECT_EQ(s.rules(), "/a.txt status=404\n");

  EXPECT_TRUE(other.waitForTotal(2, 10s));
  // Paths travel to the wait call as they were sent, whatever characters they hold.
  get(s.url("/odd%20&=+.txt"));
  EXPECT_TRUE(other.waitFor("/odd%20&=+.txt", 1, 10s));

  // A forked child shares the server; its copy of the owner, unwinding there, neither stops
  // the server nor removes its folders.
  pid_t child = ::fork();
  if (child == 0) {
    HttpdClient inChild(s.url());
    bool seen = inChild.count("/a.txt") == 2;
    s.~Httpd();
    ::_exit(seen ? 0 : 1);
  }
  int st = 0;
  ::waitpid(child, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(get(s.url("/a.txt")).status, 404);
  EXPECT_TRUE(fs::exists(s.root() / "a.txt"));
  EXPECT_THROW(HttpdClient("https://127.0.0.1:1"), HttpdError);
}

// ---- https ----

TEST(HttpdTls, TheThrowAwayCaSignsEveryLoopbackName) {
  Httpd s({.https = true});
  s.put("/a.txt", "secure");
  std::string port = s.httpsUrl().substr(s.httpsUrl().rfind(':') + 1);
  for (const std::string& url :
       {s.httpsUrl("/a.txt"), "https://localhost:" + port + "/a.txt", s.otherHttpsUrl("/a.txt")}) {
    Response r = fetch({.url = url, .ca = s.caFile()});
    EXPECT_EQ(r.code, CURLE_OK) << url << ": " << curl_easy_strerror(r.code);
    EXPECT_EQ(r.body, "secure") << url;
  }
  // Not trusted without the CA, nor under another name.
  EXPECT_EQ(fetch({.url = s.httpsUrl("/a.txt")}).code, CURLE_PEER_FAILED_VERIFICATION);
  Response wrongName = fetch({.url = "https://wrong.invalid:" + port + "/a.txt",
                              .ca = s.caFile(),
                              .connectTo = "wrong.invalid:" + port + ":127.0.0.1:" + port});
  EXPECT_EQ(wrongName.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(s.requests("/a.txt").at(0).listener, "https");
}

TEST(HttpdTls, AHandshakeThatNeverStartsHoldsUpNobody) {
  Httpd s({.https = true});
  s.put("/a.txt", "ok");
  // A client that connects and says nothing must not keep others from being served.
  std::string port = s.httpsUrl().substr(s.httpsUrl().rfind(':') + 1);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(fetch({.url = s.httpsUrl("/a.txt"), .ca = s.caFile()}).body, "ok");
  ::close(fd);
}

// ---- a real proxy in front ----

TEST(HttpdProxy, TinyproxyForwardsTunnelsAndAsksForItsCredentials) {
  Httpd s({.https = true});
  s.put("/a.txt", "through");
  const std::string port = s.httpsUrl().substr(s.httpsUrl().rfind(':') + 1);
  Tinyproxy open({.connectPorts = {std::stoi(port)}});
  Response plain = fetch({.url = s.url("/a.txt"), .proxy = open.url()});
  EXPECT_EQ(plain.body, "through");
  auto via = s.requests("/a.txt").back().header("Via");
  ASSERT_TRUE(via);
  EXPECT_NE(via->find("tinyproxy"), std::string::npos) << *via;
  Response tunnel = fetch({.url = s.httpsUrl("/a.txt"), .ca = s.caFile(), .proxy = open.url()});
  EXPECT_EQ(tunnel.code, CURLE_OK) << curl_easy_strerror(tunnel.code);
  EXPECT_EQ(tunnel.body, "through");
  EXPECT_FALSE(s.requests("/a.txt").back().header("Via"));
  EXPECT_NE(open.log().find("CONNECT 127.0.0.1:" + port), std::string::npos) << open.log();
  // Only the ports it was given.
  EXPECT_NE(fetch({.url = s.otherHttpsUrl("/a.txt"), .ca = s.caFile(), .proxy = open.url()}).code,
            CURLE_OK);

  Tinyproxy guarded({.user = "bob", .password = "s3cret"});
  EXPECT_EQ(fetch({.url = s.url("/a.txt"), .proxy = guarded.url()}).status, 407);
  EXPECT_EQ(
      fetch({.url = s.url("/a.txt"), .proxy = guarded.url(), .proxyUserpwd = "bob:wrong"}).status,
      401);
  Response ok =
      fetch({.url = s.url("/a.txt"), .proxy = guarded.url(), .proxyUserpwd = "bob:s3cret"});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "through");
  Response tunnelled = fetch({.url = s.httpsUrl("/a.txt"),
                              .ca = s.caFile(),
                              .proxy = guarded.url(),
                              .proxyUserpwd = "bob:s3cret"});
  EXPECT_EQ(tunnelled.body, "through");
}

// ---- life cycle ----

TEST(HttpdLife, KilledMidTransferThenRestartedOnTheSamePorts) {
  std::string data = pattern(300000);
  Httpd s({.https = true, .rules = "/r.bin stall=120 after=100000\n"});
  s.put("/r.bin", data);
  std::string url = s.url("/r.bin"), https = s.httpsUrl("/r.bin"), ca = s.caFile();
  Response broken;
  std::thread client([&] { broken = get(url); });
  ASSERT_TRUE(s.waitFor("/r.bin", 1));
  s.kill();
  client.join();
  EXPECT_NE(broken.code, CURLE_OK);
  EXPECT_LE(broken.body.size(), 100000u);

  s.restart();
  EXPECT_EQ(s.url("/r.bin"), url);
  EXPECT_EQ(s.httpsUrl("/r.bin"), https);
  EXPECT_EQ(s.count("/r.bin"), 0);
  s.setRules("");
  EXPECT_TRUE(get(url).body == data);
  EXPECT_TRUE(fetch({.url = https, .ca = ca}).body == data);  // the same CA still holds
}

TEST(HttpdLife, StopEndsTheServer) {
  Httpd s;
  std::string url = s.url();
  s.stop();
  EXPECT_FALSE(s.running());
  EXPECT_TRUE(gone(url, 10s));
  s.stop();  // twice is fine
}

TEST(HttpdLife, AServerEndsWithTheProcessThatStartedIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    Httpd s;
    std::string msg = s.url() + "\n" + s.root().parent_path().string() + "\n";
    if (::write(fds[1], msg.data(), msg.size()) < 0) ::_exit(2);
    ::raise(SIGKILL);  // a crash: no destructor runs
  }
  ::close(fds[1]);
  std::string url, work;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') url += c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') work += c;
  ::close(fds[0]);
  int st = 0;
  ::waitpid(child, &st, 0);
  ASSERT_TRUE(WIFSIGNALED(st));
  ASSERT_FALSE(url.empty());
  EXPECT_TRUE(gone(url, 30s)) << "the server of a killed test still listens at " << url;
  if (work.find("zarn-httpd-") != std::string::npos) fs::remove_all(work);  // left by the crash
}

TEST(HttpdLife, StartedByAScriptItReportsThroughAFileAndStopsOnRequest) {
  fs::path dir = fs::temp_directory_path() / ("zarn-httpd-script-" + std::to_string(::getpid()));
  fs::create_directories(dir / "root");
  std::ofstream(dir / "root" / "a.txt") << "from a script";
  fs::path ready = dir / "ready.json";
  std::string script = std::string(ZARN_SOURCE_DIR) + "/tests/tools/httpd/httpd.py";
  std::vector<std::string> args = {
      "python3",      script,         "--root",        (dir / "root").string(),
      "--ready-file", ready.string(), "--ignore-stdin"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);  // at once at end of file
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawnp(&pid, "python3", &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  for (int i = 0; i < 3000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(20ms);
  std::ifstream in(ready);
  std::string info((std::istreambuf_iterator<char>(in)), {});
  auto at = info.find("\"http\": \"");
  ASSERT_NE(at, std::string::npos) << info;
  std::string url = info.substr(at + 9, info.find('"', at + 9) - at - 9);
  EXPECT_EQ(get(url + "/a.txt").body, "from a script");
  HttpdClient(url).setRules("/a.txt status=410\n");
  EXPECT_EQ(get(url + "/a.txt").status, 410);

  std::string stopUrl = url + "/_httpd/stop";
  EXPECT_EQ(get(stopUrl).status, 405);  // only POST stops it
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, stopUrl.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  EXPECT_EQ(curl_easy_perform(c), CURLE_OK);
  curl_easy_cleanup(c);
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  fs::remove_all(dir);
}

// ---- load ----

TEST(HttpdLoad, ManyConcurrentClients) {
  Httpd s;
  constexpr int kThreads = 48, kFiles = 20;
  for (int i = 0; i < kFiles; ++i) s.put("/f/" + std::to_string(i), pattern(2000 + i));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      CURL* c = curl_easy_init();  // one handle per thread: its connection is kept alive
      Response r;
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
      curl_easy_setopt(c, CURLOPT_PROXY, "");
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(c, CURLOPT_TIMEOUT, 90L);
      for (int i = 0; i < kFiles; ++i) {
        r.body.clear();
        std::string url = s.url("/f/" + std::to_string(i));
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        if (curl_easy_perform(c) == CURLE_OK && r.body == pattern(2000 + i)) ++good;
      }
      curl_easy_cleanup(c);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, kThreads * kFiles);
  EXPECT_EQ(s.total(), kThreads * kFiles);
  EXPECT_EQ(s.count("/f/0"), kThreads);
}

}  // namespace
}  // namespace zarn::testing
