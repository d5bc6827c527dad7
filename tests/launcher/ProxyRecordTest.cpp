// The record of a proxy set-up: what it holds survives any text, and it holds only while it is
// whole, of this version, owner-only, and everything it was derived from is as recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "launcher/ProxyRecord.h"
#include "lib/base/FileIo.h"
#include "lib/base/SystemProperties.h"
#include "provision/protocol/Protocol.h"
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
    s.environment.emplace(name, std::to_string(i));
  }
  s.environment.emplace("ZARN_RECORD_TEST_UNSET", std::nullopt);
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

// The matcher keeps a bit for each name it has met, in words of 64 bits, on the stack up to a set
// of 128 names and on the heap beyond: at each count around those bounds every name counts, the
// first and the last among them, in whichever order the environment lists them.
TEST(EnvironmentMatcher, EveryNameCountsAroundTheWordAndSetBounds) {
  const std::size_t counts[] = {63, 64, 65, 127, 128, 129, 191, 192, 193, 255, 256, 257, 300};
  for (std::size_t n : counts) {
    std::vector<std::string> names, entries;
    for (std::size_t i = 0; i < n; ++i) {
      names.push_back("ZARN_MATCH_" + std::to_string(i));
      entries.push_back(names.back() + "=" + std::to_string(i));
    }
    entries.push_back("ZARN_MATCH_OTHER=x");
    const std::vector<std::string_view> nameViews(names.begin(), names.end());
    std::vector<std::optional<std::string_view>> values;
    for (std::size_t i = 0; i < n; ++i)
      values.emplace_back(std::string_view(entries[i]).substr(names[i].size() + 1));
    for (bool reversed : {false, true}) {
      // Whether the matcher finds the values in an environment of these entries, the entry of
      // name `at` replaced by `replacement` (none: left out).
      auto matches = [&](std::size_t at, std::optional<std::string> replacement,
                         const std::vector<std::optional<std::string_view>>& wanted) {
        std::vector<std::string> env = entries;
        if (replacement)
          env[at] = names[at] + "=" + *replacement;
        else
          env.erase(env.begin() + static_cast<std::ptrdiff_t>(at));
        if (reversed) std::reverse(env.begin(), env.end());
        std::vector<char*> pointers;
        for (auto& e : env) pointers.push_back(e.data());
        pointers.push_back(nullptr);
        char** const own = environ;
        environ = pointers.data();
        const bool found = zarn::launcher::environmentIs(nameViews, wanted);
        environ = own;
        return found;
      };
      SCOPED_TRACE(std::to_string(n) + (reversed ? " names, listed backwards" : " names"));
      const std::size_t last = n - 1;
      EXPECT_TRUE(matches(last, std::to_string(last), values));
      for (std::size_t at : {std::size_t{0}, last}) {
        SCOPED_TRACE("name " + std::to_string(at));
        EXPECT_FALSE(matches(at, "changed", values));
        EXPECT_FALSE(matches(at, std::to_string(at) + "0", values));
        EXPECT_FALSE(matches(at, std::nullopt, values));
        // Recorded as unset: it holds while the name is absent.
        auto unset = values;
        unset[at] = std::nullopt;
        EXPECT_TRUE(matches(at, std::nullopt, unset));
        EXPECT_FALSE(matches(at, std::to_string(at), unset));
      }
    }
  }
}

// The reply and the record carry a set-up in one encoding: the record's list is the reply's,
// text for text; a password that zarn gave is written in neither; a set-up that is not lasting
// comes back as such, and makes no record that holds.
TEST_F(ProxyRecordTest, TheReplyCarriesTheSetUpAsTheRecordDoes) {
  using zarn::provision::Reply;
  ProxySetup s = setup();
  s.properties["https.proxyPassword"] = "hunter2";
  SystemProperties::setByUser("https.proxyPassword", "given");
  const std::string reply = zarn::provision::renderReply(Reply{true, {"/a.jar"}, "", s});
  const std::string record = renderProxyRecord(s);
  const std::size_t start = record.find(",[") + 1;
  const std::string list = record.substr(start, record.size() - 1 - start);
  EXPECT_NE(reply.find("," + list + "]"), std::string::npos) << reply << "\n" << record;
  EXPECT_EQ(reply.find("hunter2"), std::string::npos) << reply;
  EXPECT_EQ(record.find("hunter2"), std::string::npos) << record;
  EXPECT_TRUE(holds(record));

  Reply back = zarn::provision::parseReply(reply);
  EXPECT_TRUE(back.ok);
  EXPECT_EQ(back.values, std::vector<std::string>{"/a.jar"});
  ProxySetup withheld = s;
  withheld.properties["https.proxyPassword"] = "";
  EXPECT_EQ(back.proxy, withheld);
  EXPECT_EQ(renderProxyRecord(back.proxy), record);

  ProxySetup passing = s;
  passing.lasting = false;
  const std::string passingReply = zarn::provision::renderReply(Reply{true, {}, "", passing});
  EXPECT_FALSE(zarn::provision::parseReply(passingReply).proxy.lasting);
  EXPECT_FALSE(holds(renderProxyRecord(passing)));

  // A reply is read by the same rules as the record: a property the set-up never sets, or a
  // list of another shape, is no reply.
  for (const char* bad : {R"([true,[],"",["s","java.class.path","x"]])",
                          R"([true,[],"",["e","NAME"]])", R"([true,[],"",["q","a","b"]])"})
    EXPECT_THROW(zarn::provision::parseReply(bad), std::exception) << bad;
  EXPECT_TRUE(zarn::provision::parseReply(R"([true,[],"",[]])").ok);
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
  const std::string key(zarn::launcher::kProxyRecordKey);
  // Other versions, the last one among them, however well their lists read.
  for (const char* other : {"zarn proxy set-up 2", "zarn proxy set-up 4", ""}) {
    std::string t = text;
    t.replace(2, key.size(), other);
    EXPECT_FALSE(holds(t)) << t;
  }
  EXPECT_FALSE(
      holds(R"(["zarn proxy set-up 2",["u","ZARN_RECORD_TEST_UNSET","s","http.proxyHost","h"]])"));
  for (const std::string bad :
       {R"(["e"])", R"(["e","ZARN_RECORD_TEST_HOME"])", R"(["u"])", R"(["s","http.proxyHost"])",
        R"(["x","a","b"])", R"(["ee","a","b"])", R"(["","a","b"])",
        R"(["u","ZARN_RECORD_TEST_UNSET","x"])", R"(["p","maven.home","x"])",
        R"(["w","http.proxyPassword","x"])", R"(["t"])", R"(["s","http.proxyHost","h","t"])",
        R"("text")"}) {
    const std::string t = "[\"" + key + "\"," + bad + "]";
    EXPECT_FALSE(holds(t)) << t;
  }
  EXPECT_FALSE(holds(std::string(key) + "\n"));
  EXPECT_TRUE(holds("[\"" + key + "\",[]]"));
  EXPECT_TRUE(holds("[\"" + key + R"(",["s","http.proxyHost","h","u","ZARN_RECORD_TEST_UNSET"]])"));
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
