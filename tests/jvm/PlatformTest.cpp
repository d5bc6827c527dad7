/*
 * Checks how the running platform is named and how the index module and its entry path are derived
 * from those names. The naming rules are first tested with given strings and a fake machine, so
 * each branch can be reached on one host. The later tests use the real machine and expect x86-64
 * Linux with the GNU C library, so they fail on any other host.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "jvm/JvmChannel.h"
#include "lib/base/TextForms.h"

namespace quarry::jvm {
namespace {

std::string shown(const PlatformName& p) {
  return p.isLeft() ? "error: " + p.leftValue() : p.rightValue();
}

TEST(PlatformDetection, OperatingSystemNames) {
  // The musl field is what the callback answers, and muslAsked says whether detectOs may call it
  // at all. The question is put just for Linux, and no answer falls back to plain "linux". Windows
  // is recognised before Linux, as the name containing both words shows, and the unrecognised name
  // comes back in lower case.
  struct Case {
    std::optional<std::string> osName;
    std::optional<bool> musl;
    std::string expected;
    bool muslAsked;
  };
  const std::vector<Case> cases = {
      {"Linux", false, "linux", true},
      {"Linux", true, "linux-musl", true},
      {"Linux", std::nullopt, "linux", true},
      {"Mac OS X", std::nullopt, "darwin", false},
      {"Windows 11", std::nullopt, "windows", false},
      {"WINDOWS server linux edition", true, "windows", false},
      {"FreeBSD", std::nullopt, "error: Unrecognized OS: freebsd", false},
      {std::nullopt, std::nullopt, "error: Unrecognized OS: ", false},
  };
  for (const auto& c : cases) {
    bool asked = false;
    auto got = platform::detectOs(c.osName, [&] {
      asked = true;
      return c.musl;
    });
    EXPECT_EQ(shown(got), c.expected) << c.osName.value_or("(absent)");
    EXPECT_EQ(asked, c.muslAsked) << c.osName.value_or("(absent)");
  }
}

TEST(PlatformDetection, ArchitectureNames) {
  // Names match whole and without regard to case. "arm64" is the result for "aarch64" but is not
  // itself accepted as input.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"amd64", "amd64"},
      {"AMD64", "amd64"},
      {"x86_64", "amd64"},
      {"aarch64", "arm64"},
      {"arm", "arm"},
      {"arm64", "error: Unrecognized CPU architecture: arm64"},
      {"armv7l", "error: Unrecognized CPU architecture: armv7l"},
      {std::nullopt, "error: Unrecognized CPU architecture: "},
  };
  for (const auto& [arch, expected] : cases)
    EXPECT_EQ(shown(platform::detectArchitecture(arch)), expected);
}

// A machine with the given programs and directories.
struct FakeMachine {
  // The key is the whole command line joined by single spaces, as probe() builds it, so the
  // arguments must match too.
  std::map<std::string, std::pair<std::string, int>>
      programs;  // "getconf GNU_LIBC_VERSION" -> output, code
  std::map<std::string, std::vector<std::string>> dirs;
  std::vector<std::string> ran = {};

  // Both functions capture this, so the machine must stay in place for as long as its probe is
  // used. Calls also append to ran.
  PlatformProbe probe() {
    PlatformProbe p;
    p.run =
        [this](
            const std::vector<std::string>& command) -> std::optional<std::pair<std::string, int>> {
      std::string line;
      for (const auto& w : command) line += (line.empty() ? "" : " ") + w;
      // Recorded before the search, so an attempt to run an absent program shows up in ran as
      // well.
      ran.push_back(line);
      auto it = programs.find(line);
      // No value means the program could not be run, which differs from a program that ran and
      // returned a failing code.
      if (it == programs.end()) return std::nullopt;
      return it->second;
    };
    p.listNames = [this](const std::string& dir) {
      auto it = dirs.find(dir);
      return it == dirs.end() ? std::vector<std::string>{} : it->second;
    };
    return p;
  }
};

TEST(PlatformDetection, CLibraryFromProgramsThenFileNames) {
  const std::string getconf = "getconf GNU_LIBC_VERSION", ldd = "ldd --version";
  struct Case {
    std::string what;
    FakeMachine machine;
    std::optional<bool> expected;
    std::vector<std::string> ran = {};
  };
  // getconf is asked first and a GNU answer ends the search; otherwise ldd runs, then file names
  // decide. ldd counts as musl with exit code 1 but not with 2, and an ldd text without musl
  // settles nothing, so the result stays empty instead of false. When /lib holds names of both
  // kinds, the GNU one wins.
  std::vector<Case> cases = {
      {"GNU getconf answers", {{{getconf, {"glibc 2.36\n", 0}}}, {}}, false, {getconf}},
      {"musl ldd exits 1",
       {{{getconf, {"unknown", 1}}, {ldd, {"musl libc (x86_64)\nVersion 1.2.4\n", 1}}}, {}},
       true,
       {getconf, ldd}},
      {"ldd exits 2", {{{ldd, {"musl libc", 2}}}, {}}, std::nullopt, {getconf, ldd}},
      {"ldd without musl", {{{ldd, {"ldd (GNU libc) 2.36", 0}}}, {}}, std::nullopt, {getconf, ldd}},
      {"only a musl loader in /lib",
       {{}, {{"/lib", {"ld-musl-x86_64.so.1"}}}},
       true,
       {getconf, ldd}},
      {"libc.musl in /lib",
       {{}, {{"/lib", {"libc.musl-x86_64.so.1", "apk"}}}},
       true,
       {getconf, ldd}},
      {"both kinds in /lib",
       {{}, {{"/lib", {"ld-musl-x86_64.so.1", "x86_64-linux-gnu"}}}},
       false,
       {getconf, ldd}},
      {"glibc tool in /usr/sbin",
       {{}, {{"/usr/sbin", {"sshd", "glibc_post_upgrade"}}}},
       false,
       {getconf, ldd}},
      {"nothing tells", {{}, {}}, std::nullopt, {getconf, ldd}},
  };
  // The loop takes a reference because detection writes to the machine's ran list, which is
  // compared right after.
  for (auto& c : cases) {
    EXPECT_EQ(platform::detectMusl(c.machine.probe()), c.expected) << c.what;
    EXPECT_EQ(c.machine.ran, c.ran) << c.what;
  }
  FakeMachine denied;
  // With no programs to run, detection must reach the directory listing. The exception has to pass
  // through to the caller, not turn into "unknown".
  PlatformProbe failing = denied.probe();
  failing.listNames = [](const std::string& d) -> std::vector<std::string> {
    throw zarn::base::IoException(d + ": Permission denied");
  };
  EXPECT_THROW(platform::detectMusl(failing), zarn::base::IoException);
}

TEST(PlatformDetection, ThisMachineOnceForAllThreads) {
  // This machine is x86-64 Linux with the GNU C library (the build's premise).
  std::vector<std::thread> threads;
  // Each thread writes its own slot, and the slots are read only after all joins, so no lock is
  // needed. The vectors are sized up front because growing them would move the slots.
  std::vector<const PlatformName*> os(8), arch(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      os[i] = &JvmChannel::currentOs();
      arch[i] = &JvmChannel::currentArchitecture();
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    // Addresses are compared, not texts: all threads must receive the one shared result, not equal
    // copies.
    EXPECT_EQ(os[i], os[0]);
    EXPECT_EQ(arch[i], arch[0]);
  }
  EXPECT_EQ(shown(*os[0]), "linux");
  EXPECT_EQ(shown(*arch[0]), "amd64");
  EXPECT_EQ(JvmChannel::isMusl(), std::optional<bool>(false));
  EXPECT_EQ(JvmChannel::defaultOs(), "linux");
  EXPECT_EQ(JvmChannel::defaultArchitecture(), "amd64");

  PlatformProbe real = PlatformProbe::system();
  auto getconf = real.run({"getconf", "GNU_LIBC_VERSION"});
  ASSERT_TRUE(getconf.has_value());
  EXPECT_EQ(getconf->second, 0);
  // A program that does not exist gives no value, the same convention FakeMachine follows.
  EXPECT_EQ(real.run({"zarn-no-such-program", "--version"}), std::nullopt);
  // Standard error is captured with the output; the input is empty at once.
  auto merged = real.run({"sh", "-c", "echo out; echo err >&2; cat; exit 4"});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(*merged, std::make_pair(std::string("out\nerr\n"), 4));
  EXPECT_TRUE(real.listNames("/nonexistent-dir").empty());
  auto names = real.listNames("/usr");
  // Entries come back as bare names, "lib" and not "/usr/lib", which is the form the fake
  // directories use.
  EXPECT_NE(std::find(names.begin(), names.end(), "lib"), names.end());
}

TEST(JvmChannelRecord, IndexModuleAndChannel) {
  EXPECT_EQ(JvmChannel::centralModule("linux", "amd64")->repr(),
            "com.corvent.jvm-index:index-linux-amd64");
  // Absent arguments are filled from the detected platform, so this equality holds just where that
  // is linux and amd64.
  EXPECT_EQ(JvmChannel::centralModule(), JvmChannel::centralModule("linux", "amd64"));
  EXPECT_EQ(JvmChannel::perPlatformIndexEntry("linux-musl", "arm64"),
            "quarry/jvm/indices/v1/linux-musl-arm64.json");
  // a and b reach the same module by different routes, and c differs from a in its constraint
  // alone.
  JvmChannel::FromModule a{JvmChannel::centralModule(), version::VersionConstraint::lazy("0.0.4")};
  JvmChannel::FromModule b{JvmChannel::centralModule("linux", "amd64"),
                           version::VersionConstraint::lazy("0.0.4")};
  JvmChannel::FromModule c{JvmChannel::centralModule(), version::VersionConstraint::lazy("0.0.5")};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashCode(), b.hashCode());
  EXPECT_FALSE(a == c);
  // The constraint still prints as [unparsed] after the comparisons and the hash above, so none of
  // them may force it to be parsed.
  EXPECT_EQ(a.toString(),
            "FromModule(com.corvent.jvm-index:index-linux-amd64, VersionConstraint.Lazy(0.0.4, "
            "[unparsed]))");
}

}  // namespace
}  // namespace quarry::jvm
