// The launcher on a cold machine behind the networks users have: a proxy that asks for its
// password (configured in settings.xml or in the shared configuration store), HTTPS through its
// tunnel, a wrong proxy password, a server whose head holds a line too long to take, and a slow
// small file whose progress shows in a terminal.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "launcher/BuildConstants.h"
#include "support/E2eProject.h"
#include "support/TmuxPane.h"
#include "support/httpd/Httpd.h"
#include "support/httpd/Tinyproxy.h"

namespace fs = std::filesystem;
using zarn::testing::Httpd;
using zarn::testing::portOf;
using zarn::testing::readFile;
using zarn::testing::TempDir;
using zarn::testing::Tinyproxy;
using zarn::testing::TmuxPane;
using zarn::testing::writeFile;

namespace {

const std::string kVersion(zarn::constants::BuildInfo::zarnVersion);
// The test daemon's repository as the build publishes it: its POM and its jar (22 KB).
const fs::path kRepo = zarn::testing::testDaemonRepo();
const std::string kPom = zarn::testing::testDaemonArtifact("pom");
const std::string kJar = zarn::testing::testDaemonArtifact("jar");
const std::string kPassword = "s3cret-Pr0xy-pw";

// A project with no daemon classpath cached, its resolver cache, Maven home and configuration
// store in folders of its own.
struct Cold : zarn::testing::ColdProject {
  std::string store = home.path() + "/config.json";
  explicit Cold(const std::string& repositories) : ColdProject(repositories) {
    env["QUARRY_MAVEN_HOME"] = home.path() + "/m2";
    env["SHARED_TOOL_CONFIG"] = store;
    fs::create_directories(home.path() + "/m2");
  }
  // A proxy entry with the user bob and this password, or with no user.
  void settings(int port, const std::optional<std::string>& password) {
    std::string user =
        password ? "<username>bob</username><password>" + *password + "</password>" : "";
    writeFile(home.path() + "/m2/settings.xml",
              "<settings><proxies><proxy><id>office</id><host>127.0.0.1</host><port>" +
                  std::to_string(port) + "</port>" + user +
                  "<nonProxyHosts></nonProxyHosts></proxy></proxies></settings>");
  }
  // The password as the store writes it: "value:<password>", "env:<NAME>".
  void storeProxy(int port, const std::string& password) {
    writeFile(store, R"({"httpProxy": {"address": "http://127.0.0.1:)" + std::to_string(port) +
                         R"(", "user": "value:bob", "password": ")" + password + R"("}})");
  }
  bool jarCached() const {
    for (const auto& e : fs::recursive_directory_iterator(home.path() + "/cache"))
      if (e.path().filename() == "zarn-runner-daemon_3-" + kVersion + ".jar") return true;
    return false;
  }
};

enum class From { Settings, Store };

TEST(ProvisionNetwork, AProxyThatAsksForItsPasswordFromSettingsOrTheStore) {
  Httpd server({.root = kRepo, .https = true, .otherHost = false});
  Tinyproxy proxy(
      {.user = "bob", .password = kPassword, .connectPorts = {portOf(server.httpsUrl())}});
  struct Case {
    const char* name;
    From from;
    bool https;
  };
  const Case cases[] = {
      {"settings.xml, http", From::Settings, false},
      {"settings.xml, https tunnel", From::Settings, true},
      {"configuration store, http", From::Store, false},
      {"configuration store, https tunnel", From::Store, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    Cold p(c.https ? server.httpsUrl("") : server.url(""));
    if (c.from == From::Settings)
      p.settings(proxy.port(), kPassword);
    else
      p.storeProxy(proxy.port(), "value:" + kPassword);
    std::string before = proxy.log();
    // Through the daemon, so that the launcher's log has entries to look through.
    auto r = p.zarn({"-Djavax.net.ssl.trustStore=" + server.caFile().string(), "println:through"});
    EXPECT_EQ(r.code, 0) << r.err << "\n" << proxy.log().substr(before.size());
    EXPECT_EQ(r.out, "through\n");
    EXPECT_TRUE(p.jarCached());
    // Every request came through the proxy: forwarded by it, or through its tunnel.
    auto log = server.requests();
    EXPECT_FALSE(log.empty());
    for (const auto& q : log) EXPECT_EQ(q.header("Via").has_value(), !c.https) << q.target;
    std::string seen = proxy.log().substr(before.size());
    if (c.https) {
      EXPECT_NE(seen.find("CONNECT 127.0.0.1:" + std::to_string(portOf(server.httpsUrl()))),
                std::string::npos)
          << seen;
    }
    EXPECT_FALSE(p.log().empty());
    for (const auto& text : {r.out, r.err, p.log()})
      EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  }
}

// Where the proxy and its credentials are set for a run.
enum class Set { Settings, SettingsWithoutUser, Store, StoreFromEnvironment, Properties, Nowhere };

// A wrong password, or none: the run fails with the resolver's message, which names the URL and
// the proxy's answer, and after a proxy's refusal a line that names the proxy and where its
// credentials were set (the settings file, the store, the environment variable the store names,
// the system properties), or where they go when none was; the password shows nowhere. tinyproxy
// answers no credentials with 407 and wrong ones with 401; the test server, taken as a proxy,
// answers a wrong password with 407 again. A 407 from a server that is no proxy of the run
// names no proxy.
TEST(ProvisionNetwork, AWrongProxyPasswordFailsNamingTheUrlTheAnswerAndTheProxy) {
  Httpd server({.root = kRepo, .https = true, .otherHost = false});
  Tinyproxy tiny({.user = "bob", .password = kPassword});
  Httpd asksAgain(
      {.root = kRepo, .otherHost = false, .rules = "/* proxy-auth=bob:" + kPassword + "\n"});
  const std::string tinyName = "127.0.0.1:" + std::to_string(tiny.port());
  const std::string againName = "127.0.0.1:" + std::to_string(portOf(asksAgain.url()));
  const std::string asked = "Server returned HTTP response code: 407 for URL: ";
  const std::string refused = " refused the user bob and the password set by ";
  const std::string none = " asks for a user and password, and none is set by ";
  struct Case {
    const char* name;
    int port;
    bool https;
    Set set;
    std::string answer;
    // The line after the answer's, with the project's home folder as "HOME"; empty: no line
    // names a proxy.
    std::string then;
  };
  const std::string entry =
      "<username> and <password> in the <proxy> entry of HOME/m2/settings.xml";
  const std::string store =
      "httpProxy.user and httpProxy.password in the shared configuration "
      "store HOME/config.json";
  const Case cases[] = {
      {"tinyproxy, http", tiny.port(), false, Set::Settings, "unauthorized: ", ""},
      {"tinyproxy, https tunnel", tiny.port(), true, Set::Settings,
       "CONNECT tunnel failed, response 401", "the proxy " + tinyName + refused + entry},
      {"tinyproxy, no user in settings.xml, http", tiny.port(), false, Set::SettingsWithoutUser,
       asked, "the proxy " + tinyName + none + entry},
      {"tinyproxy, no user in settings.xml, https tunnel", tiny.port(), true,
       Set::SettingsWithoutUser, "CONNECT tunnel failed, response 407",
       "the proxy " + tinyName + none + entry},
      {"a proxy that asks again, settings.xml", portOf(asksAgain.url()), false, Set::Settings,
       asked, "the proxy " + againName + refused + entry},
      {"a proxy that asks again, the store", portOf(asksAgain.url()), false, Set::Store, asked,
       "the proxy " + againName + refused + store},
      {"a proxy that asks again, the store's environment variable", portOf(asksAgain.url()), false,
       Set::StoreFromEnvironment, asked,
       "the proxy " + againName + refused + store +
           ", the password from the environment variable ZARN_TEST_PROXY_PASSWORD"},
      {"a proxy that asks again, system properties", portOf(asksAgain.url()), false,
       Set::Properties, asked,
       "the proxy " + againName + refused +
           "the system properties http.proxyUser and http.proxyPassword"},
      {"a repository that answers 407, no proxy", 0, false, Set::Nowhere, asked, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wrong = "wr0ng-" + kPassword;
    Cold p(c.set == Set::Nowhere ? asksAgain.url("")
                                 : (c.https ? server.httpsUrl("") : server.url("")));
    std::vector<std::string> args{"-Djavax.net.ssl.trustStore=" + server.caFile().string()};
    switch (c.set) {
      case Set::Settings:
        p.settings(c.port, wrong);
        break;
      case Set::SettingsWithoutUser:
        p.settings(c.port, std::nullopt);
        break;
      case Set::Store:
        p.storeProxy(c.port, "value:" + wrong);
        break;
      case Set::StoreFromEnvironment:
        p.storeProxy(c.port, "env:ZARN_TEST_PROXY_PASSWORD");
        p.env["ZARN_TEST_PROXY_PASSWORD"] = wrong;
        break;
      case Set::Properties:
        for (const auto& d :
             {"-Dhttp.proxyHost=127.0.0.1", "-Dhttp.nonProxyHosts=", "-Dhttp.proxyUser=bob"})
          args.push_back(d);
        args.push_back("-Dhttp.proxyPort=" + std::to_string(c.port));
        args.push_back("-Dhttp.proxyPassword=" + wrong);
        break;
      case Set::Nowhere:
        break;
    }
    args.insert(args.end(), {"--no-daemon", "println:never"});
    auto r = p.zarn(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    std::string pom = (c.set == Set::Nowhere ? asksAgain.url(kPom)
                       : c.https             ? server.httpsUrl(kPom)
                                             : server.url(kPom));
    EXPECT_NE(r.err.find(pom), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Exception in thread"), std::string::npos) << r.err;
    // The answer's line, then the proxy's.
    auto at = r.err.find(c.answer);
    ASSERT_NE(at, std::string::npos) << r.err;
    auto next = r.err.find('\n', at);
    ASSERT_NE(next, std::string::npos) << r.err;
    std::string line = r.err.substr(next + 1, r.err.find('\n', next + 1) - next - 1);
    std::string then = c.then;
    for (auto h = then.find("HOME"); h != std::string::npos; h = then.find("HOME"))
      then.replace(h, 4, p.home.path());
    if (then.empty())
      EXPECT_EQ(r.err.find("the proxy "), std::string::npos) << r.err;
    else
      EXPECT_EQ(line.substr(line.find_first_not_of(' ')), then) << r.err;
    for (const auto& text : {r.out, r.err, p.log()})
      EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  }
}

// A head line over libcurl's limit is a failed download of that file: the resolution goes on
// to the next repository, and with none left it ends naming the URL, as any failed download.
TEST(ProvisionNetwork, AHeadLineTooLongToTakeIsAFailedDownloadOfThatFile) {
  Httpd longHeads({.root = kRepo, .otherHost = false, .rules = "/* long-header=200000\n"});
  Httpd good({.root = kRepo, .otherHost = false});
  {
    SCOPED_TRACE("another repository has the files");
    Cold p(longHeads.url("") + "|" + good.url(""));
    auto r = p.zarn({"--no-daemon", "println:elsewhere"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "elsewhere\n");
    EXPECT_GE(longHeads.count(kPom), 1);
    EXPECT_TRUE(p.jarCached());
  }
  {
    SCOPED_TRACE("no other repository");
    Cold p(longHeads.url(""));
    auto r = p.zarn({"--no-daemon", "println:never"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(longHeads.url(kPom)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("java.net.ProtocolException"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("OutOfMemoryError"), std::string::npos) << r.err;
  }
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The share of a progress text: "12.5" of a bar line "   12.5% [#         ] 2.7 KiB", or of a
// plain line "<url> (12.50 %, 2745 / 21965)"; empty when the line has none.
std::string shareOf(const std::string& line) {
  auto end = line.find('%');
  if (end == std::string::npos) return "";
  while (end > 0 && line[end - 1] == ' ') --end;
  auto start = end;
  while (start > 0 &&
         (std::isdigit(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '.'))
    --start;
  return line.substr(start, end - start);
}

// The daemon's jar is small (it is received whole before it is written) and here it takes
// some 7.5 s: its progress shows while it comes, in the bars of a terminal and in the plain
// lines (the "Still downloading" block), as a large file's does.
TEST(ProvisionNetwork, ASlowSmallFileShowsItsProgressInATerminal) {
  auto size = fs::file_size(kRepo / kJar.substr(1));
  ASSERT_LT(size, 64u * 1024);
  Httpd server({.root = kRepo,
                .otherHost = false,
                .rules = kJar + " rate=" + std::to_string(size * 2 / 15) + "\n"});
  const std::string jarUrl = server.url(kJar);
  struct Case {
    const char* name;
    std::string env;  // of the run in the terminal
    // The share shown under way, from the screen; empty while there is none.
    std::function<std::string(const TmuxPane::Screen&)> share;
  };
  const Case cases[] = {
      {"progress bars", "",
       [&](const TmuxPane::Screen& s) -> std::string {
         for (std::size_t i = 0; i + 1 < s.size(); ++i)
           if (s[i] == jarUrl) return shareOf(s[i + 1]);
         return "";
       }},
      {"plain lines", "CI=1",
       [&](const TmuxPane::Screen& s) -> std::string {
         bool block = false;
         for (const auto& l : s) {
           if (l == "Still downloading:") block = true;
           if (block && l.rfind(jarUrl + " (", 0) == 0) return shareOf(l);
         }
         return "";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cold p(server.url(""));
    std::string command = "cd " + quoted(p.dir.path()) +
                          " && env -u CI -u INSIDE_EMACS -u QUARRY_NO_TERM -u QUARRY_PROGRESS " +
                          c.env;
    for (const auto& [k, v] : p.env) command += " " + k + "=" + quoted(v);
    command += " " + quoted(zarn::testing::e2eZarn()) +
               " --no-daemon println:slow; echo \"ZARN EXIT $?\"; exec sleep 3600";
    TmuxPane pane(command, 200, 60);
    // Some of the jar, not all of it, while it comes.
    auto underWay = [&](const TmuxPane::Screen& s) {
      std::string share = c.share(s);
      return !share.empty() && std::stod(share) > 0 && std::stod(share) < 100;
    };
    auto live = pane.until(
        [&](const TmuxPane::Screen& s) {
          return underWay(s) || (!s.empty() && s.back().rfind("ZARN EXIT", 0) == 0);
        },
        true);
    EXPECT_TRUE(underWay(live)) << TmuxPane::dump(live);
    auto final = pane.until(
        [](const TmuxPane::Screen& s) { return !s.empty() && s.back().rfind("ZARN EXIT", 0) == 0; },
        true);
    ASSERT_FALSE(final.empty());
    EXPECT_EQ(final.back(), "ZARN EXIT 0") << TmuxPane::dump(final);
  }
}

}  // namespace
