#include <gtest/gtest.h>

#include <map>

#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"
#include "resolver/config/Util.h"
#include "resolver/platform/JniUtils.h"

namespace quarry::paths {
namespace {

TEST(AnsiDecision, RulesInOrder) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    bool console;
    Env env;
    bool want;
  };
  const Case cases[] = {
      {true, {}, true},
      {false, {}, false},
      {false, {{"QUARRY_PROGRESS", "true"}}, false},  // no console: nothing switches it on
      {true, {{"INSIDE_EMACS", ""}}, false},
      {true, {{"INSIDE_EMACS", "29.1,comint"}, {"QUARRY_PROGRESS", "1"}}, false},
      {true, {{"CI", ""}}, false},
      {true, {{"CI", "true"}, {"QUARRY_PROGRESS", "1"}}, false},
      {true, {{"QUARRY_PROGRESS", "TRUE"}, {"QUARRY_NO_TERM", "1"}}, true},
      {true, {{"QUARRY_PROGRESS", "Enable"}, {"QUARRY_NO_TERM", ""}}, true},
      {true, {{"QUARRY_PROGRESS", "1"}}, true},
      {true, {{"QUARRY_PROGRESS", "false"}}, false},
      {true, {{"QUARRY_PROGRESS", "DISABLE"}}, false},
      {true, {{"QUARRY_PROGRESS", "0"}}, false},
      {true, {{"QUARRY_PROGRESS", "yes"}}, true},
      {true, {{"QUARRY_PROGRESS", "yes"}, {"QUARRY_NO_TERM", ""}}, false},
      {true, {{"QUARRY_NO_TERM", "x"}}, false},
  };
  for (const auto& c : cases) {
    auto lookup = [&c](const std::string& n) -> std::optional<std::string> {
      auto it = c.env.find(n);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    std::string desc = c.console ? "console" : "no console";
    for (const auto& [k, v] : c.env) desc += " " + k + "=" + v;
    EXPECT_EQ(Util::computeUseAnsiOutput(c.console, lookup), c.want) << desc;
  }
  // This process's answer is kept: asking twice gives the same.
  EXPECT_EQ(Util::useAnsiOutput(), Util::useAnsiOutput());
}

TEST(NativeLibraryDecision, SettingsProbeAndCheckThrow) {
  int probes = 0;
  auto ok = [&probes] { ++probes; };
  auto failing = [&probes] {
    ++probes;
    throw jniutils::UnsatisfiedLink("Can't load library: x");
  };
  struct Case {
    std::string os;
    std::optional<std::string> env, prop, checkThrow;
    bool probeFails;
    bool want;
    int probesWanted;
  };
  const Case cases[] = {
      {"Linux", "force", std::nullopt, std::nullopt, false, false, 0},
      {"Windows 11", "force", "false", std::nullopt, true, true, 0},
      {"Windows 11", "", "FALSE", std::nullopt, false, false, 0},
      {"Windows 11", std::nullopt, "Force", std::nullopt, true, true, 0},
      {"Windows 11", std::nullopt, std::nullopt, std::nullopt, false, true, 1},
      {"Windows 11", "anything", std::nullopt, std::nullopt, true, false, 1},
      {"Windows 11", std::nullopt, std::nullopt, "no", true, false, 1},
  };
  for (const auto& c : cases) {
    probes = 0;
    Util::JniFacts f{c.os, c.env, c.prop, c.checkThrow,
                     c.probeFails ? std::function<void()>(failing) : std::function<void()>(ok)};
    EXPECT_EQ(Util::computeUseJni(f), c.want) << c.os << " " << c.env.value_or("-");
    EXPECT_EQ(probes, c.probesWanted) << c.os << " " << c.env.value_or("-");
  }
  // A failed probe under check.throw is an error carrying the probe's failure.
  Util::JniFacts f{"Windows 10", std::nullopt, std::nullopt, "TRUE", failing};
  try {
    Util::computeUseJni(f);
    FAIL();
  } catch (const zarn::base::Exception& e) {
    EXPECT_EQ(e.message(), "Can't load library: x");
    EXPECT_NE(e.cause(), nullptr);
  }
  // The real probe on a Linux build loads nothing and fails, so "Windows" answers no.
  f.checkThrow.reset();
  f.probe = [] { jniutils::WindowsEnvironmentVariables::get("PATH"); };
  EXPECT_FALSE(Util::computeUseJni(f));
  // And this process, which is not on Windows, never probes at all.
  EXPECT_FALSE(Util::useJni([] { ADD_FAILURE() << "probed outside Windows"; }));
}

}  // namespace
}  // namespace quarry::paths
