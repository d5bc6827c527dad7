/*
 * Checks how folder paths are fetched by running PowerShell: the encoded script, the order in
 * which executables are sought, failures to start, parsing of the printed lines, and the debug
 * line. Most tests fill in a FakeHost, hand it to a WindowsPowerShell, and then compare both the
 * returned folders and the calls the fake recorded. Two small decoders turn the encoded command
 * back into text so that the script can be compared as written. The last test drives the real host
 * instead and needs a system with /bin/sh.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"
#include "resolver/config/dirs/WindowsFolders.h"

namespace quarry::paths::dirs {
namespace {

// The order counts: answers are matched to identifiers by position, and FakeHost::start expects
// the command to encode exactly this list.
const std::vector<std::string> kIds{"3EB685DB-65F9-4CF6-A03A-E3EF65729F3D",
                                    "F1B32785-6FBA-4FCF-9D55-7B8E7F157091"};

// A Windows machine in a table: environment, existing files, directory listings, and what each
// executable prints (or that it cannot be started).
struct FakeHost final : WindowsShellHost {
  std::map<std::string, std::string> envVars;
  std::set<std::string> files;
  std::map<std::string, std::vector<std::string>> listings;
  std::map<std::string, std::vector<std::string>> output;  // executable -> chunks
  std::set<std::string> unstartable;
  // Logs in call order. An executable enters started before its start can fail, so failed attempts
  // are counted too.
  std::vector<std::string> looked, started, debug;
  bool onWindows = true;

  // Ignores case in names, so a test may set "PATH" or "Path" and the look-up still succeeds.
  std::optional<std::string> env(const std::string& n) override {
    for (const auto& [k, v] : envVars)
      if (zarn::base::asciiLower(k) == zarn::base::asciiLower(n)) return v;
    return std::nullopt;
  }
  bool exists(const std::string& p) override {
    looked.push_back(p);
    return files.count(p) > 0;
  }
  // A directory without an entry gives nullopt, which is distinct from an existing directory with
  // an empty listing.
  std::optional<std::vector<std::string>> list(const std::string& d) override {
    auto it = listings.find(d);
    if (it == listings.end()) return std::nullopt;
    return it->second;
  }
  struct Out final : Output {
    std::vector<std::string> chunks;
    std::size_t next = 0;
    // Hands out one chunk per call and then nullopt, so a test decides exactly where the output is
    // split.
    std::optional<std::string> read() override {
      if (next == chunks.size()) return std::nullopt;
      return chunks[next++];
    }
  };
  std::unique_ptr<Output> start(const std::vector<std::string>& command) override {
    started.push_back(command[0]);
    EXPECT_EQ(command.size(), 4u);
    EXPECT_EQ(command[1], "-NoProfile");
    EXPECT_EQ(command[2], "-EncodedCommand");
    EXPECT_EQ(command[3], WindowsPowerShell::encodedCommand(kIds));
    if (unstartable.count(command[0]))
      throw zarn::base::IoException("Cannot run program \"" + command[0] + "\"");
    auto o = std::make_unique<Out>();
    // An executable without an entry in output gets an empty chunk list, so it starts normally and
    // prints nothing.
    o->chunks = output[command[0]];
    return o;
  }
  void debugLine(const std::string& line) override { debug.push_back(line); }
  bool windows() override { return onWindows; }
};

std::string decodeBase64(const std::string& t) {
  const std::string a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t buf = 0;
  int bits = 0;
  for (char c : t) {
    if (c == '=') break;
    // Old bits shift out of the top of buf harmlessly, since at most 12 are needed at once. For
    // "YQA=", Y is 24 and Q is 16, giving 24 * 64 + 16 = 1552; with 12 bits held, 1552 >> 4 is 97,
    // the letter a. The 4 bits left over join the next character.
    buf = (buf << 6) | static_cast<std::uint32_t>(a.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xff);
    }
  }
  return out;
}

// Joins bytes low half first, so 61 00 becomes U+0061; an odd last byte is dropped. The casts to
// std::uint8_t keep a byte such as E9 from being sign-extended into the high half.
std::string fromUtf16le(const std::string& bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += static_cast<char16_t>(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8));
  return zarn::base::toUtf8(units);
}

const std::vector<std::string> kAnswer{"C:\\Users\\u\\AppData\\Roaming\r\n",
                                       "C:\\Users\\u\\AppData\\Local\r\n"};

TEST(WindowsPowerShell, TheEncodedScript) {
  // The length must stay a multiple of three units for the encoded prefix to end without padding:
  // 600 units are 1,200 bytes, or 400 groups of three, each giving four characters. A script edit
  // that breaks this makes the prefix unusable for appending.
  EXPECT_EQ(zarn::base::utf16Length(WindowsPowerShell::scriptPrefix()), 600u);
  const std::string& prefix = WindowsPowerShell::encodedPrefix();
  EXPECT_EQ(prefix.size(), 1600u);  // 1,200 bytes, no padding, so more Base64 may follow
  EXPECT_EQ(prefix.find('='), std::string::npos);
  std::string decoded = fromUtf16le(decodeBase64(WindowsPowerShell::encodedCommand(kIds)));
  EXPECT_EQ(decoded, WindowsPowerShell::scriptPrefix() +
                         "[Dir]::GetKnownFolderPath(\"3EB685DB-65F9-4CF6-A03A-E3EF65729F3D\")\n"
                         "[Dir]::GetKnownFolderPath(\"F1B32785-6FBA-4FCF-9D55-7B8E7F157091\")\n}");
  EXPECT_EQ(WindowsPowerShell::scriptPrefix().substr(0, 4), "& {\n");
  // Offset 596 leaves the last four of 600. It counts bytes while the length above counts UTF-16
  // units, so the two agree only for pure ASCII text. PowerShell needs the closing "@ at the start
  // of a line.
  EXPECT_EQ(WindowsPowerShell::scriptPrefix().substr(596), "\n\"@\n");
  EXPECT_EQ(WindowsPowerShell::toUTF16LEBase64("a"), "YQA=");
  // Two UTF-8 bytes form the single unit 00E9, stored as E9 00. Widening each input byte
  // separately would give a longer result.
  EXPECT_EQ(WindowsPowerShell::toUTF16LEBase64("\xC3\xA9"), "6QA=");
}

TEST(WindowsPowerShell, CandidateSearchOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::set<std::string> files;
    // The full list of existence checks, so a search that goes on after a successful start fails
    // the case too.
    std::vector<std::string> lookedWanted;
    std::string ran;
  };
  const Case cases[] = {
      {"the first directory has neither, the second only pwsh.exe",
       "C:\\a;C:\\b\\",
       {"C:\\b\\pwsh.exe"},
       {"C:\\a\\powershell.exe", "C:\\a\\pwsh.exe", "C:\\b\\powershell.exe", "C:\\b\\pwsh.exe"},
       "C:\\b\\pwsh.exe"},
      {"both in one directory: powershell.exe",
       "C:\\t",
       {"C:\\t\\powershell.exe", "C:\\t\\pwsh.exe"},
       {"C:\\t\\powershell.exe"},
       "C:\\t\\powershell.exe"},
      {"no Path: the system directory first",
       std::nullopt,
       {"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
       {"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
       "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
      {"nothing on Path: the default locations, then the installed versions",
       "C:\\empty",
       {"C:\\Program Files\\Powershell\\7\\pwsh.exe"},
       {"C:\\empty\\powershell.exe", "C:\\empty\\pwsh.exe",
        "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
        "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\pwsh.exe",
        "C:\\Program Files\\Powershell\\7\\powershell.exe",
        "C:\\Program Files\\Powershell\\7\\pwsh.exe"},
       "C:\\Program Files\\Powershell\\7\\pwsh.exe"},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<FakeHost>();
    if (c.path) host->envVars["PATH"] = *c.path;  // names are not case-sensitive
    host->files = c.files;
    // Listing entries are full paths. SystemRoot is left unset here, and the expected system paths
    // start with C:\Windows.
    host->listings["C:\\Program Files\\Powershell"] = {"C:\\Program Files\\Powershell\\7"};
    // All existing files print the same answer, so the started log is what tells which one ran.
    for (const auto& f : c.files) host->output[f] = kAnswer;
    WindowsPowerShell ps(host);
    EXPECT_EQ(ps.winDirs(kIds), (std::vector<std::string>{"C:\\Users\\u\\AppData\\Roaming",
                                                          "C:\\Users\\u\\AppData\\Local"}))
        << c.name;
    EXPECT_EQ(host->looked, c.lookedWanted) << c.name;
    EXPECT_EQ(host->started, std::vector<std::string>{c.ran}) << c.name;
  }
}

TEST(WindowsPowerShell, StartFailures) {
  auto host = std::make_shared<FakeHost>();
  host->envVars["Path"] = "C:\\a;C:\\b";
  host->envVars["SystemRoot"] = "D:\\Win";
  host->files = {"C:\\a\\powershell.exe", "C:\\a\\pwsh.exe", "C:\\b\\pwsh.exe",
                 "D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"};
  // Each candidate is found but fails to start, which forces the search on to the next.
  host->unstartable = host->files;
  WindowsPowerShell ps(host);
  try {
    ps.runWinCommands(2, {"C:\\a", "C:\\b"}, WindowsPowerShell::encodedCommand(kIds));
    FAIL();
  } catch (const zarn::base::IoException& e) {
    EXPECT_EQ(e.message(), "Cannot run program \"C:\\a\\powershell.exe\"");  // the first error
  }
  // The direct call above has already logged its attempts; without clearing, the count below would
  // include them.
  host->started.clear();
  try {
    ps.winDirs(kIds);
    FAIL();
  } catch (const zarn::base::IoException& e) {
    EXPECT_EQ(e.message(),
              "Couldn't find pwsh.exe or powershell.exe on path or in default system locations");
    // The cause comes from the system directory, the last place tried, and not from the earlier
    // failures on Path.
    EXPECT_EQ(zarn::base::messageOf(e.cause()),
              "Cannot run program \"D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\"");
  }
  EXPECT_EQ(host->started.size(), 4u);  // three on Path, then the system directory
  // With no files nothing is started, so the "x" below does not reach the fake's check of the
  // encoded argument.
  host->files.clear();
  try {
    ps.runWinCommands(2, {"C:\\a"}, "x");
    FAIL();
  } catch (const zarn::base::IoException& e) {
    EXPECT_EQ(e.message(), "no directories");
  }
}

TEST(WindowsPowerShell, ReadingTheAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool windows;
    // One entry per requested identifier: nullopt means no line arrived, while an empty string
    // means an empty line did.
    std::vector<std::optional<std::string>> want;
  };
  // In the first case the \r ending one chunk and the \n opening the next are one line end;
  // counted as two, they would make the second answer empty. The lone \r then ends L, and "extra"
  // is dropped because two answers were asked for.
  const Case cases[] = {
      {"line ends of every kind, split anywhere", {"R\r", "\nL\rextra\n"}, true, {"R", "L"}},
      {"fewer lines than identifiers", {"R\n"}, true, {"R", std::nullopt}},
      {"a last line without its end", {"R\nL"}, true, {"R", "L"}},
      {"nothing at all", {}, true, {std::nullopt, std::nullopt}},
      {"a failed lookup prints an empty line", {"\nL\n"}, true, {"", "L"}},
      {"a byte-order mark on the first line only is removed",
       {"\xEF\xBB\xBFR\n\xEF\xBB\xBFL\n"},
       true,
       {"R", "\xEF\xBB\xBFL"}},
      {"outside the Windows family the mark stays",
       {"\xEF\xBB\xBFR\nL\n"},
       false,
       {"\xEF\xBB\xBFR", "L"}},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<FakeHost>();
    host->onWindows = c.windows;
    host->output["ps"] = c.chunks;
    WindowsPowerShell ps(host);
    EXPECT_EQ(ps.runCommands(2, {"ps", "-NoProfile", "-EncodedCommand",
                                 WindowsPowerShell::encodedCommand(kIds)}),
              c.want)
        << c.name;
  }
}

TEST(WindowsPowerShell, DebugLineShowsTheCommand) {
  auto host = std::make_shared<FakeHost>();
  host->envVars["Path"] = "C:\\t";
  host->files = {"C:\\t\\powershell.exe"};
  host->output["C:\\t\\powershell.exe"] = kAnswer;
  {
    WindowsPowerShell ps(host);
    ps.winDirs(kIds);
    EXPECT_TRUE(host->debug.empty());
  }
  host->envVars["QUARRY_DIRECTORIES_POWERSHELL_DEBUG"] = "TRUE";  // exact "true" only
  WindowsPowerShell(host).winDirs(kIds);
  EXPECT_TRUE(host->debug.empty());
  host->envVars["QUARRY_DIRECTORIES_POWERSHELL_DEBUG"] = "true";
  WindowsPowerShell(host).winDirs(kIds);
  ASSERT_EQ(host->debug.size(), 1u);
  EXPECT_EQ(host->debug[0], "Running command C:\\t\\powershell.exe -NoProfile -EncodedCommand " +
                                WindowsPowerShell::encodedCommand(kIds));
  // With the variable gone, the property alone can produce the line. Unlike the variable, it is
  // accepted in another case, as "True".
  host->envVars.erase("QUARRY_DIRECTORIES_POWERSHELL_DEBUG");
  host->debug.clear();
  zarn::base::SystemProperties::set("quarry.directories.powershell-debug", "True");
  WindowsPowerShell(host).winDirs(kIds);
  // Properties outlive this test's host, so the setting is removed before later tests run.
  zarn::base::SystemProperties::remove("quarry.directories.powershell-debug");
  EXPECT_EQ(host->debug.size(), 1u);
}

TEST(WindowsShellHost, RealProcesses) {
  auto host = systemShellHost();
  auto out = host->start({"/bin/sh", "-c", "printf 'one\\r\\ntwo\\n'"});
  // A pipe may deliver the text in pieces of any size, so the chunks are joined before comparing.
  // The \r must come through unchanged.
  std::string all;
  while (auto chunk = out->read()) all += *chunk;
  EXPECT_EQ(all, "one\r\ntwo\n");
  // Once its answers are read the child is destroyed without being waited for.
  auto start = std::chrono::steady_clock::now();
  {
    // exec turns the shell itself into the sleeper, so ending the child leaves no separate sleep
    // process behind. Reading "ready" first proves the child is running when it is destroyed.
    auto slow = host->start({"/bin/sh", "-c", "echo ready; exec sleep 60"});
    EXPECT_EQ(slow->read(), "ready\n");
  }
  // Waiting for the child would take about 60 seconds, so a limit of 30 tells the two apart with
  // room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // The error must come from start itself, as in FakeHost, because that is where the search learns
  // to try the next candidate.
  EXPECT_THROW(host->start({"/nonexistent/powershell.exe"}), zarn::base::IoException);
  EXPECT_TRUE(host->exists("/bin/sh"));
  EXPECT_FALSE(host->list("/nonexistent"));
  EXPECT_FALSE(host->windows());
}

}  // namespace
}  // namespace quarry::paths::dirs
