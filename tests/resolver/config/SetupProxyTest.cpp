#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestSupport.h"
#include "lib/base/FileIo.h"
#include "lib/base/SystemProperties.h"
#include "resolver/config/SetupProxy.h"

namespace quarry::proxy {
namespace {

using zarn::base::SystemProperties;

// Every test starts and ends without proxy properties or authenticator.
class SetupProxyTest : public testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override {
    clear();
    SetupProxy::overrideDebug(std::nullopt);
  }
  static void clear() {
    for (std::string_view k : zarn::provision::kProxyPropertyNames) SystemProperties::remove(k);
    Authenticator::setDefault(nullptr);
  }
  static std::map<std::string, std::string> written() {
    std::map<std::string, std::string> out;
    for (std::string_view k : zarn::provision::kProxyPropertyNames)
      if (auto v = SystemProperties::get(k)) out.emplace(k, *v);
    return out;
  }
  static std::string body(const std::string& proxies) {
    return "<settings><proxies>" + proxies + "</proxies></settings>\n";
  }
  static std::string settings(const std::string& proxies) {
    return "<?xml version=\"1.0\"?>\n" + body(proxies);
  }
  // One set-up's steps, each with a report of its own.
  static void applyFile(const std::string& file) {
    SetupReads reads;
    SetupProxy::setupPropertiesFrom(file, reads);
  }
  static void applyAddress(const Opt& address, const Opt& user, const Opt& password) {
    SetupReads reads;
    SetupProxy::setProxyProperties(address, user, password, reads);
  }
  static bool authenticator() {
    SetupReads reads;
    return SetupProxy::setupAuthenticator(reads);
  }
  using Env = std::map<std::string, std::string>;
  static SetupReads over(const Env& env) {
    return SetupReads([env](const std::string& n) -> Opt {
      auto it = env.find(n);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  }
  configtest::TempDir dir;
};

TEST_F(SetupProxyTest, EntriesOfTheDocument) {
  struct Case {
    const char* name;
    std::string doc;
    std::vector<ProxyEntry> want;
  };
  const Case cases[] = {
      {"every key, and others carried along",
       settings("<proxy><id>p</id><active>true</active><protocol>http</protocol><host>h</host>"
                "<port>3128</port><username>u</username><password>pw</password>"
                "<nonProxyHosts>a|b</nonProxyHosts></proxy>"),
       {{{"id", "p"},
         {"active", "true"},
         {"protocol", "http"},
         {"host", "h"},
         {"port", "3128"},
         {"username", "u"},
         {"password", "pw"},
         {"nonProxyHosts", "a|b"}}}},
      {"settings need not be the root; text is not trimmed",
       "<root><settings><proxies><proxy><host> h </host></proxy></proxies></settings></root>",
       {{{"host", " h "}}}},
      {"text of deeper elements is dropped",
       settings("<proxy><host>a<b>x<c>y</c></b>c</host></proxy>"),
       {{{"host", "ac"}}}},
      {"a repeated key keeps the last",
       settings("<proxy><host>a</host><host>b</host></proxy>"),
       {{{"host", "b"}}}},
      {"a child of proxies other than proxy is an entry without keys",
       settings("<other><host>x</host></other><proxy><host>h</host></proxy>"),
       {{}, {{"host", "h"}}}},
      {"names count letter case", settings("<Proxy><host>x</host></Proxy>"), {{}}},
      {"several proxies sections add up",
       "<settings><proxies><proxy><host>a</host></proxy></proxies><servers/><proxies><proxy><host>"
       "b</host></proxy></proxies></settings>",
       {{{"host", "a"}}, {{"host", "b"}}}},
      {"proxies outside settings, or deeper inside it, are not read",
       "<x><proxies><proxy><host>a</host></proxy></proxies><settings><profiles><proxies><proxy>"
       "<host>b</host></proxy></proxies></profiles></settings></x>",
       {}},
      {"CDATA and character references are text",
       settings("<proxy><host><![CDATA[h&]]>&#x41;&amp;</host></proxy>"),
       {{{"host", "h&A&"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(SetupProxy::readProxies(c.doc), c.want) << c.name;
}

TEST_F(SetupProxyTest, ActiveEntriesBecomeProperties) {
  std::string file = dir.file(
      "settings.xml",
      settings("<proxy><active>TRUE</active><host>first</host><port>1</port><username>u1</username>"
               "<password>p1</password><nonProxyHosts>*.local|127.*</nonProxyHosts></proxy>"
               "<proxy><active>false</active><host>no1</host></proxy>"
               "<proxy><active>yes</active><host>no2</host></proxy>"
               "<proxy><active></active><host>no3</host></proxy>"
               "<proxy><active>true</active><port>9</port></proxy>"  // no host: skipped
               "<proxy><host>second</host><port>2</port></proxy>"));
  applyFile(file);
  EXPECT_EQ(written(), (std::map<std::string, std::string>{
                           {"jdk.http.auth.tunneling.disabledSchemes", ""},
                           {"http.proxyProtocol", "https"},
                           {"https.proxyProtocol", "https"},
                           {"http.proxyHost", "second"},
                           {"https.proxyHost", "second"},
                           {"http.proxyPort", "2"},
                           {"https.proxyPort", "2"},
                           {"http.proxyUser", "u1"},  // the first entry's user stays
                           {"https.proxyUser", "u1"},
                           {"http.proxyPassword", "p1"},
                           {"https.proxyPassword", "p1"},
                           {"http.nonProxyHosts", "*.local|127.*"},
                       }));
  EXPECT_TRUE(authenticator());
  auto a = Authenticator::requestPasswordAuthentication("https", "second", 2);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->user, "u1");
  EXPECT_EQ(a->password.value, "p1");
}

TEST_F(SetupProxyTest, WithoutUserNoAuthenticator) {
  applyFile(dir.file("settings.xml", settings("<proxy><host>h</host><port>8080</port></proxy>")));
  EXPECT_EQ(SystemProperties::get("http.proxyHost"), "h");
  EXPECT_EQ(SystemProperties::get("https.proxyPort"), "8080");
  EXPECT_EQ(SystemProperties::get("http.nonProxyHosts"), std::nullopt);
  EXPECT_FALSE(authenticator());
  EXPECT_EQ(Authenticator::getDefault(), nullptr);
  SystemProperties::set("https.proxyUser", "given");
  EXPECT_TRUE(authenticator());
}

TEST_F(SetupProxyTest, LocatingTheSettingsFile) {
  std::string m2 = dir.path() + "/home/.m2";
  dir.file("home/.m2/settings.xml", settings("<proxy><host>from-m2</host></proxy>"));
  dir.file("maven/settings.xml", settings("<proxy><host>from-maven-home</host></proxy>"));
  std::string oldHome = SystemProperties::getOr("user.home", "");
  SystemProperties::set("user.home", dir.path() + "/home");
  struct Case {
    Env env;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {{}, "from-m2"},
      {{{"MAVEN_HOME", dir.path() + "/maven"}}, "from-maven-home"},
      {{{"QUARRY_MAVEN_HOME", dir.path() + "/maven"}, {"MAVEN_HOME", "/nowhere"}},
       "from-maven-home"},
      // The first that is set decides, even when it holds no settings file (or is empty).
      {{{"QUARRY_MAVEN_HOME", dir.path() + "/empty"}}, std::nullopt},
      {{{"MAVEN_HOME", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    clear();
    SetupReads reads = over(c.env);
    SetupProxy::setupProperties(reads);
    EXPECT_EQ(SystemProperties::get("http.proxyHost"), c.host);
  }
  clear();
  SystemProperties::set("maven.home", dir.path() + "/maven");
  SetupReads reads = over({});
  SetupProxy::setupProperties(reads);
  EXPECT_EQ(SystemProperties::get("http.proxyHost"), "from-maven-home");
  SystemProperties::remove("maven.home");
  SystemProperties::set("user.home", oldHome);
  SetupReads none = over({});
  EXPECT_EQ(SetupProxy::settingsFile(none), oldHome + "/.m2/settings.xml");
}

// The report holds every variable, property and file the set-up looked at, with what it found,
// and what it set; a property it reads after setting it itself is its output, not an input.
TEST_F(SetupProxyTest, TheReportNotesWhatWasReadAndSet) {
  const std::string m2 = dir.path() + "/m2";
  const std::string file =
      dir.file("m2/settings.xml",
               settings("<proxy><host>h</host><port>1</port><username>u</username></proxy>"));
  SystemProperties::setByUser("quarry.maven.home", "/given");
  SetupReads reads = over({{"MAVEN_HOME", m2}});
  EXPECT_TRUE(SetupProxy::setup(reads));
  const auto& report = reads.report();
  using Reads = std::map<std::string, Opt>;
  EXPECT_EQ(report.environment, (Reads{{"QUARRY_MAVEN_HOME", std::nullopt}, {"MAVEN_HOME", m2}}));
  EXPECT_EQ(report.files,
            (std::map<std::string, std::string>{{file, zarn::base::fileIdentity(file)}}));
  // Neither the properties it set (read again by the authenticator) nor the maven homes, which
  // MAVEN_HOME decided before them.
  EXPECT_EQ(report.properties, (Reads{{"quarry.proxy-setup.debug", std::nullopt},
                                      {"jdk.http.auth.tunneling.disabledSchemes", std::nullopt},
                                      {"http.proxyPassword", std::nullopt},
                                      {"https.proxyPassword", std::nullopt}}));
  EXPECT_EQ(report.derived, written());
  EXPECT_TRUE(report.lasting);
  SystemProperties::remove("quarry.maven.home");
}

TEST_F(SetupProxyTest, AddressForm) {
  struct Case {
    std::string address;
    std::map<std::string, std::string> want;
  };
  auto props = [](std::string proto, std::string host, std::string port) {
    return std::map<std::string, std::string>{{"jdk.http.auth.tunneling.disabledSchemes", ""},
                                              {"http.proxyProtocol", proto},
                                              {"https.proxyProtocol", proto},
                                              {"http.proxyHost", host},
                                              {"https.proxyHost", host},
                                              {"http.proxyPort", port},
                                              {"https.proxyPort", port},
                                              {"http.nonProxyHosts", ""}};
  };
  const Case cases[] = {
      {"https://proxy.example:3128", props("https", "proxy.example", "3128")},
      {"http://proxy.example", props("http", "proxy.example", "80")},
      {"https://proxy.example/", props("https", "proxy.example", "443")},
      {"socks://proxy.example", props("socks", "proxy.example", "80")},
      {"//proxy.example:8080", props("https", "proxy.example", "8080")},
      {"http://10.1.2.3:03128", props("http", "10.1.2.3", "3128")},
  };
  for (const auto& c : cases) {
    clear();
    applyAddress(c.address, std::nullopt, std::nullopt);
    EXPECT_EQ(written(), c.want) << c.address;
    EXPECT_FALSE(authenticator()) << c.address;
  }
  clear();
  applyAddress(std::string(""), std::string("u"), std::string("p"));
  applyAddress(std::nullopt, std::string("u"), std::string("p"));
  EXPECT_TRUE(written().empty());
  // No host, or neither scheme nor port, or not a URI: an error, and nothing written. The
  // message never shows the address's user information.
  for (const char* bad :
       {"http://", "proxy.example", "http://a_b:80", "http://u:s3cret@bad host:1", "//:80"}) {
    try {
      applyAddress(std::string(bad), std::nullopt, std::nullopt);
      ADD_FAILURE() << bad;
    } catch (const zarn::base::IllegalArgument& e) {
      EXPECT_EQ(std::string(e.message()).find("s3cret"), std::string::npos) << e.message();
    }
    EXPECT_TRUE(written().empty()) << bad;
  }
  applyAddress(std::string("http://p.example:3128"), std::string("u"), std::string("pw"));
  EXPECT_TRUE(authenticator());
  EXPECT_EQ(Authenticator::requestPasswordAuthentication("http", "p.example", 3128)->user, "u");
}

TEST_F(SetupProxyTest, AuthenticatorAnswers) {
  for (const auto& [k, v] : Env{{"http.proxyProtocol", "http"},
                                {"http.proxyHost", "hp"},
                                {"http.proxyPort", "80"},
                                {"http.proxyUser", "hu"},
                                {"https.proxyProtocol", "https"},
                                {"https.proxyHost", "sp"},
                                {"https.proxyPort", "443"},
                                {"https.proxyUser", "su"},
                                {"https.proxyPassword", "spw"}})
    SystemProperties::set(k, v);
  ASSERT_TRUE(authenticator());
  EXPECT_EQ(SystemProperties::get("jdk.http.auth.tunneling.disabledSchemes"), "");
  struct Case {
    std::string protocol, host;
    int port;
    std::optional<std::string> user, password;
  };
  const Case cases[] = {
      {"http", "hp", 80, "hu", ""},  // no password: the empty one
      {"https", "sp", 443, "su", "spw"},
      {"HTTP", "hp", 80, std::nullopt, std::nullopt},
      {"http", "HP", 80, std::nullopt, std::nullopt},
      {"http", "hp", 8080, std::nullopt, std::nullopt},
      {"https", "hp", 80, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = Authenticator::requestPasswordAuthentication(c.protocol, c.host, c.port);
    EXPECT_EQ(a.has_value(), c.user.has_value()) << c.protocol << " " << c.host << " " << c.port;
    if (a && c.user) {
      EXPECT_EQ(a->user, *c.user);
      EXPECT_EQ(a->password.value, *c.password);
    }
  }
  // A port written with a leading zero never matches.
  ProxyAuthenticator zero("http", "h", "080", "u", "p", std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt);
  EXPECT_FALSE(zero.getPasswordAuthentication("http", "h", 80));
  // A host without a user: none.
  clear();
  SystemProperties::set("http.proxyHost", "h");
  EXPECT_FALSE(authenticator());
}

TEST_F(SetupProxyTest, DebugLinesNeverShowPasswords) {
  std::vector<std::string> lines;
  SetupProxy::overrideDebug(true, [&lines](const std::string& l) { lines.push_back(l); });
  std::string file = dir.file(
      "settings.xml",
      settings(
          "<proxy><host>h</host><port>1</port><username>u</username><password>s3cret</password>"
          "</proxy>"));
  SetupReads found = over({{"QUARRY_MAVEN_HOME", dir.path()}});
  SetupProxy::setupProperties(found);
  ASSERT_TRUE(authenticator());
  Authenticator::requestPasswordAuthentication("https", "h", 1);
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;
  for (const char* want :
       {"quarry-proxy, found ", "quarry-proxy, in map:\n", "  password=****\n", "  host=h\n",
        "quarry-proxy: setProperty(http.proxyPassword, ****)\n",
        "quarry-proxy: setProperty(https.proxyPassword, ****)\n",
        "quarry-proxy: setProperty(http.proxyHost, h)\n",
        "quarry-proxy, Authenticator.getPasswordAuthentication:\n  protocol=https\n  host=h\n  "
        "port=1\n"})
    EXPECT_NE(all.find(want), std::string::npos) << want << "\nin:\n" << all;
  lines.clear();
  SetupReads missing = over({{"MAVEN_HOME", "/nowhere"}});
  SetupProxy::setupProperties(missing);
  EXPECT_EQ(lines, std::vector<std::string>{"quarry-proxy, not found:/nowhere/settings.xml"});
}

// A loopback listener that tells whether anybody connected.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  bool connected() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
};

TEST_F(SetupProxyTest, NoEntityOrDtdIsFetched) {
  Listener server;
  std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/x";
  std::string secret = dir.file("secret.txt", "LEAKED");
  struct Case {
    const char* name;
    std::string doc;
    std::optional<std::string> host;  // nothing: the parse fails
  };
  const Case cases[] = {
      {"an external general entity from a file",
       "<!DOCTYPE settings [<!ENTITY x SYSTEM \"file://" + secret + "\">]>" +
           body("<proxy><host>a&x;b</host></proxy>"),
       "ab"},
      {"an external general entity over the network",
       "<!DOCTYPE settings [<!ENTITY x SYSTEM \"" + url + "\">]>" +
           body("<proxy><host>a&x;b</host></proxy>"),
       "ab"},
      {"an external DTD",
       "<!DOCTYPE settings SYSTEM \"" + url + "\">" + body("<proxy><host>h</host></proxy>"), "h"},
      {"an external parameter entity",
       "<!DOCTYPE settings [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]>" +
           body("<proxy><host>h</host></proxy>"),
       "h"},
      {"an internal entity is fine",
       "<!DOCTYPE settings [<!ENTITY x \"in\">]>" + body("<proxy><host>&x;</host></proxy>"), "in"},
  };
  for (const auto& c : cases) {
    clear();
    std::string file = dir.file("settings.xml", c.doc);
    if (c.host) {
      applyFile(file);
      EXPECT_EQ(SystemProperties::get("http.proxyHost"), c.host) << c.name;
    } else {
      EXPECT_THROW(applyFile(file), SettingsParseException) << c.name;
    }
  }
  EXPECT_FALSE(server.connected());
}

TEST_F(SetupProxyTest, MalformedDocumentsFailAndWriteNothing) {
  std::string laughs = "<!DOCTYPE settings [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  for (char c = 'b'; c <= 'l'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    laughs += "<!ENTITY " + std::string(1, c) + " \"";
    for (int i = 0; i < 10; ++i) laughs += "&" + prev + ";";
    laughs += "\">";
  }
  laughs += "]>" + body("<proxy><host>&l;</host></proxy>");
  const std::pair<const char*, std::string> cases[] = {
      {"not XML", "proxy: h"},
      {"unclosed", "<settings><proxies><proxy><host>h</host>"},
      {"mismatched", settings("<proxy><host>h</port></proxy>")},
      {"invalid UTF-8", settings("<proxy><host>h\xC3\x28</host></proxy>")},
      {"a truncated UTF-8 sequence", settings("<proxy><host>h\xE2\x82</host></proxy>")},
      {"an undefined entity", settings("<proxy><host>&nope;</host></proxy>")},
      {"entity expansion beyond the amplification limit", laughs},
      // A good entry before the fault: all entries are read before any is applied.
      {"two roots", settings("<proxy><host>h</host></proxy>") + "<settings/>"},
      {"a fault after a good entry", settings("<proxy><host>h</host></proxy><proxy>")},
      {"empty", ""},
  };
  for (const auto& [name, doc] : cases) {
    clear();
    std::string file = dir.file("settings.xml", doc);
    try {
      applyFile(file);
      ADD_FAILURE() << name;
    } catch (const SettingsParseException& e) {
      EXPECT_NE(std::string(e.message()).find(file + ": "), std::string::npos) << e.message();
      EXPECT_NE(std::string(e.message()).find(" at line "), std::string::npos) << e.message();
    }
    EXPECT_TRUE(written().empty()) << name;
  }
  EXPECT_THROW(applyFile(dir.path() + "/missing.xml"), zarn::base::IoException);
}

TEST_F(SetupProxyTest, DeepNestingIsHandledWithoutRecursion) {
  const int depth = 100000;
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<e>";
    close += "</e>";
  }
  // Deep inside a proxy's host (its text is dropped), and around the whole settings element.
  auto inside = SetupProxy::readProxies(
      settings("<proxy><host>h" + open + "x" + close + "</host><port>1</port></proxy>"));
  EXPECT_EQ(inside, (std::vector<ProxyEntry>{{{"host", "h"}, {"port", "1"}}}));
  auto around = SetupProxy::readProxies(open + body("<proxy><host>h</host></proxy>") + close);
  EXPECT_EQ(around, (std::vector<ProxyEntry>{{{"host", "h"}}}));
}

}  // namespace
}  // namespace quarry::proxy
