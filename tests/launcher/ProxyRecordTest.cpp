// The record of a proxy set-up: what it holds survives any text, and it holds only while it is
// whole, of this version, owner-only, and everything it was derived from is as recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "launcher/ProxyRecord.h"
#include "lib/base/FileIo.h"
#include "lib/base/SystemProperties.h"
#include "support/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;
using zarn::base::SystemProperties;
using zarn::launcher::readProxyRecord;
using zarn::launcher::recordedProxyProperties;
using zarn::launcher::renderProxyRecord;
using zarn::launcher::writeProxyRecord;
using zarn::provision::ProxySetup;

namespace {

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class ProxyRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = dir_.path() + "/settings.xml";
    write(settings_, "<settings/>");
    ::setenv("ZARN_RECORD_TEST_HOME", "/opt/maven", 1);
    ::unsetenv("ZARN_RECORD_TEST_UNSET");
    ::unsetenv("ZARN_RECORD_TEST_HOMEWARD");
    ::unsetenv("ZARN_RECORD_TEST_UNSE");
  }
  void TearDown() override {
    ::unsetenv("ZARN_RECORD_TEST_HOME");
    ::unsetenv("ZARN_RECORD_TEST_UNSET");
    ::unsetenv("ZARN_RECORD_TEST_HOMEWARD");
    ::unsetenv("ZARN_RECORD_TEST_UNSE");
    SystemProperties::reset();
  }
  // A set-up as the provisioner reports it for this process as it is now.
  ProxySetup setup() const {
    ProxySetup s;
    s.environment = {{"ZARN_RECORD_TEST_HOME", "/opt/maven"}, {"ZARN_RECORD_TEST_UNSET", {}}};
    s.properties = {{"maven.home", {}}, {"user.home", {}}};
    s.files = {{settings_, zarn::base::fileIdentity(settings_)},
               {dir_.path() + "/absent.json", ""}};
    s.derived = {{"http.proxyHost", "proxy.example"},
                 {"http.proxyPort", "3128"},
                 {"http.proxyPassword", "pa\"ss\\wörd\t\n"}};
    return s;
  }
  // The properties of the record when it holds for this process.
  static std::optional<std::map<std::string, std::string>> holds(const std::string& text) {
    std::vector<std::string> decoded;
    auto p = recordedProxyProperties(text, decoded);
    if (!p) return std::nullopt;
    std::map<std::string, std::string> m;
    for (const auto& [k, v] : *p) m.emplace(k, v);
    return m;
  }

  zarn::testing::TempDir dir_;
  std::string settings_;
};

}  // namespace

// Any text survives: quotes, backslashes, control characters and letters beyond ASCII in names,
// values and paths come back as they were.
TEST_F(ProxyRecordTest, TextsOfAnyKindComeBackAsTheyWere) {
  const std::string values[] = {"plain",    "quo\"te", "back\\slash", "tab\tand\nline", "wörd€",
                                "\x01\x1f", "",        "[\"],{}"};
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    ::setenv("ZARN_RECORD_TEST_HOME", value.c_str(), 1);
    const std::string odd = dir_.path() + "/sp ace\"ö";
    write(odd, value);
    ProxySetup s;
    s.environment = {{"ZARN_RECORD_TEST_HOME", value}};
    s.files = {{odd, zarn::base::fileIdentity(odd)}};
    s.derived = {{"http.proxyPassword", value}, {"http.proxyUser", "u" + value}};
    auto p = holds(renderProxyRecord(s));
    ASSERT_TRUE(p) << renderProxyRecord(s);
    EXPECT_EQ(*p, s.derived);
  }
}

// A record cut short at any byte is no record, whatever the cut leaves; the whole one holds.
TEST_F(ProxyRecordTest, ARecordCutAnywhereIsNoRecord) {
  for (bool escaped : {false, true}) {
    ProxySetup s = setup();
    if (!escaped) s.derived["http.proxyPassword"] = "plain";
    const std::string text = renderProxyRecord(s);
    ASSERT_TRUE(holds(text)) << text;
    for (std::size_t cut = 0; cut < text.size(); ++cut)
      EXPECT_FALSE(holds(text.substr(0, cut))) << "cut at " << cut << ": " << text.substr(0, cut);
  }
}

// Each thing the set-up read, changed, makes the record fail; nothing else does.
TEST_F(ProxyRecordTest, AChangedInputMakesTheRecordFail) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool holds;
  } cases[] = {
      {"nothing changed", [] {}, true},
      {"a variable not read", [] { ::setenv("ZARN_RECORD_TEST_OTHER", "x", 1); }, true},
      {"a variable's value", [] { ::setenv("ZARN_RECORD_TEST_HOME", "/opt/maven2", 1); }, false},
      {"a value that only begins alike",
       [] { ::setenv("ZARN_RECORD_TEST_HOME", "/opt/maven/", 1); }, false},
      {"a variable whose name begins alike",
       [] { ::setenv("ZARN_RECORD_TEST_HOMEWARD", "/opt/maven", 1); }, true},
      {"a variable whose name is the start of one unset",
       [] { ::setenv("ZARN_RECORD_TEST_UNSE", "x", 1); }, true},
      {"a variable unset", [] { ::unsetenv("ZARN_RECORD_TEST_HOME"); }, false},
      {"a variable now set", [] { ::setenv("ZARN_RECORD_TEST_UNSET", "", 1); }, false},
      {"the settings file rewritten", [this] { write(settings_, "<settings></settings>"); }, false},
      {"the settings file replaced by a copy",
       [this] {
         write(settings_ + ".new", "<settings/>");
         fs::rename(settings_ + ".new", settings_);
       },
       false},
      {"the settings file removed", [this] { fs::remove(settings_); }, false},
      {"a file that was absent appears", [this] { write(dir_.path() + "/absent.json", "{}"); },
       false},
      {"a property given that was not", [] { SystemProperties::setByUser("maven.home", "/m"); },
       false},
      {"a property given that is not read", [] { SystemProperties::setByUser("some.other", "x"); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fs::remove(dir_.path() + "/absent.json");
    SystemProperties::reset();
    const std::string text = renderProxyRecord(setup());
    c.change();
    EXPECT_EQ(holds(text).has_value(), c.holds);
  }
}

// A property zarn gave the set-up holds the record only with the same value.
TEST_F(ProxyRecordTest, GivenPropertiesMustStayAsGiven) {
  ProxySetup s = setup();
  s.properties = {{"maven.home", "/m"}, {"user.home", {}}};
  const std::string text = renderProxyRecord(s);
  EXPECT_FALSE(holds(text));
  SystemProperties::setByUser("maven.home", "/m");
  EXPECT_TRUE(holds(text));
  SystemProperties::setByUser("maven.home", "/m2");
  EXPECT_FALSE(holds(text));
  SystemProperties::setByUser("maven.home", "/m");
  SystemProperties::setByUser("user.home", "/h");
  EXPECT_FALSE(holds(text));

  // A password given is never written; that it was given counts.
  SystemProperties::reset();
  s.properties = {{"http.proxyPassword", "hunter2"}};
  const std::string withPassword = renderProxyRecord(s);
  EXPECT_EQ(withPassword.find("hunter2"), std::string::npos) << withPassword;
  EXPECT_FALSE(holds(withPassword));
  SystemProperties::setByUser("http.proxyPassword", "other");
  EXPECT_TRUE(holds(withPassword));
}

// Of two entries of one name in the environment, the first counts, as getenv takes it.
TEST_F(ProxyRecordTest, TheFirstEntryOfANameCounts) {
  const std::string text = renderProxyRecord(setup());
  char recorded[] = "ZARN_RECORD_TEST_HOME=/opt/maven";
  char other[] = "ZARN_RECORD_TEST_HOME=/opt/other";
  char unrelated[] = "ZARN_RECORD_TEST_OTHER=1";
  char** const own = environ;
  char* firstRecorded[] = {unrelated, recorded, other, nullptr};
  char* firstOther[] = {other, recorded, unrelated, nullptr};
  environ = firstRecorded;
  const bool holdsFirstRecorded = holds(text).has_value();
  environ = firstOther;
  const bool holdsFirstOther = holds(text).has_value();
  environ = own;
  EXPECT_TRUE(holdsFirstRecorded);
  EXPECT_FALSE(holdsFirstOther);
}

// However many variables the set-up read, each one counts.
TEST_F(ProxyRecordTest, MoreVariablesThanAnyFixedLimit) {
  ProxySetup s;
  const int n = 100;
  for (int i = 0; i < n; ++i) {
    // Names that share their first letters, as most variables do.
    std::string name = "ZARN_RECORD_TEST_MANY_" + std::to_string(i);
    ::setenv(name.c_str(), std::to_string(i).c_str(), 1);
    s.environment.emplace_back(name, std::to_string(i));
  }
  s.environment.emplace_back("ZARN_RECORD_TEST_UNSET", std::nullopt);
  const std::string text = renderProxyRecord(s);
  EXPECT_TRUE(holds(text));
  for (int i : {0, n / 2, n - 1}) {
    std::string name = "ZARN_RECORD_TEST_MANY_" + std::to_string(i);
    ::setenv(name.c_str(), "changed", 1);
    EXPECT_FALSE(holds(text)) << name;
    ::setenv(name.c_str(), std::to_string(i).c_str(), 1);
  }
  ::setenv("ZARN_RECORD_TEST_UNSET", "now", 1);
  EXPECT_FALSE(holds(text));
  for (int i = 0; i < n; ++i) ::unsetenv(("ZARN_RECORD_TEST_MANY_" + std::to_string(i)).c_str());
}

// Only the properties the proxy set-up sets come from a record, and only from a record of this
// version: anything else makes the whole record fail.
TEST_F(ProxyRecordTest, OnlyProxyPropertiesOfThisVersion) {
  ProxySetup s = setup();
  EXPECT_TRUE(holds(renderProxyRecord(s)));
  for (const char* name : {"java.class.path", "user.home", "http.proxyhost", "jdk.http.auth"}) {
    ProxySetup planted = s;
    planted.derived[name] = "x";
    EXPECT_FALSE(holds(renderProxyRecord(planted))) << name;
  }
  std::string text = renderProxyRecord(s);
  for (const char* other : {"zarn proxy set-up 1", "zarn proxy set-up 3", ""}) {
    std::string t = text;
    t.replace(2, std::string("zarn proxy set-up 2").size(), other);
    EXPECT_FALSE(holds(t)) << t;
  }
  for (const char* bad :
       {R"(["zarn proxy set-up 2",["e"]])", R"(["zarn proxy set-up 2",["s","http.proxyHost"]])",
        R"(["zarn proxy set-up 2",["x","a","b"]])", R"(["zarn proxy set-up 2",["ee","a","b"]])",
        R"(["zarn proxy set-up 2","text"])", "zarn proxy set-up 1\n"})
    EXPECT_FALSE(holds(bad)) << bad;
  EXPECT_TRUE(holds(R"(["zarn proxy set-up 2",[]])"));
}

// The file: written owner-only over whatever stands in its place; read only when it is a regular
// file of the user's that no one else may read.
TEST_F(ProxyRecordTest, TheFileIsTheOwnersAloneAndReplacesWhateverStandsThere) {
  const std::string cache = dir_.path() + "/out/zarn-daemon/cache";
  const std::string file = cache + "/proxy-settings";
  auto mode = [&] {
    struct stat st {};
    ::lstat(file.c_str(), &st);
    return st.st_mode;
  };
  ::umask(0);
  writeProxyRecord(cache, setup());
  EXPECT_EQ(mode() & 0777, 0600u);
  ASSERT_TRUE(readProxyRecord(cache));
  EXPECT_EQ(readProxyRecord(cache)->properties.size(), 3u);

  // Open to others: not used; written anew, owner-only.
  for (mode_t open : {0640, 0604, 0620, 0602}) {
    ::chmod(file.c_str(), open);
    EXPECT_FALSE(readProxyRecord(cache)) << std::oct << open;
    writeProxyRecord(cache, setup());
    EXPECT_EQ(mode() & 0777, 0600u);
    EXPECT_TRUE(readProxyRecord(cache));
  }
  // Another user's: not used.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(readProxyRecord(cache));
    writeProxyRecord(cache, setup());
    EXPECT_TRUE(readProxyRecord(cache));
  }

  // No regular file: a folder with entries, a FIFO, a link to a good record.
  struct Place {
    const char* name;
    std::function<void()> make;
  } places[] = {{"folder with entries",
                 [&] {
                   fs::create_directories(file + "/sub");
                   write(file + "/sub/f", "x");
                 }},
                {"FIFO", [&] { ::mkfifo(file.c_str(), 0600); }},
                {"link", [&] {
                   write(cache + "/elsewhere", renderProxyRecord(setup()));
                   ::chmod((cache + "/elsewhere").c_str(), 0600);
                   fs::create_symlink(cache + "/elsewhere", file);
                 }}};
  for (const auto& p : places) {
    SCOPED_TRACE(p.name);
    fs::remove_all(file);
    p.make();
    EXPECT_FALSE(readProxyRecord(cache));
    writeProxyRecord(cache, setup());
    EXPECT_TRUE(S_ISREG(mode()));
    EXPECT_EQ(mode() & 0777, 0600u);
    EXPECT_TRUE(readProxyRecord(cache));
  }
  EXPECT_TRUE(fs::exists(cache + "/elsewhere"));

  // A set-up with a secret from elsewhere leaves no record.
  ProxySetup passing = setup();
  passing.lasting = false;
  writeProxyRecord(cache, passing);
  EXPECT_FALSE(fs::exists(file));
  ::umask(022);
}
