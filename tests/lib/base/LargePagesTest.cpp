// The GLIBC_TUNABLES value that puts a child's heap on large pages, and that the C library of
// this machine takes it: a child started with it has its heap advised for huge pages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/base/LargePages.h"
#include "lib/base/Spawn.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace zarn::base;
using zarn::testing::TempDir;

namespace {

// The VmFlags line of the "[heap]" mapping of an smaps listing, or empty.
std::string heapFlags(const std::string& smaps) {
  std::istringstream in(smaps);
  std::string line;
  bool inHeap = false;
  while (std::getline(in, line)) {
    if (line.find(" [heap]") != std::string::npos)
      inHeap = true;
    else if (inHeap && line.rfind("VmFlags:", 0) == 0)
      return line;
  }
  return "";
}

}  // namespace

TEST(LargePages, TheSettingIsAddedUnlessTheCallerAlreadyMakesIt) {
  struct Case {
    std::optional<std::string_view> current;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2:", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"a=1:b=2", "a=1:b=2:glibc.malloc.hugetlb=1"},
      // The user's own choice holds, wherever it stands and whatever it says.
      {"glibc.malloc.hugetlb=0", std::nullopt},
      {"glibc.malloc.hugetlb=2", std::nullopt},
      {"a=1:glibc.malloc.hugetlb=0:b=2", std::nullopt},
      {"a=1:glibc.malloc.hugetlb", std::nullopt},
      // Names that only begin or end like it are other settings.
      {"glibc.malloc.hugetlbx=0", "glibc.malloc.hugetlbx=0:glibc.malloc.hugetlb=1"},
      {"xglibc.malloc.hugetlb=0", "xglibc.malloc.hugetlb=0:glibc.malloc.hugetlb=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tunablesWithLargeHeapPages(c.current), c.expected)
        << (c.current ? std::string(*c.current) : "(none)");
    // The same, read from this process's own environment.
    if (c.current)
      ::setenv(kTunablesVariable.data(), std::string(*c.current).c_str(), 1);
    else
      ::unsetenv(kTunablesVariable.data());
    EXPECT_EQ(tunablesWithLargeHeapPages(), c.expected)
        << (c.current ? std::string(*c.current) : "(none)");
  }
  ::unsetenv(kTunablesVariable.data());
}

TEST(LargePages, AChildStartedWithTheSettingHasItsHeapAdvised) {
  // The C library advises the kernel only in the kernel's "madvise" mode; in "always" every
  // heap gets large pages anyway, and in "never" none does.
  std::string mode;
  try {
    mode = readFile("/sys/kernel/mm/transparent_hugepage/enabled");
  } catch (const IoException&) {
  }
  if (mode.find("[madvise]") == std::string::npos)
    GTEST_SKIP() << "transparent huge pages are not in their madvise mode here: " << mode;
  TempDir tmp;
  auto listing = [&](std::optional<std::string> tunables) {
    SpawnRequest r;
    // cat is a C program of the system: its heap is the C library's own, as zarn-provision's.
    r.argv = {"cat", "/proc/self/smaps"};
    r.environment = {{"PATH", "/usr/bin:/bin"}};
    if (tunables) r.environment[std::string(kTunablesVariable)] = *tunables;
    r.stdoutFile = (fs::path(tmp.path()) / "smaps").string();
    EXPECT_EQ(spawnProcess(r).waitForExitCode(), 0);
    return readFile((fs::path(tmp.path()) / "smaps").string());
  };
  std::string with = heapFlags(listing(tunablesWithLargeHeapPages(std::nullopt)));
  std::string without = heapFlags(listing(std::nullopt));
  ASSERT_FALSE(with.empty());
  EXPECT_NE((with + " ").find(" hg "), std::string::npos) << with;
  EXPECT_EQ((without + " ").find(" hg "), std::string::npos) << without;
}
