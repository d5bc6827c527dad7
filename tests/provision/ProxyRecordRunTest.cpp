// The proxy set-up end to end: a proxy in the user's settings file or the configuration store
// reaches the tool on cold and warm runs, a warm run follows each input of the set-up, and it
// trusts only a whole, owner-only record of what the set-up set.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ServedGraph.h"
#include "support/E2eProject.h"
#include "support/httpd/Httpd.h"

// Beside the served graph and the cold project, whose names it takes as they are.
namespace zarn::testing::served {

namespace {
std::string settingsXml(const std::string& host, const std::string& port) {
  return "<settings><proxies><proxy><id>office</id><active>true</active><protocol>http</protocol>"
         "<host>" +
         host + "</host><port>" + port +
         "</port><username>alice</username>"
         "<password>pr0xy-s3cret</password><nonProxyHosts>none.invalid</nonProxyHosts></proxy>"
         "</proxies></settings>";
}
}  // namespace

// A proxy in the user's settings file or in the configuration store became the standard proxy
// properties only inside zarn-provision, which runs on a cache miss: a warm run (the usual one)
// gave the tool none of them, and a settings file that was not well-formed went unreported.
// The derived properties count as user-set on cold and warm runs alike (the daemon's and the
// one-shot JVM's); a malformed settings file fails the run with the parser's message; and a
// run with nothing changed takes them from the record beside the cached classpath, without
// setting proxies up again.
TEST(Provision, TheProxyOfTheUsersSettingsIsUserSetOnColdAndWarmRuns) {
  TempDir served, m2;
  Repo repo{served.path()};
  publishGraph(repo);
  // The test server is the proxy: a request in proxy form is served from its folder.
  Httpd proxy({.root = served.path()});
  const std::string port = proxy.url("").substr(proxy.url("").rfind(':') + 1);
  const std::string settings = m2.path() + "/settings.xml";
  writeFile(settings, settingsXml("127.0.0.1", port));
  // A repository that only the proxy reaches.
  ColdProject p("http://repo.invalid");
  p.env["MAVEN_HOME"] = m2.path();
  const std::vector<std::string> show{"prop:http.proxyHost", "prop:https.proxyPort",
                                      "prop:http.proxyUser", "prop:https.proxyPassword",
                                      "prop:http.nonProxyHosts"};
  const std::string expected = "127.0.0.1\n" + port + "\nalice\npr0xy-s3cret\nnone.invalid\n";

  auto cold = p.zarn(show);
  ASSERT_EQ(cold.code, 0) << cold.err;
  EXPECT_EQ(cold.out, expected);
  bool proxied = false;
  for (const auto& r : proxy.requests())
    proxied |= r.target.rfind("http://repo.invalid/com/corvent/zarn-runner-daemon_3/", 0) == 0;
  EXPECT_TRUE(proxied);
  struct stat st {};
  ASSERT_EQ(::stat((p.daemonDir + "/cache/proxy-settings").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Warm, through the running daemon and in a one-shot JVM.
  for (bool noDaemon : {false, true}) {
    SCOPED_TRACE(noDaemon ? "no daemon" : "daemon");
    std::vector<std::string> args = show;
    if (noDaemon) args.insert(args.begin(), "-i");
    auto warm = p.zarn(args);
    EXPECT_EQ(warm.code, 0) << warm.err;
    EXPECT_EQ(warm.out, expected);
    EXPECT_EQ(warm.err, "");
  }
  EXPECT_EQ(p.log().find("pr0xy-s3cret"), std::string::npos);
  // The one-shot JVM gets the password through its argument file (a descriptor it inherits),
  // not its command line.
  pid_t oneShot = p.start({"-i", "pid", "sleep:60000"}, 1);
  ASSERT_TRUE(zarn::testing::eventually(
      [&] { return readFile(p.dir / "stdout.1").find('\n') != std::string::npos; }));
  long child = std::atol(readFile(p.dir / "stdout.1").c_str());
  ASSERT_GT(child, 0);
  std::string words = readFile("/proc/" + std::to_string(child) + "/cmdline");
  EXPECT_NE(words.find(std::string("-Dhttp.proxyHost=127.0.0.1") + '\0'), std::string::npos);
  EXPECT_EQ(words.find("pr0xy-s3cret"), std::string::npos);
  EXPECT_NE(words.find(std::string(1, '\0') + "@/dev/fd/"), std::string::npos);
  ::kill(static_cast<pid_t>(child), SIGKILL);
  p.finish(oneShot, 1);

  // With nothing changed the set-up does not run again: the first run with its debug switch
  // sets proxies up (the switch is one of its inputs) and says so, the next one takes the
  // record.
  auto debug = p.zarn({"-Dquarry.proxy-setup.debug=true", "prop:http.proxyHost"});
  EXPECT_EQ(debug.out, "127.0.0.1\n");
  EXPECT_NE(debug.err.find("quarry-proxy, found " + settings), std::string::npos) << debug.err;
  auto again = p.zarn({"-Dquarry.proxy-setup.debug=true", "prop:http.proxyHost"});
  EXPECT_EQ(again.out, "127.0.0.1\n");
  EXPECT_EQ(again.err.find("quarry-proxy"), std::string::npos) << again.err;

  // A changed file is read again.
  writeFile(settings, settingsXml("127.0.0.2", port));
  EXPECT_EQ(p.zarn({"prop:http.proxyHost"}).out, "127.0.0.2\n");

  // A settings file that is not well-formed: the parser's message, exit code 1.
  writeFile(settings, "<settings><proxies>");
  auto malformed = p.zarn({"prop:http.proxyHost"});
  EXPECT_EQ(malformed.code, 1);
  EXPECT_EQ(malformed.out, "");
  EXPECT_NE(malformed.err.find(settings + ": "), std::string::npos) << malformed.err;
  EXPECT_NE(malformed.err.find(" at line 1, column "), std::string::npos) << malformed.err;
  auto stillMalformed = p.zarn({"-i", "prop:http.proxyHost"});
  EXPECT_EQ(stillMalformed.code, 1);
  EXPECT_NE(stillMalformed.err.find(settings + ": "), std::string::npos) << stillMalformed.err;

  // The configuration store's proxy, when the settings file has none.
  fs::remove(settings);
  writeFile(p.env["SHARED_TOOL_CONFIG"],
            R"({"httpProxy": {"address": "http://127.0.0.1:)" + port +
                R"(", "user": "value:bob", "password": "value:st0re-s3cret"}})");
  auto store = p.zarn({"prop:http.proxyHost", "prop:http.proxyUser", "prop:http.proxyPassword"});
  EXPECT_EQ(store.code, 0) << store.err;
  EXPECT_EQ(store.out, "127.0.0.1\nbob\nst0re-s3cret\n");
  auto storeWarm = p.zarn({"-i", "prop:http.proxyHost", "prop:https.proxyUser"});
  EXPECT_EQ(storeWarm.out, "127.0.0.1\nbob\n");

  // A store secret taken from the environment (as from a file or a command) is kept nowhere
  // else, and a new value counts at the next run, warm as it is.
  writeFile(p.env["SHARED_TOOL_CONFIG"],
            R"({"httpProxy": {"address": "http://127.0.0.1:)" + port +
                R"(", "user": "value:bob", "password": "env:ZARN_TEST_PROXY_SECRET"}})");
  p.env["ZARN_TEST_PROXY_SECRET"] = "f1rst-s3cret";
  auto fromEnv = p.zarn({"prop:http.proxyPassword"});
  EXPECT_EQ(fromEnv.code, 0) << fromEnv.err;
  EXPECT_EQ(fromEnv.out, "f1rst-s3cret\n");
  EXPECT_FALSE(fs::exists(p.daemonDir + "/cache/proxy-settings"));
  p.env["ZARN_TEST_PROXY_SECRET"] = "s3cond-s3cret";
  EXPECT_EQ(p.zarn({"prop:http.proxyPassword"}).out, "s3cond-s3cret\n");
  EXPECT_EQ(p.zarn({"-i", "prop:https.proxyPassword"}).out, "s3cond-s3cret\n");
  EXPECT_FALSE(fs::exists(p.daemonDir + "/cache/proxy-settings"));
}

// The user's -D properties and the set-up's meet by one rule on cold and warm runs, in the
// daemon and in the one-shot JVM alike: a property the set-up sets has the set-up's value over
// the one given (the set-up sets it after the given ones are in place), one it only reads stays
// as given, and any other given property stays beside them.
TEST(Provision, TheSetUpsPropertiesStandOverGivenOnesOnColdAndWarmRuns) {
  TempDir served, m2;
  Repo repo{served.path()};
  publishGraph(repo);
  Httpd proxy({.root = served.path()});
  const std::string port = proxy.url("").substr(proxy.url("").rfind(':') + 1);
  // A proxy with no user: the set-up reads the user's property and leaves it as it is.
  writeFile(m2.path() + "/settings.xml",
            "<settings><proxies><proxy><active>true</active><protocol>http</protocol>"
            "<host>127.0.0.1</host><port>" +
                port + "</port></proxy></proxies></settings>");
  ColdProject p("http://repo.invalid");
  p.env["MAVEN_HOME"] = m2.path();
  const std::vector<std::string> args{"-Dhttp.proxyHost=given.invalid",
                                      "-Dhttp.proxyUser=carol",
                                      "-Dzarn.mine=1",
                                      "-Dquarry.proxy-setup.debug=true",
                                      "prop:http.proxyHost",
                                      "prop:http.proxyUser",
                                      "prop:zarn.mine",
                                      "prop:http.proxyPort"};
  const std::string expected = "127.0.0.1\ncarol\n1\n" + port + "\n";
  struct Run {
    const char* name;
    bool noDaemon;
    // Whether the set-up runs (its debug lines say so), or the record is taken.
    bool setsUp;
  } runs[] = {{"cold", false, true},
              {"warm, through the daemon", false, false},
              {"warm, in a one-shot JVM", true, false}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    std::vector<std::string> words = args;
    if (run.noDaemon) words.insert(words.begin(), "-i");
    auto r = p.zarn(words);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err.find("quarry-proxy") != std::string::npos, run.setsUp) << r.err;
  }
}

// A Java home that a warm run lacks is resolved by zarn-provision after the classpath and the
// proxy properties came from the cache and the record: its own set-up at its start sets the
// proxy up from the same inputs, so the JVM index and the JDK come through the proxy as the
// classpath did.
TEST(Provision, AJavaHomeAfterAWarmClasspathComesThroughTheProxyToo) {
  TempDir served, m2, scratch, archives;
  Repo repo{served.path()};
  publishGraph(repo);
  // Reached only through the proxy, as the repository is.
  publishJdk(repo, "http://repo.invalid", "9.9.9", scratch.path());
  Httpd proxy({.root = served.path()});
  const std::string port = proxy.url("").substr(proxy.url("").rfind(':') + 1);
  writeFile(m2.path() + "/settings.xml", settingsXml("127.0.0.1", port));
  ColdProject p("http://repo.invalid");
  p.env["MAVEN_HOME"] = m2.path();
  p.env["QUARRY_ARCHIVE_CACHE"] = archives.path();
  auto cold = p.zarn({"-i", "println:system"});
  ASSERT_EQ(cold.code, 0) << cold.err;
  ASSERT_TRUE(fs::exists(p.daemonDir + "/cache/proxy-settings"));

  writeFile(p.dir / ".zarn-jvm-version", "zulu:21\n");
  writeFile(p.dir / ".zarn-jvm-index-version", "9.9.9\n");
  proxy.reset();
  for (bool noDaemon : {true, false}) {
    SCOPED_TRACE(noDaemon ? "no daemon" : "daemon");
    std::vector<std::string> args{"prop:http.proxyHost", "prop:https.proxyPassword"};
    if (noDaemon) args.insert(args.begin(), "-i");
    auto warm = p.zarn(args);
    EXPECT_EQ(warm.code, 0) << warm.err;
    EXPECT_EQ(warm.out, "127.0.0.1\npr0xy-s3cret\n");
  }
  EXPECT_TRUE(fs::exists(p.daemonDir + "/cache/java-home"));
  bool index = false, jdk = false;
  for (const auto& r : proxy.requests()) {
    index |= r.target.rfind("http://repo.invalid/com/corvent/jvm-index/", 0) == 0;
    jdk |= r.target == "http://repo.invalid/jdks/zulu-21.tgz";
  }
  EXPECT_TRUE(index);
  EXPECT_TRUE(jdk);
}

namespace {
// A warm project whose proxy set-up has not run yet: none of the variables it reads come from
// this process.
struct ProxyProject : Project {
  ProxyProject() {
    for (const char* name : {"QUARRY_MAVEN_HOME", "MAVEN_HOME", "SHARED_TOOL_CONFIG",
                             "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
      ::unsetenv(name);
    fs::remove(record());
  }
  std::string record() const { return daemonDir + "/cache/proxy-settings"; }
};

void writeSettings(const std::string& dir, const std::string& host) {
  fs::create_directories(dir);
  writeFile(dir + "/settings.xml", settingsXml(host, "3128"));
}

void writeStore(const std::string& file, const std::string& host) {
  fs::create_directories(fs::path(file).parent_path());
  writeFile(file, R"({"httpProxy": {"address": "http://)" + host + R"(:3128"}})");
}
}  // namespace

// The set-up reports what it read: each input changed on its own (the variables and properties
// that choose the settings file and the store, the files themselves, a property the set-up
// sets only when it is not given) is followed by the next warm run, and a run with nothing
// changed takes the record.
TEST(Provision, AWarmRunFollowsEachInputOfTheProxySetUp) {
  ProxyProject p;
  TempDir t;
  const std::string home = t / "home";
  std::vector<std::string> given;
  struct Step {
    const char* change;
    std::function<void()> apply;
    std::string host;
    // Whether the set-up sets the tunneling property (which the tool is not shown: its record
    // says).
    bool setsTunneling;
  };
  const Step steps[] = {
      {"a settings file under MAVEN_HOME",
       [&] {
         writeSettings(t / "a", "a.example");
         p.env["MAVEN_HOME"] = t / "a";
       },
       "a.example", true},
      {"that file rewritten", [&] { writeSettings(t / "a", "b.example"); }, "b.example", true},
      {"that file replaced by another",
       [&] {
         writeSettings(t / "a2", "c.example");
         fs::rename(t / "a2/settings.xml", t / "a/settings.xml");
       },
       "c.example", true},
      {"QUARRY_MAVEN_HOME set",
       [&] {
         writeSettings(t / "q", "d.example");
         p.env["QUARRY_MAVEN_HOME"] = t / "q";
       },
       "d.example", true},
      {"QUARRY_MAVEN_HOME unset", [&] { p.env.erase("QUARRY_MAVEN_HOME"); }, "c.example", true},
      {"quarry.maven.home given",
       [&] {
         p.env.erase("MAVEN_HOME");
         writeSettings(t / "qp", "e.example");
         given = {"-Dquarry.maven.home=" + (t / "qp")};
       },
       "e.example", true},
      {"maven.home given",
       [&] {
         writeSettings(t / "mp", "f.example");
         given = {"-Dmaven.home=" + (t / "mp")};
       },
       "f.example", true},
      {"user.home given",
       [&] {
         writeSettings(home + "/.m2", "g.example");
         given = {"-Duser.home=" + home};
       },
       "g.example", true},
      {"that settings file removed: the store of SHARED_TOOL_CONFIG",
       [&] {
         fs::remove(home + "/.m2/settings.xml");
         writeStore(t / "s1.json", "h.example");
         p.env["SHARED_TOOL_CONFIG"] = t / "s1.json";
       },
       "h.example", true},
      {"shared-tool.config given",
       [&] {
         p.env.erase("SHARED_TOOL_CONFIG");
         writeStore(t / "s2.json", "i.example");
         given.push_back("-Dshared-tool.config=" + (t / "s2.json"));
       },
       "i.example", true},
      {"the store under XDG_DATA_HOME",
       [&] {
         given.pop_back();
         writeStore(t / "xdg/sharedtool/secrets/config.json", "j.example");
         p.env["XDG_DATA_HOME"] = t / "xdg";
       },
       "j.example", true},
      {"that store rewritten",
       [&] { writeStore(t / "xdg/sharedtool/secrets/config.json", "k.example"); }, "k.example",
       true},
      {"the store under the home folder",
       [&] {
         p.env.erase("XDG_DATA_HOME");
         writeStore(home + "/.local/share/sharedtool/secrets/config.json", "l.example");
       },
       "l.example", true},
      {"the tunneling property given",
       [&] { given.push_back("-Djdk.http.auth.tunneling.disabledSchemes=Basic"); }, "l.example",
       false},
      {"and no longer given", [&] { given.pop_back(); }, "l.example", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change);
    step.apply();
    // The debug switch, given at each run, makes each set-up say that it ran.
    std::vector<std::string> args = given;
    for (const char* a : {"-Dquarry.proxy-setup.debug=true", "prop:http.proxyHost"})
      args.push_back(a);
    auto changed = p.zarn(args);
    EXPECT_EQ(changed.code, 0) << changed.err;
    EXPECT_EQ(changed.out, step.host + "\n");
    EXPECT_NE(changed.err.find("quarry-proxy"), std::string::npos) << changed.err;
    EXPECT_EQ(readFile(p.record()).find(R"("s","jdk.http.auth.tunneling.disabledSchemes")") !=
                  std::string::npos,
              step.setsTunneling)
        << readFile(p.record());
    auto same = p.zarn(args);
    EXPECT_EQ(same.out, changed.out);
    EXPECT_EQ(same.err.find("quarry-proxy"), std::string::npos) << same.err;
  }
}

// A record that is not whole, not the user's alone, names a property the set-up never sets, or
// is no regular file is not trusted: the set-up runs again (its debug lines say so) and writes
// the record anew, owner-only, which the next run takes.
TEST(Provision, AWarmRunTrustsOnlyAWholeOwnerOnlyRecordOfProxyProperties) {
  ProxyProject p;
  TempDir m2;
  writeSettings(m2.path(), "127.0.0.1");
  p.env["MAVEN_HOME"] = m2.path();
  const std::vector<std::string> args{"-Dquarry.proxy-setup.debug=true", "prop:http.proxyHost",
                                      "prop:http.proxyPort", "prop:http.proxyUser",
                                      "prop:zarn.planted"};
  const std::string expected = "127.0.0.1\n3128\nalice\nnull\n";
  ASSERT_EQ(p.zarn(args).out, expected);
  const std::string whole = readFile(p.record());
  ASSERT_EQ(p.zarn(args).err.find("quarry-proxy"), std::string::npos);

  auto cut = [&](std::size_t at) {
    return [&, at] {
      writeFile(p.record(), whole.substr(0, at));
      ::chmod(p.record().c_str(), 0600);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"cut after its key", cut(whole.find(",[") + 2)},
      {"cut before the properties set", cut(whole.find("\"s\""))},
      {"cut after the host", cut(whole.find("http.proxyPort\"") - 5)},
      {"cut before its last bracket", cut(whole.size() - 1)},
      {"open to others", [&] { ::chmod(p.record().c_str(), 0644); }},
      {"open to the group", [&] { ::chmod(p.record().c_str(), 0660); }},
      {"with a property the set-up never sets",
       [&] {
         std::string planted = whole;
         planted.insert(planted.find(",[") + 2, R"("s","zarn.planted","x",)");
         writeFile(p.record(), planted);
         ::chmod(p.record().c_str(), 0600);
       }},
      {"a folder with entries",
       [&] {
         fs::remove(p.record());
         fs::create_directories(p.record() + "/inside");
         writeFile(p.record() + "/inside/file", "x");
       }},
      {"a FIFO",
       [&] {
         fs::remove(p.record());
         ::mkfifo(p.record().c_str(), 0600);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    auto again = p.zarn(args);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, expected);
    EXPECT_NE(again.err.find("quarry-proxy, found"), std::string::npos) << again.err;
    struct stat st {};
    ASSERT_EQ(::lstat(p.record().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(p.record()), whole);
    auto taken = p.zarn(args);
    EXPECT_EQ(taken.out, expected);
    EXPECT_EQ(taken.err.find("quarry-proxy"), std::string::npos) << taken.err;
  }
}

}  // namespace zarn::testing::served
