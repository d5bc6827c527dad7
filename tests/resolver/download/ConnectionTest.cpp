// Connections against the test server: request headers, redirections and which credentials
// follow them, Basic challenges, byte ranges, protocol handlers, proxies, TLS trust and
// time-outs.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "DownloadSupport.h"
#include "lib/base/SystemProperties.h"
#include "resolver/download/CacheUrl.h"
#include "resolver/download/ConnectionBuilder.h"
#include "resolver/download/Errors.h"
#include "resolver/download/HttpConnection.h"
#include "resolver/download/UriResolve.h"

namespace quarry::cache::testing {
namespace {

using credentials::DirectCredentials;

// Drains the body to its end and leaves closing the connection to the caller.
std::string readAll(UrlConnection& c) {
  return internal::FileUtil::readFullyUnsafe(c.inputStream());
}

// A connection without a response code gives -1, so that a comparison with an expected status
// fails as an ordinary mismatch.
int statusOf(UrlConnection& c) { return CacheUrl::responseCode(c).value_or(-1); }

// httpsOnly is off because most tests talk to the server over plain http, where such credentials
// would otherwise be held back. Tests that need a realm, optional or passOnRedirect set it on
// their own copy.
core::Authentication basic(const std::string& user, const std::string& password) {
  core::Authentication a;
  a.userOpt = user;
  a.passwordOpt = password;
  a.httpsOnly = false;
  return a;
}

// Keeps a missing header apart from an empty one, since several tests check just whether
// credentials were sent.
std::optional<std::string> authHeader(const zarn::testing::HttpdRequest& r) {
  return r.header("Authorization");
}

// The full header value expected for the alice credentials. It comes from the encoder of the code
// under test, so comparing with it shows which credentials were sent and not that the encoding is
// right.
const std::string kAlice =
    "Basic " + core::Authentication::basicAuthenticationEncode("alice", "secret");

TEST(Connection, RequestsCarryTheAgentAndAcceptHeadersAndHeadSetsItsMethod) {
  Httpd server;
  server.put("/a.jar", "abc");
  auto c = ConnectionBuilder(server.url("/a.jar")).connection();
  EXPECT_EQ(statusOf(*c), 200);
  EXPECT_EQ(readAll(*c), "abc");
  CacheUrl::closeConn(*c);
  auto head = ConnectionBuilder(server.url("/a.jar")).withMethod("HEAD").connection();
  EXPECT_EQ(statusOf(*head), 200);
  // The answer to a HEAD request has no body but still announces the length of the file, 3 for
  // "abc".
  EXPECT_EQ(head->contentLengthLong(), 3);
  CacheUrl::closeConn(*head);

  auto log = server.requests("/a.jar");
  // The entries are indexed below, so a wrong count has to end the test here. They stand in the
  // order of arrival.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[1].method, "HEAD");
  for (const auto& r : log) {
    EXPECT_EQ(r.header("User-Agent"), "Quarry/2.0");
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_FALSE(r.header("Range"));
    EXPECT_FALSE(r.header("Authorization"));
    // Without this header the server is not invited to compress, so the length and the byte
    // offsets of a body are those of the stored file.
    EXPECT_FALSE(r.header("Accept-Encoding"));
  }
}

// Consecutive requests of one thread share its connection and, for plain HTTP, its transfer
// handle: nothing of a request (its method, credentials or range) may reach the next one.
TEST(Connection, ARequestCarriesNothingOfTheRequestBeforeItOnTheSameThread) {
  Httpd server;
  std::string body = bytesOf(3000);
  server.put("/a.bin", body);
  struct Case {
    std::string name;
    // Turns a plain builder into the request whose method, credentials or range might be left
    // behind.
    std::function<ConnectionBuilder(ConnectionBuilder)> first;
  };
  std::vector<Case> cases{
      {"after a HEAD request", [](ConnectionBuilder b) { return b.withMethod("HEAD"); }},
      {"after a request with credentials",
       [](ConnectionBuilder b) { return b.withAuthentication(basic("alice", "secret")); }},
      {"after a request for a range",
       [](ConnectionBuilder b) {
         return b.withAlreadyDownloaded(1000).withIfRangeOpt(std::string("\"v1\""));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the request log but keeps the files and rules of the server, so each case counts from
    // zero without another put.
    server.reset();
    auto [before, partial] =
        c.first(ConnectionBuilder(server.url("/a.bin"))).connectionMaybePartial();
    // The test asks for the status alone and reads no body, so the next request also shows that no
    // bytes of this answer run into its own.
    statusOf(*before);
    CacheUrl::closeConn(*before);
    auto after = ConnectionBuilder(server.url("/a.bin")).connection();
    EXPECT_EQ(statusOf(*after), 200);
    EXPECT_EQ(readAll(*after), body);
    CacheUrl::closeConn(*after);
    auto log = server.requests("/a.bin");
    // The first builder may need more than one request, for instance when a range is not honoured.
    // The request under test is therefore the last one in the log, not the second.
    ASSERT_GE(log.size(), 2u);
    const auto& r = log.back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_FALSE(r.header("Authorization"));
    EXPECT_FALSE(r.header("Range"));
    EXPECT_FALSE(r.header("If-Range"));
  }
}

// A body read in reads of any size arrives whole and in order, however the network cuts it.
TEST(Connection, BodiesArriveWholeThroughReadsOfAnySize) {
  // At 2,000,000 bytes a second the 600,000 bytes take about 0.3 seconds, so reads overtake the
  // transfer and come back short.
  Httpd server({.rules = "/slow.bin rate=2000000\n"});
  std::string body = bytesOf(600000, 3);
  server.put("/fast.bin", body);
  server.put("/slow.bin", body);
  for (std::string path : {"/fast.bin", "/slow.bin"})
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{4093}}) {
      // The sizes cover a buffer larger than the whole body and two that do not divide it: 600,000
      // is 146 times 4093 plus 2422, so the last read cannot fill its buffer.
      SCOPED_TRACE(path + " in reads of " + std::to_string(size));
      auto c = ConnectionBuilder(server.url(path)).connection();
      std::string got;
      std::vector<char> buf(size);
      // A negative count marks the end of the body. A short read is normal, so only the n bytes
      // received are appended and the rest of the buffer is ignored.
      for (std::int64_t n; (n = c->inputStream().read(buf.data(), buf.size())) >= 0;)
        got.append(buf.data(), static_cast<std::size_t>(n));
      CacheUrl::closeConn(*c);
      EXPECT_EQ(got.size(), body.size());
      // Compared as a condition so that a failure does not print two bodies of 600,000 bytes.
      EXPECT_TRUE(got == body);
    }
}

TEST(Connection, RedirectionsFollowTheSchemeRules) {
  // A rule with "on" applies to one scheme only, and one without a code answers 302, as the
  // refused cases show. The relative target starts from the directory of the request: /rel/a/x/
  // with ../b/c gives /rel/a/b/c.
  Httpd server({.https = true,
                .rules = "/rel/a/x/y redirect=../b/c\n"
                         "/abs/a.jar redirect={http}/b.jar code=301\n"
                         "/nm/a.jar redirect={http}/b.jar code=304\n"
                         "/noloc.jar status=301\n"
                         "/cross/a.jar on=http redirect={other}/b.jar code=307\n"
                         "/down/a.jar on=https redirect={http}/b.jar\n"
                         "/up/a.jar on=http redirect={https}/b.jar\n"});
  server.put("/rel/a/b/c", "c");
  server.put("/b.jar", "b");
  auto ssl = TlsSocketFactory::withCaFile(server.caFile().string());
  struct Case {
    std::string name, url;
    bool httpToHttps, httpsToHttp;
    int status;
    std::string finalUrl;
  };
  // A redirection that is refused or has no Location is not a failure: the caller gets the 3xx
  // answer itself, with the URL that was asked for. A Location is followed even on a 304. The two
  // flags each open one direction of a scheme change, and neither is needed to reach another host
  // under the same scheme.
  std::vector<Case> cases{
      {"relative reference", server.url("/rel/a/x/y"), false, false, 200, server.url("/rel/a/b/c")},
      {"absolute 301", server.url("/abs/a.jar"), false, false, 200, server.url("/b.jar")},
      {"304 with a Location", server.url("/nm/a.jar"), false, false, 200, server.url("/b.jar")},
      {"301 without Location", server.url("/noloc.jar"), false, false, 301,
       server.url("/noloc.jar")},
      {"another host", server.url("/cross/a.jar"), false, false, 200, server.otherUrl("/b.jar")},
      {"https to http refused", server.httpsUrl("/down/a.jar"), false, false, 302,
       server.httpsUrl("/down/a.jar")},
      {"https to http allowed", server.httpsUrl("/down/a.jar"), false, true, 200,
       server.url("/b.jar")},
      {"http to https refused", server.url("/up/a.jar"), false, false, 302,
       server.url("/up/a.jar")},
      {"http to https allowed", server.url("/up/a.jar"), true, false, 200,
       server.httpsUrl("/b.jar")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = ConnectionBuilder(c.url)
                    .withFollowHttpToHttpsRedirections(c.httpToHttps)
                    .withFollowHttpsToHttpRedirections(c.httpsToHttp)
                    .withSslSocketFactoryOpt(ssl)
                    .connection();
    EXPECT_EQ(statusOf(*conn), c.status);
    EXPECT_EQ(conn->url(), c.finalUrl);
    CacheUrl::closeConn(*conn);
  }
}

TEST(Connection, RedirectionLoopsEndAtTheLimitNamingTheFirstUrl) {
  Httpd server({.rules = "/loop.jar redirect=/loop.jar\n"});
  // A limit of 0 forbids even the first redirection, and 20 lets the loop run for a while.
  for (int limit : {20, 0}) {
    SCOPED_TRACE(limit);
    server.reset();
    try {
      // The redirections are followed inside connection(), so the failure comes from there, before
      // a status is asked for.
      ConnectionBuilder(server.url("/loop.jar")).withMaxRedirectionsOpt(limit).connection();
      FAIL() << "no failure";
    } catch (const RedirectionLimitException& e) {
      EXPECT_EQ(e.message(), "Too many redirections for " + server.url("/loop.jar") +
                                 " (more than " + std::to_string(limit) + " redirections)");
    }
    // The request whose answer breaks the limit has already been made, which gives 21 requests for
    // a limit of 20 and 1 for a limit of 0.
    EXPECT_EQ(server.count("/loop.jar"), limit + 1);
  }
}

TEST(Connection, CredentialsWaitForTheirRealmOrA4xxAnswer) {
  Httpd server({.rules = "/private/* auth=alice:secret realm=Team\n"});
  server.put("/private/a.jar", "secret bytes");
  // Ties the credentials to a realm. They are then held back until a challenge names that realm,
  // which costs one request without them.
  auto bound = [](std::string realm) {
    auto a = basic("alice", "secret");
    a.realmOpt = std::move(realm);
    return a;
  };
  // Optional credentials are held back from the first request and tried after a 4xx answer. A 404
  // is enough, since a server may hide a private file that way.
  auto optional = basic("alice", "secret");
  optional.optional = true;
  // Found by host and realm when the request itself brings no credentials.
  auto automatic = DirectCredentials::apply("127.0.0.1", "alice", "secret").withRealm("Team");
  struct Case {
    std::string name, path;
    std::optional<core::Authentication> auth;
    std::vector<DirectCredentials> autos;
    int status;
    // Its length also fixes how many requests the case may take.
    std::vector<bool> sent;  // Authorization on each request
  };
  // With the matching realm the first request is challenged and the second carries the header.
  // With another realm, or with no credentials at all, the request is repeated once without a
  // header, and the second 401 is the result.
  std::vector<Case> cases{
      {"realm named by the challenge", "/private/a.jar", bound("Team"), {}, 200, {false, true}},
      {"realm not named", "/private/a.jar", bound("Other"), {}, 401, {false, false}},
      {"optional, after a 404", "/missing.jar", optional, {}, 404, {false, true}},
      // The entry is optional, as entries are by default: the retry that picks it still waits
      // for one more challenge before it sends it.
      {"automatic entry for the realm",
       "/private/a.jar",
       std::nullopt,
       {automatic},
       200,
       {false, false, true}},
      {"nothing to answer with", "/private/a.jar", std::nullopt, {}, 401, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    auto conn = ConnectionBuilder(server.url(c.path))
                    .withAuthentication(c.auth)
                    .withAutoCredentials(c.autos)
                    .connection();
    EXPECT_EQ(statusOf(*conn), c.status);
    if (c.status == 200) {
      EXPECT_EQ(readAll(*conn), "secret bytes");
    }
    // The realm stays readable on the final answer, so a caller can tell which credentials were
    // missing.
    if (c.status == 401) {
      EXPECT_EQ(CacheUrl::realm(*conn), "Team");
    }
    CacheUrl::closeConn(*conn);
    auto log = server.requests(c.path);
    // Both lists are walked with one index below, so their lengths have to agree first.
    ASSERT_EQ(log.size(), c.sent.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(authHeader(log[i]).has_value(), c.sent[i]) << "request " << i;
      if (c.sent[i]) {
        EXPECT_EQ(authHeader(log[i]), kAlice);
      }
    }
  }
}

TEST(Connection, CredentialsFollowARedirectionOnlyToTheSameHostOrFromHttpsToHttps) {
  // The targets all lead to the same server, under another host name or scheme, so its log also
  // shows what reached the other host.
  Httpd server({.https = true,
                .rules = "/same/a.jar on=http redirect={http}/b.jar\n"
                         "/cross/a.jar on=http redirect={other}/b.jar\n"
                         "/tls/a.jar on=https redirect={other-https}/b.jar\n"
                         "/down/a.jar on=https redirect={http}/b.jar\n"});
  server.put("/b.jar", "b");
  auto ssl = TlsSocketFactory::withCaFile(server.caFile().string());
  auto pass = basic("alice", "secret");
  // Passing on has to be asked for. With the flag set, the host and the schemes then decide;
  // without it, as in "keep", even the same host gets nothing.
  pass.passOnRedirect = true;
  auto httpsOnly = pass;
  httpsOnly.httpsOnly = true;
  auto keep = basic("alice", "secret");
  struct Case {
    std::string name, url;
    core::Authentication auth;
    bool carried;
  };
  // Over http the host has to stay the same. From https to https another host is allowed, because
  // both legs are encrypted. httpsOnly holds the credentials back from an http target although the
  // host does not change.
  std::vector<Case> cases{
      {"same host over http, allowed by httpsOnly off", server.url("/same/a.jar"), pass, true},
      {"another host over http", server.url("/cross/a.jar"), pass, false},
      {"another host, https to https", server.httpsUrl("/tls/a.jar"), pass, true},
      {"to http with httpsOnly", server.httpsUrl("/down/a.jar"), httpsOnly, false},
      {"not to be passed on", server.url("/same/a.jar"), keep, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    auto conn = ConnectionBuilder(c.url)
                    .withAuthentication(c.auth)
                    .withFollowHttpsToHttpRedirections(true)
                    .withSslSocketFactoryOpt(ssl)
                    .connection();
    EXPECT_EQ(statusOf(*conn), 200);
    CacheUrl::closeConn(*conn);
    auto target = server.requests("/b.jar");
    // A single request to the target shows that the credentials were there at once or not at all,
    // and were not added by a retry.
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(authHeader(target[0]).has_value(), c.carried);
    // The first request carried them in every case.
    auto first = server.requests(internal::UriReference::parse(c.url).path);
    // The log is kept by path, so the path was cut out of the full URL of the case.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(authHeader(first[0]), kAlice);
  }
}

TEST(Connection, BasicChallengesGiveTheirRealm) {
  struct Case {
    std::string header;
    std::optional<std::string> realm;
  };
  // The scheme and the parameter name ignore case, and other parameters may come first, even
  // without a comma between them. The realm must stand in quotes, and a quoted empty one counts as
  // a realm, unlike none at all. A blank before the scheme or a line end after the last quote
  // refuses the header. The last case has a parameter name of 100,000 characters, which must end
  // in a plain refusal.
  std::vector<Case> cases{
      {"Basic realm=\"Team\"", "Team"},
      {"basic realm=\"Team\"", "Team"},
      {"Basic    realm=\"Team\"", "Team"},
      {"Basic Realm=\"Team\"", "Team"},
      {"Basic charset=\"UTF-8\", realm=\"Team repository\"", "Team repository"},
      {"Basic realm=Team", std::nullopt},
      {"Bearer realm=\"Team\"", std::nullopt},
      {"Basic", std::nullopt},
      {" Basic realm=\"Team\"", std::nullopt},
      {"Basic realm=\"\"", ""},
      {"Basic a=\"1\"b=\"2\", realm=\"x\"", "x"},
      {"Basic realm=\"Team\"\r\n", std::nullopt},
      {"Basic x" + std::string(100000, 'y') + "=\"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters, because the longest header would fill the trace.
    SCOPED_TRACE(c.header.substr(0, 60));
    EXPECT_EQ(CacheUrl::BasicRealm::unapply(c.header), c.realm);
  }
}

TEST(Connection, RangesContinueOnlyWhereTheServerSaysSo) {
  Httpd server;
  std::string body = bytesOf(2000);
  server.put("/r.bin", body);
  // Asks for the current entity tag with a HEAD request and runs at once. Single header fields are
  // read through HttpConnection, and the cast to a reference throws if the connection is of
  // another type.
  auto etag = [&] {
    auto c = ConnectionBuilder(server.url("/r.bin")).withMethod("HEAD").connection();
    auto v = dynamic_cast<HttpConnection&>(*c).headerField("ETag");
    CacheUrl::closeConn(*c);
    return v;
  }();
  ASSERT_TRUE(etag);

  // Drops the HEAD request from the log, so that the count below is for the range request alone.
  server.reset();
  // With 1000 of 2000 bytes at hand, the request asks for the rest from offset 1000 and gets a 206
  // with the last 1000 bytes.
  auto [c1, partial1] = ConnectionBuilder(server.url("/r.bin"))
                            .withAlreadyDownloaded(1000)
                            .withIfRangeOpt(etag)
                            .connectionMaybePartial();
  EXPECT_TRUE(partial1);
  EXPECT_EQ(statusOf(*c1), 206);
  EXPECT_EQ(readAll(*c1), body.substr(1000));
  CacheUrl::closeConn(*c1);
  auto log = server.requests("/r.bin");
  ASSERT_EQ(log.size(), 1u);
  // Offsets count from 0, so the number of bytes at hand is also the first offset still wanted.
  // The end is left open.
  EXPECT_EQ(log[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(log[0].header("If-Range"), *etag);

  // Another version's validator: the whole body, not a continuation.
  auto [c2, partial2] = ConnectionBuilder(server.url("/r.bin"))
                            .withAlreadyDownloaded(1000)
                            .withIfRangeOpt(std::string("\"other\""))
                            .connectionMaybePartial();
  // False tells the caller that the body starts at offset 0, so it must replace the earlier bytes
  // and not be appended to them.
  EXPECT_FALSE(partial2);
  EXPECT_EQ(statusOf(*c2), 200);
  EXPECT_EQ(readAll(*c2), body);
  CacheUrl::closeConn(*c2);

  // A range past the end: the answer does not continue the bytes, so the request is made
  // again without a range.
  server.reset();
  auto [c3, partial3] = ConnectionBuilder(server.url("/r.bin"))
                            .withAlreadyDownloaded(5000)
                            .withIfRangeOpt(etag)
                            .connectionMaybePartial();
  EXPECT_FALSE(partial3);
  EXPECT_EQ(readAll(*c3), body);
  CacheUrl::closeConn(*c3);
  log = server.requests("/r.bin");
  // The first request is answered with 416, because offset 5000 lies outside the 2000 bytes. The
  // second brings the whole file, and the caller sees only that one.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].status, 416);
  EXPECT_FALSE(log[1].header("Range"));

  // A connection that is not HTTP gets no range.
  TempDir dir;
  writeFile(dir / "f.bin", body);
  auto [c4, partial4] = ConnectionBuilder("file:" + (dir / "f.bin").string())
                            .withAlreadyDownloaded(1000)
                            .connectionMaybePartial();
  EXPECT_FALSE(partial4);
  EXPECT_FALSE(c4->isHttp());
  EXPECT_EQ(readAll(*c4), body);
}

TEST(Connection, ProtocolsWithoutAHandlerAreMalformedUrlsAndHandlersComeFromARegistry) {
  struct Case {
    std::string text, message;
  };
  // The protocol is put in lower case before it is looked up and reported, so "S3" is named as s3.
  // Text without a colon has no protocol at all, which is a failure of its own.
  for (const auto& c : std::vector<Case>{{"s3://bucket/a.jar", "unknown protocol: s3"},
                                         {"abc", "no protocol: abc"},
                                         {"S3://bucket/a.jar", "unknown protocol: s3"}}) {
    SCOPED_TRACE(c.text);
    try {
      // The failure comes from building the URL, before a connection is opened.
      CacheUrl::url(c.text);
      FAIL() << "no failure";
    } catch (const paths::MalformedUrl& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // The name is formed from the text alone, with the first letter in upper case, and does not
  // depend on a handler being there.
  EXPECT_EQ(CacheUrl::handlerClassName("s3"), "quarry.cache.protocol.S3Handler");
  EXPECT_EQ(CacheUrl::handlerClassName("https"), "quarry.cache.protocol.HttpsHandler");

  struct MemHandler final : UrlStreamHandler {
    UrlConnectionPtr openConnection(const std::string&) const override {
      TempDir* never = nullptr;
      (void)never;
      // Reading /dev/null ends at once, which gives the empty body expected below.
      return std::make_unique<FileUrlConnection>("file:/dev/null");
    }
  };
  struct MemFactory final : UrlStreamHandlerFactory {
    std::shared_ptr<const UrlStreamHandler> createUrlStreamHandler(
        const std::string& protocol) const override {
      // Returns null for a protocol it does not know, so finding a factory does not yet mean
      // having a handler.
      return protocol == "mem" ? std::make_shared<MemHandler>() : nullptr;
    }
  };
  auto registry = std::make_shared<HandlerRegistry>();
  // The name has to be the one handlerClassName forms from "mem", since that is how the factory is
  // found.
  registry->add("quarry.cache.protocol.MemHandler",
                [] { return std::make_shared<const MemFactory>(); });
  // This name fits "zz", but the factory behind it answers for "mem" only.
  registry->add("quarry.cache.protocol.ZzHandler",
                [] { return std::make_shared<const MemFactory>(); });
  CacheUrl::ClassLoaders loaders{registry};
  Url mem = CacheUrl::url("mem://x/y", loaders);
  ASSERT_TRUE(mem.handler);
  EXPECT_EQ(readAll(*mem.openConnection()), "");
  // An outcome is kept per protocol: a protocol first met without a handler keeps none.
  EXPECT_THROW(CacheUrl::url("zz://x"), paths::MalformedUrl);
  EXPECT_THROW(CacheUrl::url("zz://x", loaders), paths::MalformedUrl);
}

TEST(Connection, TheProxyComesFromTheSystemPropertiesNeverFromTheEnvironment) {
  Httpd server;
  server.put("/a.jar", "via proxy");
  // The base URL ends in the port, so the text after its last colon is what the proxy property
  // needs.
  std::string port = server.url().substr(server.url().rfind(':') + 1);
  {
    // The environment names a proxy that would refuse every connection.
    EnvGuard env("http_proxy", std::string("http://127.0.0.1:1"));
    EnvGuard envAll("ALL_PROXY", std::string("http://127.0.0.1:1"));
    auto c = ConnectionBuilder(server.url("/a.jar")).connection();
    EXPECT_EQ(readAll(*c), "via proxy");
  }
  // The test server now plays the proxy itself. Both properties stay set for the rest of the test,
  // and the blocks below change just the list of hosts that go direct.
  PropGuard host("http.proxyHost", std::string("127.0.0.1"));
  PropGuard portProp("http.proxyPort", port);
  {
    // An empty list sends every host through the proxy.
    PropGuard none("http.nonProxyHosts", std::string(""));
    server.reset();
    auto c = ConnectionBuilder("http://repo.example/a.jar").connection();
    EXPECT_EQ(readAll(*c), "via proxy");
    auto log = server.requests("/a.jar");
    ASSERT_EQ(log.size(), 1u);
    // A proxy gets the full URL in the request line, where a direct request holds the path alone.
    // This is how the log tells the two apart.
    EXPECT_EQ(log[0].target, "http://repo.example/a.jar");
  }
  {
    // Hosts that go direct: by default localhost and the loopback addresses.
    PropGuard none("http.nonProxyHosts", std::nullopt);
    server.reset();
    auto c = ConnectionBuilder(server.url("/a.jar")).connection();
    EXPECT_EQ(readAll(*c), "via proxy");
    EXPECT_EQ(server.requests("/a.jar").at(0).target, "/a.jar");
  }
  // The patterns are separated by "|", a "*" stands for any text, and case is ignored. "*.example"
  // needs the host to end that way, so example.org is not covered.
  EXPECT_TRUE(Transport::isNonProxyHost("*.example|localhost", "repo.EXAMPLE"));
  EXPECT_FALSE(Transport::isNonProxyHost("*.example|localhost", "example.org"));
  EXPECT_FALSE(Transport::isNonProxyHost("", "localhost"));
}

TEST(Connection, HttpsTrustsThePlatformStoreOrTheGivenCaFile) {
  Httpd server({.https = true});
  server.put("/a.jar", "tls");
  try {
    // The CA of the test server is not in the platform store, so connecting must fail before any
    // answer is read.
    ConnectionBuilder(server.httpsUrl("/a.jar")).connection();
    FAIL() << "a certificate of an unknown CA was accepted";
  } catch (const SslException&) {
  }
  auto viaFactory =
      ConnectionBuilder(server.httpsUrl("/a.jar"))
          .withSslSocketFactoryOpt(TlsSocketFactory::withCaFile(server.caFile().string()))
          .connection();
  EXPECT_EQ(readAll(*viaFactory), "tls");
  CacheUrl::closeConn(*viaFactory);
  // Set after a connection with the platform store has already been tried in this process, so the
  // property has to be looked at for later connections too. No factory is given this time.
  PropGuard store("javax.net.ssl.trustStore", server.caFile().string());
  auto viaProperty = ConnectionBuilder(server.httpsUrl("/a.jar")).connection();
  EXPECT_EQ(readAll(*viaProperty), "tls");
}

// A name of this machine for 127.0.0.1 that the test certificate does not hold, if any.
std::string otherLoopbackName() {
  // If the file cannot be opened the loop does not run and the result is empty, which makes the
  // test skip.
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    std::istringstream words(line);
    std::string address, name;
    // A blank line yields no word and a comment line starts with another one, so both are passed
    // over.
    if (!(words >> address) || address != "127.0.0.1") continue;
    while (words >> name)
      if (name != "localhost" && name[0] != '#') return name;
  }
  return "";
}

TEST(Connection, AHostNameVerifierDecidesOnlyWhereTheCertificateDoesNotNameTheHost) {
  std::string alias = otherLoopbackName();
  if (alias.empty()) GTEST_SKIP() << "no other name of 127.0.0.1 on this machine";
  Httpd server({.https = true});
  server.put("/a.jar", "tls");
  std::string base = server.httpsUrl();
  // Keeps the colon and the port of the base URL and changes the host only, so the same server is
  // reached under a name its certificate lacks.
  std::string url = "https://" + alias + base.substr(base.rfind(':')) + "/a.jar";
  auto ca = TlsSocketFactory::withCaFile(server.caFile().string());
  // The CA is known here, so the name alone causes the failure.
  EXPECT_THROW(ConnectionBuilder(url).withSslSocketFactoryOpt(ca).connection(), SslException);
  std::vector<std::string> names;
  int asked = 0;
  // Refers to locals of this test, so it must not be called after the test ends. It records its
  // calls and the names it was given.
  auto accept = std::make_shared<TlsHostnameVerifier>(
      "accept", [&](const std::string& host, const std::vector<std::string>& n) {
        ++asked;
        names = n;
        return host == alias;
      });
  auto c = ConnectionBuilder(url)
               .withSslSocketFactoryOpt(ca)
               .withHostnameVerifierOpt(accept)
               .connection();
  EXPECT_EQ(readAll(*c), "tls");
  CacheUrl::closeConn(*c);
  EXPECT_EQ(asked, 1);
  // The verifier is handed the names the certificate does hold, so it can judge by them as well as
  // by the host.
  EXPECT_NE(std::find(names.begin(), names.end(), "127.0.0.1"), names.end());
  // A verifier that answers false ends in the same exception as having no verifier.
  auto refuse = std::make_shared<TlsHostnameVerifier>(
      "refuse", [](const std::string&, const std::vector<std::string>&) { return false; });
  EXPECT_THROW(ConnectionBuilder(url)
                   .withSslSocketFactoryOpt(ca)
                   .withHostnameVerifierOpt(refuse)
                   .connection(),
               SslException);
  // A certificate that names the host needs no verifier's word; an unknown CA is refused still.
  asked = 0;
  auto direct = ConnectionBuilder(server.httpsUrl("/a.jar"))
                    .withSslSocketFactoryOpt(ca)
                    .withHostnameVerifierOpt(accept)
                    .connection();
  EXPECT_EQ(readAll(*direct), "tls");
  EXPECT_EQ(asked, 0);
  // Without the CA file the chain is not trusted, and a verifier that would accept the name cannot
  // make up for that.
  EXPECT_THROW(ConnectionBuilder(url).withHostnameVerifierOpt(accept).connection(), SslException);
}

TEST(Connection, StalledServersEndInATimeOut) {
  // Has to stand before the connections are made: the server holds back for 3600 seconds, so the
  // test ends soon only with the shortened limits.
  ShortTimeouts timeouts;
  Httpd server({.rules = "/stall/head.jar stall=3600\n"
                         "/stall/body.jar stall=3600 after=1000\n"
                         "/stall/late.jar delay=3600\n"});
  for (const char* p : {"/stall/head.jar", "/stall/body.jar", "/stall/late.jar"}) {
    server.put(p, bytesOf(5000));
    SCOPED_TRACE(p);
    try {
      // The body rule stops after 1000 of 5000 bytes, when the status is already there. The
      // time-out may thus come from connecting or from reading, and both stand in the try block.
      auto c = ConnectionBuilder(server.url(p)).connection();
      readAll(*c);
      FAIL() << "no failure";
    } catch (const SocketTimeoutException&) {
    }
  }
}

TEST(Connection, RedirectTargetsResolveAsUriReferences) {
  struct Case {
    std::string base, ref, resolved;
  };
  // A relative path replaces the last segment of the base: from /a/x/y, ../b/c starts at /a/x/ and
  // gives /a/b/c. Steps above the root are dropped, "//" keeps only the scheme, and "?r" keeps the
  // path. Text outside ASCII is escaped byte by byte, so the two bytes C3 A9 become %C3%A9.
  std::vector<Case> cases{
      {"http://h/a/x/y", "../b/c", "http://h/a/b/c"},
      {"http://h/a/x/y", "/b", "http://h/b"},
      {"http://h/a/x/y", "//o:8/b", "http://o:8/b"},
      {"http://h/a/x/y?q", "?r", "http://h/a/x/y?r"},
      {"http://h/a/x/y", "https://o/./p/../q", "https://o/q"},
      {"http://h", "a", "http://h/a"},
      {"http://h/a/b", "../../../c", "http://h/c"},
      {"http://h/a/", "d\xc3\xa9", "http://h/a/d%C3%A9"},
      {"http://h/a", "#f", "http://h/a#f"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(internal::resolveReference(c.base, c.ref), c.resolved) << c.ref;
  // A percent sign has to be followed by two hexadecimal digits, so "%zz" is refused along with
  // the characters that must be escaped.
  for (const char* bad : {"a b", "a\"b", "%zz", "a|b"})
    EXPECT_THROW(internal::resolveReference("http://h/", bad), UriSyntaxException) << bad;
  try {
    internal::resolveReference("http://h/", "http://u:pw@h/a b");
  } catch (const UriSyntaxException& e) {
    // The blank in the path causes the failure, and the message about it must not repeat the
    // password.
    EXPECT_EQ(e.message().find("pw"), std::string::npos) << e.message();
  }
}

// Where redirection targets and the file URLs of module descriptors part ways (the same inputs
// stand in the Maven reader's tests): a target is refused only for characters outside every
// URI, the failure names the part and masks the user information, only the target is checked,
// and the result is always in ASCII form.
TEST(Connection, RedirectTargetsAreCheckedOnlyForCharactersNoUriHolds) {
  struct Case {
    std::string base, ref;
    std::string resolved;  // empty: refused with failure
    std::string failure;
  };
  // Brackets, a second "#" and a leading colon pass unchanged. "1:x" is a path, since a scheme
  // starts with a letter. A byte that is not valid UTF-8 is escaped as it stands. The blank in the
  // base passes because the base is not checked. The index counts from 0 over the whole target: in
  // "x?a b" the blank is at 3. In the masked case "u:pw" and "****" are equally long, so 15 fits
  // both texts.
  const std::vector<Case> cases{
      {"http://h/d/", "p[1]", "http://h/d/p[1]", ""},
      {"http://h/d/", "q?[x]", "http://h/d/q?[x]", ""},
      {"http://h/d/", "a#b#c", "http://h/d/a#b#c", ""},
      {"http://h/d/", "1:x", "http://h/d/1:x", ""},
      {"http://h/d/", ":x", "http://h/d/:x", ""},
      {"http://h/d/", "\xFF", "http://h/d/%FF", ""},
      {"http://h/d/", "\xC2\xA0x", "http://h/d/%C2%A0x", ""},
      {"http://h/d/", "\xC2\x85", "http://h/d/%C2%85", ""},
      {"http://h/d/", "\xC3\xA9", "http://h/d/%C3%A9", ""},
      {"http://h/a b/", "x", "http://h/a b/x", ""},
      {"http://h/d/", "a b", "", "Illegal character in path at index 1: a b"},
      {"http://h/d/", "x?a b", "", "Illegal character in query at index 3: x?a b"},
      {"http://h/d/", "http://u:pw@h/a b", "",
       "Illegal character in path at index 15: http://****@h/a b"},
  };
  for (const auto& c : cases) {
    // An empty expected result selects the failure branch below, so a case fills in one of the two
    // texts.
    if (!c.resolved.empty()) {
      EXPECT_EQ(internal::resolveReference(c.base, c.ref), c.resolved) << c.ref;
      continue;
    }
    try {
      internal::resolveReference(c.base, c.ref);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.ref;
    } catch (const UriSyntaxException& e) {
      EXPECT_EQ(e.message(), c.failure) << c.ref;
    }
  }
}

}  // namespace
}  // namespace quarry::cache::testing
