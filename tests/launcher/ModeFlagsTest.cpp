// The mode flags read without the option table must be the full parser's, on every command
// line the shortcut takes; the others must go to the full parser.
#include <gtest/gtest.h>

#include "launcher/ModeFlags.h"

namespace zarn::launcher {
namespace {

using Args = std::vector<std::string>;

std::string show(const Args& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

TEST(ModeFlags, ShortcutAgreesWithTheFullParser) {
  struct Case {
    Args args;
    bool shortcut;  // whether the flags are read without the table
  };
  const Case cases[] = {
      {{}, true},
      {{"compile"}, true},
      {{"__.compile", "-i", "--bsp"}, true},  // after the task everything is the task's
      {{"-"}, true},
      {{"--"}, true},
      {{"---"}, true},
      {{""}, true},
      {{"", "--bogus"}, true},
      {{"-i"}, true},
      {{"-i", "compile"}, true},
      {{"--interactive", "run", "--watch"}, true},
      {{"--no-daemon"}, true},
      {{"--noDaemon", "x"}, true},
      {{"--no-server"}, true},
      {{"--noServer"}, true},
      {{"--bsp"}, true},
      {{"--bsp-install"}, true},
      {{"--bspInstall"}, true},
      {{"--use-file-locks", "resolve", "_"}, true},
      {{"--useFileLocks"}, true},
      {{"-i", "-i", "--no-daemon", "--use-file-locks"}, true},
      {{"--bsp", "--", "x"}, true},
      // Options only the table knows, or tokens it reads otherwise.
      {{"-ik"}, false},
      {{"-k", "-i"}, false},
      {{"-i", "--bogus"}, false},
      {{"--bogus"}, false},
      {{"-j", "4", "compile"}, false},
      {{"-j", "--bsp"}, false},
      {{"--jobs=--bsp"}, false},
      {{"-D", "a=b", "-i"}, false},
      {{"--bsp=true"}, false},
      {{"--interactive=false"}, false},
      {{"--import", "ivy:a:b:1", "--no-daemon"}, false},
      {{"--help"}, false},
      {{"--version"}, false},
      {{"-w", "--bsp"}, false},
      {{"-h", "/tmp", "-i"}, false},
      {{"--ticker", "false", "--use-file-locks"}, false},
      {{"--no-daemon", "--meta-level", "x"}, false},
      {{"-iX"}, false},
      {{"-i", "-j"}, false},
      {{"--BSP"}, false},
      {{"--bsp-install-x"}, false},
      {{"--use-file-locks", "--disable-ticker"}, false},
  };
  for (const auto& c : cases) {
    auto fast = modeFlagsWithoutTable(c.args);
    EXPECT_EQ(fast.has_value(), c.shortcut) << show(c.args);
    ModeFlags full = computeModeFlagsFromTable(c.args);
    if (fast) {
      EXPECT_EQ(*fast, full) << show(c.args);
    }
    EXPECT_EQ(computeModeFlags(c.args), full) << show(c.args);
  }
}

TEST(ModeFlags, ShortcutSetsTheFlagsTheOptionsName) {
  // The table's answers, spelled out: a wrong spelling list would agree with nothing above.
  EXPECT_EQ(computeModeFlagsFromTable({"--bsp-install"}), (ModeFlags{true, false, true}));
  EXPECT_EQ(computeModeFlagsFromTable({"--use-file-locks"}), (ModeFlags{false, true, false}));
  EXPECT_EQ(computeModeFlagsFromTable({"-i"}), (ModeFlags{false, false, true}));
  EXPECT_EQ(computeModeFlagsFromTable({"-i", "--bogus"}), (ModeFlags{false, false, true}));
  EXPECT_EQ(computeModeFlagsFromTable({"-i", "-j"}), ModeFlags{});  // no parse: all false
  EXPECT_EQ(computeModeFlagsFromTable({"-ik"}), (ModeFlags{false, false, true}));
}

}  // namespace
}  // namespace zarn::launcher
