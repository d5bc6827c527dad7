/*
 * Checks how an operating system description is derived from system properties, when an activation
 * condition on system, properties or JDK holds, and how the info and snapshot records print and
 * compare. The activation tests are tables of rows run through one loop, so a new rule is pinned
 * by adding a row. The helpers fix whatever a test does not vary, so that a row's result depends
 * on the one condition it is about. The record tests compare whole texts, so a change of field
 * order or of the None and Some wording shows there.
 */
#include <gtest/gtest.h>

#include "resolver/core/Info.h"
#include "resolver/core/Module.h"
#include "resolver/core/Profile.h"
#include "resolver/core/SnapshotVersioning.h"
#include "resolver/version/VersionParse.h"

using namespace quarry::core;
using quarry::version::Version;
using Os = Activation::Os;

namespace {
// Joins the families with commas in the order the result yields them. The expected texts in the
// table are alphabetical, "dos,win9x,windows" for example.
std::string families(const std::string& name, const std::string& sep) {
  std::string out;
  for (const auto& f : Os::families(name, sep)) out += (out.empty() ? "" : ",") + f;
  return out;
}
// The version is fixed at 6.1, which the 6.1 and 6.2 rows of the conditions test rely on. The
// separator takes part in finding the families, so a Windows system has to pass ";".
Os system(const std::string& name, const std::string& arch, const std::string& sep = ":") {
  return Os::fromProperties(
      {{"os.name", name}, {"os.arch", arch}, {"os.version", "6.1"}, {"path.separator", sep}});
}
// The system condition is empty and there is no JDK condition, so the outcome rests on the
// property alone.
Activation onlyProperty(std::string name, std::optional<std::string> value) {
  return Activation::apply({{std::move(name), std::move(value)}}, Os::empty(), std::nullopt);
}
}  // namespace

TEST(Os, Families) {
  struct Case {
    const char* name;
    const char* sep;
    const char* families;
  };
  // Name and separator decide together. With ":" the name "mac os x" is also unix, while "mac os"
  // and "openvms" are not; "z/os" with ":" gains unix, and "os/390" with an empty separator stays
  // plain z/os.
  const std::vector<Case> cases = {
      {"linux", ":", "unix"},
      {"mac os x", ":", "mac,unix"},
      {"mac os", ":", "mac"},
      {"windows 10", ";", "dos,windows"},
      {"windows 98", ";", "dos,win9x,windows"},
      {"windows home server", ";", "dos,win9x,windows"},  // "me" inside "home"
      {"netware", ";", "netware"},
      {"openvms", ":", "openvms"},
      {"nonstop_kernel", ":", "tandem,unix"},
      {"z/os", ":", "unix,z/os"},
      {"os/390", "", "z/os"},
      {"os/2", ";", "dos,os/2"},
  };
  for (const auto& c : cases) EXPECT_EQ(families(c.name, c.sep), c.families) << c.name;
  EXPECT_EQ(Os::knownFamilies().size(), 11u);
  EXPECT_EQ(Os::standardFamilies().size(), 6u);
  // Without a path separator no family is derived at all, even for a name as plain as Linux.
  auto noSep = Os::fromProperties({{"os.name", "Linux"}});
  EXPECT_TRUE(noSep.families().empty());
  // Building from properties lowers the case of name and architecture, and the families follow
  // from the lowered name.
  auto mac = system("Mac OS X", "AARCH64");
  EXPECT_EQ(mac.name(), "mac os x");
  EXPECT_EQ(mac.arch(), "aarch64");
  EXPECT_EQ(mac.families(), (std::set<std::string>{"mac", "unix"}));
}

TEST(Os, Conditions) {
  auto linux = system("Linux", "amd64");
  struct Case {
    Os condition;
    Os system;
    bool active;
  };
  // The constructor takes architecture, families, name and version. Architecture ignores case and
  // takes "-" for "_", so X86-64 fits x86_64, yet x86_64 does not fit amd64. A "!" before a family
  // does not negate: "!windows" stays inactive on Linux. A single requirement fails against an
  // empty system, while an empty condition holds there.
  const std::vector<Case> cases = {
      {Os("X86-64", {}, std::nullopt, std::nullopt), system("Linux", "x86_64"), true},
      {Os("x86_64", {}, std::nullopt, std::nullopt), linux, false},  // no normalisation of amd64
      {Os("AMD64", {}, std::nullopt, std::nullopt), linux, true},
      {Os(std::nullopt, {"Windows"}, std::nullopt, std::nullopt),
       system("Windows 10", "amd64", ";"), true},
      {Os(std::nullopt, {"Windows"}, std::nullopt, std::nullopt), linux, false},
      {Os(std::nullopt, {"linux"}, std::nullopt, std::nullopt), linux,
       true},  // not a known family: name test
      {Os(std::nullopt, {"!windows"}, std::nullopt, std::nullopt), linux, false},
      {Os(std::nullopt, {"unix"}, "LINUX", std::nullopt), linux, true},
      {Os(std::nullopt, {}, "linux", "6.1"), linux, true},
      {Os(std::nullopt, {}, "linux", "6.2"), linux, false},
      {Os("amd64", {}, std::nullopt, std::nullopt), Os::empty(), false},
      {Os(std::nullopt, {"unix"}, std::nullopt, std::nullopt), Os::empty(), false},
      {Os(std::nullopt, {}, "linux", std::nullopt), Os::empty(), false},
      {Os(std::nullopt, {}, std::nullopt, "1"), Os::empty(), false},
      {Os::empty(), Os::empty(), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.condition.isActive(c.system), c.active)
        << c.condition.toString() << " on " << c.system.toString();
  Os copy = linux;
  EXPECT_EQ(copy, linux);
  EXPECT_EQ(copy.archNormalized(), "amd64");
}

TEST(Activation, Properties) {
  struct Case {
    std::string name;
    std::optional<std::string> value;
    std::map<std::string, std::string> props;
    bool active;
  };
  // A "!" before the name asks for absence, so !debug holds without that property even though a
  // value is given. A "!" before the value asks for anything else, a missing property included:
  // env=!prod holds for dev and for no env. With no value, presence is enough, even as an empty
  // text. Values compare with case.
  const std::vector<Case> cases = {
      {"!debug", "x", {}, true},
      {"!debug", "x", {{"debug", "x"}}, false},
      {"!debug", std::nullopt, {{"other", "1"}}, true},
      {"env", "!prod", {}, true},
      {"env", "!prod", {{"env", "dev"}}, true},
      {"env", "!prod", {{"env", "prod"}}, false},
      {"env", std::nullopt, {{"env", ""}}, true},
      {"env", std::nullopt, {}, false},
      {"env", "prod", {{"env", "prod"}}, true},
      {"env", "prod", {{"env", "Prod"}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(onlyProperty(c.name, c.value).isActive(c.props, Os::empty(), std::nullopt), c.active)
        << c.name << "=" << c.value.value_or("<none>");
  // Unlike an empty system condition, an activation without conditions is not active, whatever it
  // is asked about here.
  EXPECT_FALSE(Activation::empty().isActive({{"a", "b"}}, system("Linux", "amd64"), Version("17")));
  EXPECT_TRUE(Activation::empty().isEmpty());
}

TEST(Activation, Jdk) {
  auto prefixes = [](std::vector<std::string> ps) {
    std::vector<Version> v;
    for (auto& p : ps) v.emplace_back(p);
    return Activation::apply({}, Os::empty(), Activation::Jdk(v));
  };
  struct Case {
    Activation activation;
    std::optional<std::string> jdk;
    bool active;
  };
  // The interval is dereferenced at once, so its text has to parse.
  auto range = Activation::apply(
      {}, Os::empty(), Activation::Jdk(*quarry::version::VersionParse::versionInterval("[11,)")));
  // A prefix has to end at a version separator: 1.8 accepts 1.8.0_292 but not 1.80. One fitting
  // prefix of several is enough. A "!" is ordinary text here, so !11 rejects 17 and accepts the
  // literal !11.0. Without a JDK version neither prefixes nor a range hold.
  const std::vector<Case> cases = {
      {prefixes({"1.8"}), "1.8", true},
      {prefixes({"1.8"}), "1.8.0_292", true},
      {prefixes({"1.8"}), "1.80", false},
      {prefixes({"11"}), "11.0.2", true},
      {prefixes({"11"}), "110", false},
      {prefixes({"11"}), std::nullopt, false},
      {prefixes({"!11"}), "17", false},
      {prefixes({"!11"}), "!11.0", true},
      {prefixes({"8", "11"}), "11.0.1", true},
      {range, "17", true},
      {range, "1.8", false},
      {range, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::optional<Version> v;
    if (c.jdk) v = Version(*c.jdk);
    EXPECT_EQ(c.activation.isActive({}, Os::empty(), v), c.active)
        << c.activation.toString() << " " << c.jdk.value_or("-");
  }
}

TEST(Records, DescriptiveAndSnapshotTexts) {
  auto info =
      Info::apply("d", "h", {{"A", std::nullopt}, {"B", "u"}}, {}, std::nullopt, std::nullopt);
  ASSERT_EQ(info.licenseInfo.size(), 2u);
  EXPECT_EQ(info.licenseInfo[0].toString(), "License(A, None, None, None)");
  EXPECT_EQ(info.licenseInfo[1].toString(), "License(B, Some(u), None, None)");
  EXPECT_TRUE(Info::apply("", "", {}, {}, std::nullopt, std::nullopt).licenseInfo.empty());
  // The same two developers in another order make a different record.
  auto d1 = Info::Developer::apply("1", "a", "u"), d2 = Info::Developer::apply("2", "b", "v");
  EXPECT_FALSE(Info::apply("", "", {}, {d1, d2}, std::nullopt, std::nullopt) ==
               Info::apply("", "", {}, {d2, d1}, std::nullopt, std::nullopt));
  EXPECT_EQ(info.toString(),
            "Info(d, h, List(), None, None, List(License(A, None, None, None), License(B, Some(u), "
            "None, None)))");

  SnapshotVersion sv{Classifier::sources(), Extension::jar(), Version("v"), std::nullopt};
  EXPECT_EQ(sv.toString(),
            "SnapshotVersion(Classifier(sources), Extension(jar), Version(v), None)");
  // Setting the update time alone has to break equality.
  SnapshotVersion later = sv;
  later.updated = Versions::DateTime{2024, 1, 1, 0, 0, 0};
  EXPECT_FALSE(sv == later);
  SnapshotVersioning svs{Module::apply(Organization("g"), ModuleName("a")),
                         Version("1.0-SNAPSHOT"),
                         Version(""),
                         Version(""),
                         "20240101.000000",
                         3,
                         std::nullopt,
                         std::nullopt,
                         {}};
  EXPECT_EQ(svs.toString(),
            "SnapshotVersioning(g:a, Version(1.0-SNAPSHOT), Version(), Version(), 20240101.000000, "
            "Some(3), None, None, List())");
}
