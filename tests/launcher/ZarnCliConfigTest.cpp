/*
 * Pins how a command line becomes a ZarnCliConfig record: which flags and values are recognised,
 * where option parsing stops and the task tail begins, and what text a failure carries. Tests go
 * through parse, mostly by way of parseOk or parseFail, which check the outcome and hand back the
 * record or the error text. Help output is compared with a stored fixture, and the same text
 * serves as the trailer expected after each full failure message. The last test feeds
 * pseudo-random lines to parse to show that it reports bad input instead of throwing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "launcher/BuildCtx.h"
#include "launcher/Constants.h"
#include "launcher/ZarnCliConfig.h"

namespace zarn::internal {
namespace {

using Args = std::vector<std::string>;

// A failed parse is recorded as a test failure with its error text, but the caller goes on with a
// default record. Checks after it may then fail too, so read the first failure first.
ZarnCliConfig parseOk(const Args& args) {
  auto r = ZarnCliConfig::parse(args);
  EXPECT_TRUE(r.isSuccess()) << (r.isSuccess() ? "" : r.failure().error);
  return r.isSuccess() ? r.success().value : ZarnCliConfig{};
}

// The mirror of parseOk: an unexpected success is recorded and gives an empty string, which
// matches none of the texts expected here.
std::string parseFail(const Args& args) {
  auto r = ZarnCliConfig::parse(args);
  EXPECT_FALSE(r.isSuccess());
  return r.isSuccess() ? std::string() : r.failure().error;
}

// The stored help holds a marker where the version belongs. Its nine characters are swapped for
// the built version, so a version change needs no new fixture. Only the first marker is replaced.
// A fixture that can't be opened gives an empty text, which shows up as a mismatch in the
// comparisons.
std::string goldenHelp() {
  std::ifstream in(std::string(ZARN_FIXTURES_DIR) + "/cli/zarn-help.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  auto at = text.find("<version>");
  if (at != std::string::npos) text.replace(at, 9, zarn::constants::BuildInfo::zarnVersion);
  return text;
}

std::vector<std::string> leftover(const ZarnCliConfig& c) { return c.leftoverArgs.value; }

TEST(ZarnCliConfig, NoArgumentsGivesTheDefaults) {
  auto c = parseOk({});
  // parseOk returns this same default record after a failure, so its own success check is what
  // tells the two apart.
  EXPECT_EQ(c, ZarnCliConfig{});
  EXPECT_FALSE(c.noDaemon.value || c.help.value || c.bsp.value || c.useFileLocks.value);
  EXPECT_FALSE(c.ticker || c.threadCountRaw || c.metaLevel || c.color || c.enableTicker);
  EXPECT_TRUE(c.imports.empty());
  EXPECT_TRUE(c.extraSystemProperties.empty());
  EXPECT_TRUE(c.leftoverArgs.value.empty());
  EXPECT_TRUE(c.watchViaFsNotify);
  EXPECT_TRUE(c.bspWatch);
  EXPECT_EQ(c.home, dupra::home());
  EXPECT_EQ(c.noDaemonEnabled(), 0);
}

TEST(ZarnCliConfig, ModeFlagsAndTheTaskTail) {
  struct Case {
    Args args;
    // A count, not a yes or no: it rises by one for each of interactive, no-daemon, no-server and
    // bsp that is set. Repeating a flag adds nothing, so two "--no-daemon" and two "-i" give 2.
    int noDaemonEnabled;
    bool noDaemon, interactive, watch, bsp, bspInstall, useFileLocks;
    Args task;
  };
  // Parsing stops at the first token that is no known option, and that token and everything after
  // it become the task. In "-i -ix --no-daemon" the unknown x makes the whole "-ix" the start of
  // the tail, so the later "--no-daemon" isn't applied. A flag takes no value, which is why
  // "--no-daemon=true" also ends the walk.
  const Case cases[] = {
      {{"--no-daemon", "foo"}, 1, true, false, false, false, false, false, {"foo"}},
      {{"--noDaemon", "foo"}, 1, true, false, false, false, false, false, {"foo"}},
      {{"foo", "--no-daemon"}, 0, false, false, false, false, false, false, {"foo", "--no-daemon"}},
      {{"-i", "foo"}, 1, false, true, false, false, false, false, {"foo"}},
      {{"-iw"}, 1, false, true, true, false, false, false, {}},
      {{"--bsp"}, 1, false, false, false, true, false, false, {}},
      {{"--bsp-install"}, 0, false, false, false, false, true, false, {}},
      {{"--use-file-locks", "--useFileLocks"}, 0, false, false, false, false, false, true, {}},
      {{"--interactive", "--no-daemon", "--no-server", "--bsp"},
       4,
       true,
       true,
       false,
       true,
       false,
       false,
       {}},
      {{"--no-daemon=true", "foo"},
       0,
       false,
       false,
       false,
       false,
       false,
       false,
       {"--no-daemon=true", "foo"}},
      {{"--frobnicate", "foo"},
       0,
       false,
       false,
       false,
       false,
       false,
       false,
       {"--frobnicate", "foo"}},
      {{"-i", "-ix", "--no-daemon"},
       1,
       false,
       true,
       false,
       false,
       false,
       false,
       {"-ix", "--no-daemon"}},
      {{"--no-daemon", "-", "x"}, 1, true, false, false, false, false, false, {"-", "x"}},
      {{"--no-daemon", "--", "-i"}, 1, true, false, false, false, false, false, {"--", "-i"}},
      {{"--allow-positional", "foo", "--bsp"},
       0,
       false,
       false,
       false,
       false,
       false,
       false,
       {"foo", "--bsp"}},
      {{"--watchViaFsNotify", "false"},
       0,
       false,
       false,
       false,
       false,
       false,
       false,
       {"--watchViaFsNotify", "false"}},
      {{"--no-daemon", "--no-daemon", "-i", "-i"}, 2, true, true, false, false, false, false, {}},
  };
  for (const auto& c : cases) {
    auto r = parseOk(c.args);
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.noDaemonEnabled(), c.noDaemonEnabled);
    EXPECT_EQ(r.noDaemon.value, c.noDaemon);
    EXPECT_EQ(r.interactive.value, c.interactive);
    EXPECT_EQ(r.watch.value, c.watch);
    EXPECT_EQ(r.bsp.value, c.bsp);
    EXPECT_EQ(r.bspInstall.value, c.bspInstall);
    EXPECT_EQ(r.useFileLocks.value, c.useFileLocks);
    EXPECT_EQ(leftover(r), c.task);
  }
  EXPECT_TRUE(parseOk({"--allow-positional"}).allowPositional.value);
  EXPECT_TRUE(parseOk({"--help"}).help.value);
  EXPECT_TRUE(parseOk({"--helpAdvanced"}).helpAdvanced.value);
  EXPECT_TRUE(parseOk({"-v"}).showVersion.value);
  EXPECT_TRUE(parseOk({"--version"}).showVersion.value);
  // An explicit name is the only long form: "--showVersion" ends the walk.
  EXPECT_EQ(leftover(parseOk({"--showVersion"})), Args{"--showVersion"});
}

TEST(ZarnCliConfig, ValuesOfOptions) {
  // The thread count stays text here; parsing doesn't check that it is a number.
  EXPECT_EQ(parseOk({"-j4"}).threadCountRaw, "4");
  EXPECT_EQ(parseOk({"--jobs=4"}).threadCountRaw, "4");
  // For an option with a single value, the last occurrence wins.
  EXPECT_EQ(parseOk({"--jobs", "4", "--jobs", "8"}).threadCountRaw, "8");
  // The field's name is not an option name, so both tokens fall into the tail and the value stays
  // unset.
  EXPECT_EQ(parseOk({"--threadCountRaw", "4"}).threadCountRaw, std::nullopt);

  // The split is at the first "=" only: "-Dk2=a=b" gives key k2 with value a=b, and "empty=" gives
  // an empty value rather than an error.
  auto defs = parseOk({"-Dkey=value", "--define", "other=x", "-Dk2=a=b", "-D", "empty="});
  EXPECT_EQ(defs.extraSystemProperties,
            (std::map<std::string, std::string>{
                {"key", "value"}, {"other", "x"}, {"k2", "a=b"}, {"empty", ""}}));
  EXPECT_EQ(parseOk({"-Dkey=a", "-Dkey=b"}).extraSystemProperties.at("key"), "b");
  // Attached values keep their bytes, also past non-ASCII text and malformed UTF-8.
  EXPECT_EQ(parseOk({"-D\xC3\xA9=\xF0\x9F\x98\x80\xFF"}).extraSystemProperties.at("\xC3\xA9"),
            "\xF0\x9F\x98\x80\xFF");
  // In a cluster, i is a flag and j takes the rest of the token as its value, here one byte that
  // is not valid UTF-8.
  EXPECT_EQ(parseOk({"-ij\xFF"}).threadCountRaw, "\xFF");

  EXPECT_EQ(parseOk({"--ticker", "false"}).ticker, false);
  EXPECT_EQ(parseOk({"--ticker", "TRUE"}).ticker, true);
  EXPECT_EQ(parseOk({"--color=false"}).color, false);
  // A token after an option that needs a value is taken as that value even when it starts with a
  // dash.
  EXPECT_EQ(parseOk({"--meta-level", "-1"}).metaLevel, -1);
  EXPECT_EQ(parseOk({"--metaLevel", "2"}).metaLevel, 2);
  // Imports accumulate in the order given, unlike the single-valued options above, where the last
  // one replaces the others.
  EXPECT_EQ(parseOk({"--import", "a", "--import", "b"}).imports, (Args{"a", "b"}));
  EXPECT_FALSE(parseOk({"--notify-watch", "false"}).watchViaFsNotify);
  EXPECT_FALSE(parseOk({"--bsp-watch", "FALSE"}).bspWatch);
  EXPECT_EQ(parseOk({"--enable-ticker", "true"}).enableTicker, true);
  // "-kwsb" sets four flags from one token. The "-x" follows the task name, so it stays in the
  // tail and is not looked up as an option.
  auto many =
      parseOk({"-kwsb", "-d", "--offline", "--no-build-lock", "--disable-callgraph", "task", "-x"});
  EXPECT_TRUE(many.keepGoing.value && many.watch.value && many.silent.value &&
              many.ringBell.value && many.debugLog.value && many.offline.value &&
              many.noBuildLock.value && many.disableCallgraph.value);
  EXPECT_EQ(leftover(many), (Args{"task", "-x"}));
}

TEST(ZarnCliConfig, FailuresAreRenderedWithTheHelpTrailer) {
  const std::string help = goldenHelp();
  EXPECT_EQ(
      parseFail({"--jobs"}),
      "Incomplete argument -j --jobs <str> is missing a corresponding value\nExpected Signature: " +
          help + "\n");
  EXPECT_EQ(parseFail({"-h"}),
            "Incomplete argument -h --home <path> is missing a corresponding value\nExpected "
            "Signature: " +
                help + "\n");
  EXPECT_EQ(parseFail({"-D", "novalue"}),
            "Invalid argument -D --define <k=v> failed to parse \"novalue\" due to parameter must "
            "be in k=v "
            "format\nExpected Signature: " +
                help + "\n");
  // Both bad values are reported, one line each, ahead of a single help trailer: parsing does not
  // stop at the first failure.
  EXPECT_EQ(parseFail({"--ticker", "maybe", "--meta-level", "x"}),
            "Invalid argument --ticker <bool> failed to parse \"maybe\" due to "
            "java.lang.IllegalArgumentException: "
            "For input string: \"maybe\"\n"
            "Invalid argument --meta-level <int> failed to parse \"x\" due to "
            "java.lang.NumberFormatException: "
            "For input string: \"x\"\nExpected Signature: " +
                help + "\n");
  // One more than 2147483647, the largest 32-bit int, so it must fail rather than wrap. Searching
  // with rfind from position 0 tests for a prefix, which leaves the reason's wording open.
  EXPECT_EQ(parseFail({"--meta-level", "2147483648"})
                .rfind("Invalid argument --meta-level <int> failed to parse", 0),
            0u);
  // A hidden option's tokens are quoted and escaped in the text.
  EXPECT_EQ(
      parseFail({"--bsp-watch", "a\tb\"c"})
          .rfind("Invalid argument --bsp-watch <bool> failed to parse \"a\\tb\\\"c\" due to ", 0),
      0u);
}

TEST(ZarnCliConfig, HelpListsTheVisibleOptionsSortedAndWrapped) {
  std::string help = goldenHelp();
  // The left column's width is computed from the same visible options that are rendered, and the
  // width limit of 100 is the one checked line by line below.
  auto rendered = pilvane::Renderer::formatMainMethodSignature(
      ZarnCliConfig::parser().main(), 0, 100,
      pilvane::Renderer::getLeftColWidth(ZarnCliConfig::parser().main().renderedArgSigs,
                                         pilvane::Util::defaultNameMapper()),
      false, ZarnCliConfig::banner(), ZarnCliConfig::usage(), true,
      pilvane::Util::defaultNameMapper());
  EXPECT_EQ(rendered, help);
  EXPECT_EQ(ZarnCliConfig::banner(),
            "Zarn Build Tool, version " + std::string(zarn::constants::BuildInfo::zarnVersion));
  // 34 options are declared and 13 are shown, so 21 are hidden. A new option changes the second
  // count and the arity in RecordOperations; a visible one changes the fixture as well.
  EXPECT_EQ(ZarnCliConfig::parser().main().renderedArgSigs.size(), 13u);
  EXPECT_EQ(ZarnCliConfig::parser().main().argSigs0.size(), 34u);
  // Every line fits in 100 columns.
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
  // Equal addresses show that each call returns the one shared parser.
  EXPECT_EQ(&ZarnCliConfig::parser(), &ZarnCliConfig::parser());
}

TEST(ZarnCliConfig, RecordOperations) {
  auto a = parseOk({"-i", "foo"});
  auto b = parseOk({"-i", "foo"});
  auto c = parseOk({"-i", "bar"});
  EXPECT_EQ(a, b);
  // Equal records must hash alike; nothing is asked of the hashes of unequal ones.
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a, c);
  EXPECT_EQ(ZarnCliConfig::productArity(), 34);
  EXPECT_EQ(ZarnCliConfig::productElementName(0), "noDaemon");
  EXPECT_EQ(ZarnCliConfig::productElementName(27), "home");
  EXPECT_EQ(ZarnCliConfig::productElementName(33), "disableTicker");
  // Elements are numbered from 0 in field order, so 9 is the flag set by "-i" and 14 the task
  // tail. any_cast throws when the stored type differs, so these lines pin position and type
  // together.
  EXPECT_EQ(std::any_cast<pilvane::Flag>(a.productElement(9)).value, true);
  EXPECT_EQ(std::any_cast<pilvane::Leftover<std::string>>(a.productElement(14)).value, Args{"foo"});
  // The nearest indices outside the valid range of 0 to 33, one on each side.
  for (int bad : {-1, 34}) {
    try {
      ZarnCliConfig::productElementName(bad);
      ADD_FAILURE();
    } catch (const zarn::base::IndexOutOfBounds& e) {
      // The message is the bare index, which is why the exception is caught here rather than only
      // expected.
      EXPECT_EQ(e.message(), std::to_string(bad));
    }
    EXPECT_THROW(a.productElement(bad), zarn::base::IndexOutOfBounds);
  }
  // The prefix covers elements 0 to 9 and ends with the flag that "-i" set; reordering the fields
  // breaks it.
  std::string text = a.toString();
  EXPECT_EQ(text.rfind("ZarnCliConfig(Flag(false),Flag(false),Flag(false),None,Flag(false),Flag("
                       "false),Map(),None,List(),"
                       "Flag(true),",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("Leftover(List(foo))"), std::string::npos);
  EXPECT_EQ(text.back(), ')');
}

TEST(ZarnCliConfig, HomeIsReadAgainstTheWorkspaceRoot) {
  // The scope has to stay open across the parse calls, because relative homes are resolved while
  // parsing.
  zarn::api::BuildCtx::Scope scope(dupra::Path(std::string_view("/work/space")));
  EXPECT_EQ(parseOk({"--home", "sub/dir"}).home.toString(), "/work/space/sub/dir");
  EXPECT_EQ(parseOk({"-hsub"}).home.toString(), "/work/space/sub");
  EXPECT_EQ(parseOk({"-h", "/abs/x"}).home.toString(), "/abs/x");
}

}  // namespace
}  // namespace zarn::internal

namespace zarn::internal {
namespace {

// The parse entry never raises: random command lines made of the table's own options, values
// and odd tokens always give a record or a rendered failure.
TEST(ZarnCliConfig, RandomCommandLinesNeverRaise) {
  const std::string choices[] = {
      "--no-daemon", "-i",   "-iw",   "-D",           "-Dk=v", "--define", "-j",     "--jobs=3",
      "--ticker",    "true", "maybe", "--meta-level", "-1",    "x",        "--home", "-h",
      "--",          "-",    "",      "--frobnicate", "-Z",    "--bsp",    "=",      "--color=",
      "\xFF"};
  // A fixed seed gives the same 400 command lines on every run, so a failure can be repeated.
  std::uint32_t seed = 777;
  // The comma first advances the seed, with unsigned wrap-around, then returns 15 of its upper
  // bits, a value from 0 to 32767.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  int failures = 0;
  for (int n = 0; n < 400; ++n) {
    std::vector<std::string> args;
    // Draws once for the length, 0 to 6 tokens, then once for each token.
    for (std::uint32_t k = next() % 7; k > 0; --k)
      args.push_back(choices[next() % std::size(choices)]);
    auto r = ZarnCliConfig::parse(args);
    // A success needs no further check: an exception escaping parse would already fail the test.
    if (!r.isSuccess()) {
      ++failures;
      EXPECT_NE(r.failure().error.find("Expected Signature: Zarn Build Tool"), std::string::npos);
    }
  }
  // Shows that the failure branch really ran, so its check on the trailer was not skipped
  // throughout.
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace zarn::internal
