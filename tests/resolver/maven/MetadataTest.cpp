/*
 * Feeds small metadata documents to Pom and checks what it reads: version listings, snapshot
 * versioning, and the copying of optional dependencies into a configuration. The metadata tests
 * parse text into a DOM tree, pass its root to a static Pom function and get an Either, whose left
 * side is an error text. Successful results are compared through repr strings or single fields.
 * The last test needs no XML: it builds a Project from its Fields and compares the dependency list
 * before and after the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "resolver/core/Module.h"
#include "resolver/core/Validation.h"
#include "resolver/maven/Pom.h"
#include "resolver/maven/XmlParse.h"

using namespace quarry;
using maven::Pom;
using version::Version;

namespace {

// Throws on malformed XML, so a typo in a case ends the test instead of passing for an error text
// returned by Pom.
util::Xml::NodePtr tree(const std::string& text) {
  auto r = core::compatibility::xmlParseDom(text);
  if (r.isLeft()) throw std::runtime_error(r.leftValue());
  return r.rightValue();
}

// Valid coordinates to put in front of a body. Cases about a missing group or name leave this out
// and write their own elements.
std::string ids = "<groupId>org.x</groupId><artifactId>lib</artifactId>";

std::vector<std::string> reprs(const std::vector<Version>& vs) {
  std::vector<std::string> out;
  for (const auto& v : vs) out.push_back(v.repr());
  return out;
}

}  // namespace

TEST(ModuleMetadata, RequiredElementsAndDefaults) {
  struct Case {
    std::string name, body, expected;  // an error, or "latest|release|versions|lastUpdated"
  };
  // Values come from the first plain text node of an element: 1, a comment and 2 read as 1, and
  // CDATA alone counts as no text. For a group that means an error, for latest an empty version.
  // In the full case the empty version element and the foreign element are skipped, while order
  // and the repeated 1.0 are kept.
  const Case cases[] = {
      {"no versioning", ids, "Versioning info not found in metadata"},
      {"no group, no name: group first", "<versioning/>", "Organization not found"},
      {"no name", "<groupId>g</groupId><versioning/>", "Name not found"},
      {"group without text", "<groupId/><artifactId>a</artifactId><versioning/>",
       "Organization not found"},
      {"group only CDATA",
       "<groupId><![CDATA[g]]></groupId><artifactId>a</artifactId><versioning/>",
       "Organization not found"},
      {"empty versioning", ids + "<versioning/>", "||-|None"},
      {"full",
       ids +
           "<versioning><latest>2.0</latest><release>1.9</release><versions><version>1.0</version>"
           "<version/><version>0.9</version><version>1.0</version><other>x</other></versions>"
           "<lastUpdated>20240102030405</lastUpdated></versioning>",
       "2.0|1.9|1.0,0.9,1.0|2024-1-2 3:4:5"},
      {"blanks kept in versions",
       ids + "<versioning><versions><version> 1.0\n</version></versions></versioning>",
       "|| 1.0\n|None"},
      {"first versioning only",
       ids + "<versioning><latest>1</latest></versioning><versioning><latest>2</latest>"
             "</versioning>",
       "1||-|None"},
      {"CDATA latest is empty", ids + "<versioning><latest><![CDATA[3.0]]></latest></versioning>",
       "||-|None"},
      {"first text node only", ids + "<versioning><latest>1<!--c-->2</latest></versioning>",
       "1||-|None"},
      {"13 digits", ids + "<versioning><lastUpdated>2024010203040</lastUpdated></versioning>",
       "||-|None"},
      {"hyphen", ids + "<versioning><lastUpdated>2024-01-02T0304</lastUpdated></versioning>",
       "||-|None"},
      {"no range check", ids + "<versioning><lastUpdated>20241325616161</lastUpdated></versioning>",
       "||-|2024-13-25 61:61:61"},
  };
  // Flattens either outcome into one string, so errors and successes share the expected column.
  for (const auto& c : cases) {
    auto r = Pom::versions(*tree("<metadata>" + c.body + "</metadata>"));
    std::string got;
    if (r.isLeft()) {
      got = r.leftValue();
    } else {
      const auto& v = r.rightValue();
      std::string list;
      for (const auto& s : reprs(v.available0())) list += (list.empty() ? "" : ",") + s;
      // A dash marks an empty list, keeping it apart from the empty strings that stand for an
      // absent latest or release.
      if (list.empty()) list = "-";
      std::string when = "None";
      // Numbers are printed without padding, so 20240102030405 shows as 2024-1-2 3:4:5. The date
      // needs 14 digits in a row; its fields are not range checked, which is why month 13 and hour
      // 61 come through.
      if (auto d = v.lastUpdated())
        when = std::to_string(d->year) + "-" + std::to_string(d->month) + "-" +
               std::to_string(d->day) + " " + std::to_string(d->hour) + ":" +
               std::to_string(d->minute) + ":" + std::to_string(d->second);
      got = v.latest0().repr() + "|" + v.release0().repr() + "|" + list + "|" + when;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(SnapshotMetadata, EntriesAndGuesses) {
  // Adds the coordinates and throws on an error result, so it suits inputs that are expected to
  // succeed. Tests of failures call Pom directly.
  auto read = [](const std::string& body) {
    auto r = Pom::snapshotVersioning(*tree("<metadata>" + ids + body + "</metadata>"));
    if (r.isLeft()) throw std::runtime_error(r.leftValue());
    return r.rightValue();
  };
  auto s = read(
      "<version>\n 2.0-SNAPSHOT "
      "\n</version><versioning><snapshot><timestamp>20240101.120000</timestamp>"
      "<buildNumber>5</buildNumber><localCopy>true</localCopy></snapshot>"
      "<lastUpdated>20240101120001</lastUpdated></versioning>");
  EXPECT_EQ(s.module->repr(), "org.x:lib");
  // The line breaks and blanks around the version text are trimmed here, unlike the value of a
  // listed entry further down.
  EXPECT_EQ(s.version0.repr(), "2.0-SNAPSHOT");
  EXPECT_EQ(s.timestamp, "20240101.120000");
  EXPECT_EQ(s.buildNumber, std::optional<std::int32_t>(5));
  EXPECT_EQ(s.localCopy, std::optional<bool>(true));
  ASSERT_TRUE(s.lastUpdated);
  // No entries are listed, so one is guessed from the timestamp and build number. Its classifier
  // and extension are the wildcard, as the snapshot element names no particular file.
  ASSERT_EQ(s.snapshotVersions.size(), 1u);
  EXPECT_EQ(s.snapshotVersions[0].classifier, core::Classifier("*"));
  EXPECT_EQ(s.snapshotVersions[0].extension, core::Extension("*"));
  EXPECT_EQ(s.snapshotVersions[0].value0.repr(), "2.0-20240101.120000-5");
  // A guessed entry carries no update time, even though the metadata itself has a lastUpdated.
  EXPECT_FALSE(s.snapshotVersions[0].updated);

  // An empty list of entries still guesses; a listed entry is taken as it is, never guessed.
  EXPECT_EQ(read("<version>2.0-SNAPSHOT</version><versioning><snapshot><timestamp>T</timestamp>"
                 "<buildNumber>5</buildNumber></snapshot><snapshotVersions/></versioning>")
                .snapshotVersions[0]
                .value0.repr(),
            "2.0-T-5");
  auto listed = read(
      "<version>2.0-SNAPSHOT</version><versioning><snapshot><timestamp>T</"
      "timestamp><buildNumber>5</buildNumber>"
      "</snapshot><snapshotVersions><snapshotVersion><classifier>sources</"
      "classifier><extension>jar</extension>"
      "<value> 2.0-T-5 "
      "</value><updated>20240101120000</updated></snapshotVersion><snapshotVersion/>"
      "</snapshotVersions></versioning>");
  // The second, empty snapshotVersion element still counts as an entry; its fields come out empty
  // instead of failing the read.
  ASSERT_EQ(listed.snapshotVersions.size(), 2u);
  EXPECT_EQ(listed.snapshotVersions[0].classifier, core::Classifier("sources"));
  // The blanks around the value survive: listed values are not trimmed.
  EXPECT_EQ(listed.snapshotVersions[0].value0.repr(), " 2.0-T-5 ");
  EXPECT_TRUE(listed.snapshotVersions[0].updated);
  EXPECT_EQ(listed.snapshotVersions[1],
            (core::SnapshotVersion{core::Classifier(""), core::Extension(""), Version(""),
                                   std::nullopt}));
}

TEST(SnapshotMetadata, BuildNumbersAndFlags) {
  struct Case {
    std::string buildNumber, localCopy;
    std::optional<std::int32_t> number;
    std::optional<bool> copy;
    std::string guessed;  // "" when no entry is guessed
  };
  // The build number must consist of digits alone and fit in a signed 32-bit integer; a sign, a
  // blank or a letter makes it absent. The guess prints the parsed number and not the text, so 007
  // ends in 7. The localCopy text must be exactly true or false in lower case: TRUE and a leading
  // blank both read as absent.
  const Case cases[] = {
      {"007", "false", 7, false, "1.0-T-7"},
      {"2147483647", "TRUE", 2147483647, std::nullopt, "1.0-T-2147483647"},
      // Past 32 bits: absent, never wrapped into another file name.
      {"2147483648", " true", std::nullopt, std::nullopt, ""},
      {"99999999999999999999", "", std::nullopt, std::nullopt, ""},
      {"+5", "x", std::nullopt, std::nullopt, ""},
      {"-5", "x", std::nullopt, std::nullopt, ""},
      {"5 ", "x", std::nullopt, std::nullopt, ""},
      {"5a", "x", std::nullopt, std::nullopt, ""},
      {"\u0663", "x", 3, std::nullopt, "1.0-T-3"},  // an Arabic-Indic digit
  };
  for (const auto& c : cases) {
    auto r =
        Pom::snapshotVersioning(*tree("<metadata>" + ids +
                                      "<version>1.0-SNAPSHOT</version><versioning><snapshot>"
                                      "<timestamp>T</timestamp><buildNumber>" +
                                      c.buildNumber + "</buildNumber><localCopy>" + c.localCopy +
                                      "</localCopy></snapshot></versioning></metadata>"));
    ASSERT_TRUE(r.isRight());
    const auto& s = r.rightValue();
    EXPECT_EQ(s.buildNumber, c.number) << c.buildNumber;
    EXPECT_EQ(s.localCopy, c.copy) << c.localCopy;
    // Without a build number there is nothing to guess from, so the entry list stays empty and the
    // read still succeeds.
    if (c.guessed.empty()) {
      EXPECT_TRUE(s.snapshotVersions.empty()) << c.buildNumber;
    } else {
      ASSERT_EQ(s.snapshotVersions.size(), 1u);
      EXPECT_EQ(s.snapshotVersions[0].value0.repr(), c.guessed);
    }
  }
}

TEST(SnapshotMetadata, GuessedValues) {
  // The last eight characters, the length of SNAPSHOT, are cut and timestamp, dash and build
  // number are appended: 1.0-SNAPSHOT leaves 1.0- and gives 1.0-t-3.
  EXPECT_EQ(Pom::guessedSnapshotVersion("1.0-SNAPSHOT", "t", 3).value0.repr(), "1.0-t-3");
  // Five characters are fewer than the eight to cut, so nothing of the version remains.
  EXPECT_EQ(Pom::guessedSnapshotVersion("short", "t", 3).value0.repr(), "t-3");
  // An empty timestamp is not treated specially: 1.0- is followed directly by -3, hence the two
  // dashes.
  EXPECT_EQ(Pom::guessedSnapshotVersion("1.0-SNAPSHOT", "", 3).value0.repr(), "1.0--3");
  // Characters, not bytes, are cut.
  EXPECT_EQ(Pom::guessedSnapshotVersion("\u00e91.0-SNAPSHOT", "t", 1).value0.repr(),
            "\u00e91.0-t-1");
}

TEST(SnapshotMetadata, FailuresAndRefusedCoordinates) {
  // Missing elements come back as a left value, whereas a name containing a slash throws from the
  // module record. Callers have to handle both ways of failing.
  EXPECT_EQ(
      Pom::snapshotVersioning(*tree("<metadata><artifactId>a</artifactId><versioning/></metadata>"))
          .leftValue(),
      "Organization not found");
  EXPECT_EQ(Pom::snapshotVersioning(*tree("<metadata>" + ids + "</metadata>")).leftValue(),
            "Versioning info not found in metadata");
  // A refused name is the module record's own failure.
  EXPECT_THROW(
      Pom::snapshotVersioning(*tree(
          "<metadata><groupId>g</groupId><artifactId>a/b</artifactId><versioning/></metadata>")),
      core::AssertionError);
}

TEST(OptionalConfiguration, CopiesOptionalDependencies) {
  using core::Configuration;
  // Builds a dependency that differs from the others just in name and optional flag, so these two
  // and the variant decide whether it is copied.
  auto dep = [](const std::string& name, bool optional) {
    return core::Dependency::apply(
        core::Module::apply(core::Organization("g"), core::ModuleName(name)),
        version::VersionConstraint::lazy("1"), core::VariantSelector::emptyConfiguration(),
        std::set<core::ExclusionPair>{}, core::Attributes::empty(), optional, true);
  };
  core::Project::Fields f;
  f.module = core::Module::apply(core::Organization("g"), core::ModuleName("p"));
  f.version0 = Version("1");
  // With the empty and default configurations as sources, a, e and the second a qualify. The
  // others drop out for one reason each: b sits in test, c is not optional, and d is keyed by an
  // attribute variant instead of a configuration.
  f.dependencies0 = {
      {core::Variant::configuration(Configuration("")), dep("a", true)},
      {core::Variant::configuration(Configuration("test")), dep("b", true)},
      {core::Variant::configuration(Configuration("default")), dep("c", false)},
      {core::Variant::attributes("v"), dep("d", true)},
      {core::Variant::configuration(Configuration("default")), dep("e", true)},
      {core::Variant::configuration(Configuration("")), dep("a", true)},
  };
  f.configurations = {
      {Configuration("optional"), {Configuration("default"), Configuration("compile")}}};
  core::Project p(f);
  const std::vector<Configuration> from{Configuration(""), Configuration("default")};
  auto once = Pom::addOptionalDependenciesInConfig(p, from, Configuration("optional"));
  // An existing target configuration keeps its parents as they are; default is not added again.
  EXPECT_EQ(once.configurations().at(Configuration("optional")),
            (std::vector<Configuration>{Configuration("default"), Configuration("compile")}));
  // Six originals plus three copies. The copies are appended, so they start at index 6.
  ASSERT_EQ(once.dependencies0().size(), 9u);
  std::vector<std::string> added;
  for (std::size_t i = 6; i < 9; ++i) {
    EXPECT_EQ(once.dependencies0()[i].first,
              core::Variant::configuration(Configuration("optional")));
    // A copy loses its optional flag and is filed under the target configuration.
    EXPECT_FALSE(once.dependencies0()[i].second->optional());
    added.push_back(once.dependencies0()[i].second->module()->name().value());
  }
  // Source order is kept and the duplicate a is copied twice, so there is no deduplication.
  EXPECT_EQ(added, (std::vector<std::string>{"a", "e", "a"}));
  EXPECT_TRUE(once.dependencies0()[0].second->optional());  // the originals stay
  // The call is not idempotent. The three originals still match and are copied again, 9 + 3 = 12,
  // while the earlier copies are skipped because they sit in the optional configuration.
  auto twice = Pom::addOptionalDependenciesInConfig(once, from, Configuration("optional"));
  EXPECT_EQ(twice.dependencies0().size(), 12u);

  // With no dependencies and no configurations, the target configuration is still created, with
  // default as its one parent.
  core::Project::Fields g = f;
  g.dependencies0.clear();
  g.configurations.clear();
  auto none =
      Pom::addOptionalDependenciesInConfig(core::Project(g), from, Configuration("optional"));
  EXPECT_TRUE(none.dependencies0().empty());
  EXPECT_EQ(none.configurations().at(Configuration("optional")),
            std::vector<Configuration>{Configuration("default")});
}
