/*
 * Runs POM texts through the streaming PomParser and checks the Project that comes out. Reading
 * has two stages: the SAX parser fires events into a PomParser, which gathers values in its State,
 * and project() then assembles that state into a Project or an error text. The stages fail
 * differently: a bad dependency section throws during the first, while bad project coordinates
 * come back as a left value from the second. The helpers below mirror this split, and a test picks
 * the one that stops at the stage it needs. Most inputs are fragments placed inside a minimal
 * valid project.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "resolver/core/Validation.h"
#include "resolver/maven/PomParser.h"
#include "resolver/maven/XmlParse.h"
#include "resolver/version/VersionParse.h"

using namespace quarry;
using core::Configuration;
using maven::PomParser;
using ::testing::ElementsAre;

namespace {

// Runs the first stage alone with a fresh parser for each text, so nothing carries over between
// reads. Exceptions raised by element handlers pass through to the caller.
PomParser::State readState(const std::string& text) {
  PomParser p;
  core::compatibility::xmlParseSax(text, p);
  return p.state();
}

util::Either<std::string, core::Project> read(const std::string& text) {
  return readState(text).project();
}

// For inputs that must succeed. The failure record alone would not stop the test, and this
// function has to return a Project, so it also throws.
core::Project project(const std::string& text) {
  auto r = read(text);
  if (r.isLeft()) {
    ADD_FAILURE() << r.leftValue();
    throw std::runtime_error(r.leftValue());
  }
  return r.rightValue();
}

// Supplies the coordinates that assembly demands and puts the body directly under project, after
// them. Tests of missing coordinates write out the whole document instead.
std::string pom(const std::string& body) {
  return "<project><groupId>g</groupId><artifactId>a</artifactId><version>1</version>" + body +
         "</project>";
}

// An absent version leaves a trailing colon, as in g2:a2: with nothing behind it.
std::string depCoords(const core::Dependency& d) {
  return d.module()->repr() + ":" + d.versionConstraint()->asString();
}

}  // namespace

TEST(PomReader, HandlerTableHasTheSeventyEightPathsInOrder) {
  const auto& paths = PomParser::handlerPaths();
  // The indices checked below sit at the edges of blocks. Project dependencies take 12 to 22 and
  // managed ones 23 to 33, the same eleven paths under another prefix; profiles fill 35 to 68, scm
  // 69 to 72 and licenses 73 to 77. A path added in the middle shifts the later indices.
  ASSERT_EQ(paths.size(), 78u);
  EXPECT_EQ(paths[0], "project/groupId");
  EXPECT_EQ(paths[11], "project/distributionManagement/relocation/version");
  EXPECT_EQ(paths[12], "project/dependencies/dependency");
  EXPECT_EQ(paths[22], "project/dependencies/dependency/exclusions/exclusion/artifactId");
  EXPECT_EQ(paths[23], "project/dependencyManagement/dependencies/dependency");
  EXPECT_EQ(paths[34], "project/properties/*");
  EXPECT_EQ(paths[35], "project/profiles/profile");
  EXPECT_EQ(paths[68], "project/profiles/profile/properties/*");
  EXPECT_EQ(paths[69], "project/scm");
  EXPECT_EQ(paths[73], "project/licenses/license");
  EXPECT_EQ(paths[77], "project/licenses/license/comments");
  // A set drops repeats, so equal sizes prove that no path is listed twice.
  std::set<std::string> unique(paths.begin(), paths.end());
  EXPECT_EQ(unique.size(), paths.size());
}

TEST(PomReader, ReadsAFullProject) {
  auto p = project(R"(<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <modelVersion>4.0.0</modelVersion>
  <parent><groupId>org.parent</groupId><artifactId>parent</artifactId><version>7</version>
    <relativePath>../pom.xml</relativePath></parent>
  <groupId>
     org.example
  </groupId>
  <artifactId>lib</artifactId>
  <version>1.2</version>
  <packaging>bundle</packaging>
  <name>Ignored name</name>
  <description>A &eacute;t&#233; library</description>
  <url>https://example.org/lib</url>
  <properties>
    <a.version>2.0</a.version>
    <multi>
      line one
      line two</multi>
    <a.version>3.0</a.version>
  </properties>
  <scm><url>https://scm/lib</url><connection>scm:git:x</connection></scm>
  <licenses>
    <license><name>Apache</name><url>https://apache/lic</url><comments>ok</comments></license>
    <license><name>Other</name></license>
  </licenses>
  <dependencyManagement><dependencies>
    <dependency><groupId>org.bom</groupId><artifactId>bom</artifactId><version>${a.version}</version>
      <type>pom</type><scope>import</scope></dependency>
  </dependencies></dependencyManagement>
  <dependencies>
    <dependency><groupId>g1</groupId><artifactId>a1</artifactId><version>1.0</version></dependency>
    <dependency><groupId>g2</groupId><artifactId>a2</artifactId><scope>test</scope>
      <type>test-jar</type><classifier>tests</classifier><optional> true </optional>
      <exclusions>
        <exclusion><groupId>x</groupId></exclusion>
        <exclusion><artifactId>y</artifactId></exclusion>
        <exclusion><groupId>p</groupId><artifactId>q</artifactId></exclusion>
        <exclusion><groupId>p</groupId><artifactId>q</artifactId></exclusion>
      </exclusions></dependency>
  </dependencies>
  <build><plugins><plugin><dependencies><dependency><groupId>ignored</groupId></dependency>
    </dependencies></plugin></plugins><groupId>ignored</groupId></build>
</project>)");
  // The group is written on a line of its own and arrives trimmed. The groupId under build does
  // not replace it, since handlers are bound to full paths and not to element names.
  EXPECT_EQ(p.module()->repr(), "org.example:lib");
  EXPECT_EQ(p.version0().repr(), "1.2");
  ASSERT_TRUE(p.parent0());
  EXPECT_EQ(p.parent0()->first->repr(), "org.parent:parent");
  EXPECT_EQ(p.parent0()->second.repr(), "7");
  EXPECT_EQ(p.packagingOpt(), core::Type("bundle"));
  // The named entity eacute, which XML itself does not predefine, and the numeric reference 233
  // both decode to the same letter.
  EXPECT_EQ(p.info().description, "A \u00e9t\u00e9 library");
  EXPECT_EQ(p.info().homePage, "https://example.org/lib");
  // Project properties form an ordered list, not a map: both a.version entries stay, in document
  // order. Their values are not trimmed either, so multi keeps its first line break and its
  // indentation.
  EXPECT_THAT(p.properties(),
              ElementsAre(std::make_pair(std::string("a.version"), std::string("2.0")),
                          std::make_pair(std::string("multi"),
                                         std::string("\n      line one\n      line two")),
                          std::make_pair(std::string("a.version"), std::string("3.0"))));
  ASSERT_TRUE(p.info().scm);
  EXPECT_EQ(*p.info().scm, core::Info::Scm::apply("https://scm/lib", "scm:git:x", std::nullopt));
  EXPECT_THAT(
      p.info().licenseInfo,
      ElementsAre(core::Info::License::apply("Apache", "https://apache/lic", std::nullopt, "ok"),
                  core::Info::License::apply("Other", std::nullopt, std::nullopt, std::nullopt)));
  EXPECT_FALSE(p.relocated());
  EXPECT_TRUE(p.configurations().empty());
  EXPECT_TRUE(p.info().developers.empty());
  EXPECT_FALSE(p.info().publication);

  ASSERT_EQ(p.dependencyManagement0().size(), 1u);
  const auto& [mv, md] = p.dependencyManagement0()[0];
  // The scope becomes the configuration of the variant, so import is stored like any other scope
  // and no BOM is loaded here.
  EXPECT_EQ(mv, core::Variant::configuration(Configuration("import")));
  // Property references are left unexpanded, although a.version is defined in the same POM.
  EXPECT_EQ(depCoords(*md), "org.bom:bom:${a.version}");
  EXPECT_EQ(md->publication()->type(), core::Type("pom"));

  ASSERT_EQ(p.dependencies0().size(), 2u);
  const auto& [v1, d1] = p.dependencies0()[0];
  // A missing scope is stored as the empty configuration; no default such as compile is filled in.
  EXPECT_EQ(v1, core::Variant::configuration(Configuration("")));
  EXPECT_EQ(depCoords(*d1), "g1:a1:1.0");
  EXPECT_FALSE(d1->optional());
  EXPECT_TRUE(d1->transitive());
  EXPECT_TRUE(d1->minimizedExclusions().isEmpty());
  EXPECT_EQ(*d1->publication(), *core::Publication::empty());
  EXPECT_EQ(d1->variantSelector(), core::VariantSelector::emptyConfiguration());
  const auto& [v2, d2] = p.dependencies0()[1];
  EXPECT_EQ(v2, core::Variant::configuration(Configuration("test")));
  EXPECT_EQ(depCoords(*d2), "g2:a2:");
  // The flag text is trimmed before the comparison, so true with blanks around it counts.
  EXPECT_TRUE(d2->optional());
  // Type and classifier are stored as written. The extension stays empty: the reader does not map
  // test-jar to jar.
  EXPECT_EQ(*d2->publication(),
            *core::Publication::apply("", core::Type("test-jar"), core::Extension(""),
                                      core::Classifier("tests")));
  // An exclusion that lacks its group or its name gets a wildcard for that half, so x alone
  // becomes x:*. The repeated p:q makes no difference.
  EXPECT_EQ(d2->minimizedExclusions(),
            core::MinimizedExclusions::apply({{core::Organization("x"), core::ModuleName("*")},
                                              {core::Organization("*"), core::ModuleName("y")},
                                              {core::Organization("p"), core::ModuleName("q")}}));
  // The filter answers true for a module that is kept and false for one that is excluded. Here x:*
  // and *:y exclude, while p:q leaves p:r alone.
  EXPECT_FALSE(d2->minimizedExclusions().apply(core::Organization("x"), core::ModuleName("any")));
  EXPECT_FALSE(d2->minimizedExclusions().apply(core::Organization("any"), core::ModuleName("y")));
  EXPECT_TRUE(d2->minimizedExclusions().apply(core::Organization("p"), core::ModuleName("r")));
}

TEST(PomReader, TextRules) {
  // Each case: the body below project; the expected description (or version).
  struct Case {
    std::string name, body, description;
  };
  // The start of a child element discards the text collected so far, so just the part after the
  // last child remains. Comments and CDATA sections do not interrupt the text: a, b, the CDATA
  // content and d join into one value. An absent description and an empty one both read as an
  // empty string.
  const Case cases[] = {
      {"text before a child is lost", "<description>before<b>child</b>after</description>",
       "after"},
      {"split by a comment and CDATA", "<description>a<!-- c -->b<![CDATA[<c>]]>d</description>",
       "ab<c>d"},
      {"trimmed", "<description>\n\t  x y \r\n</description>", "x y"},
      {"empty element", "<description/>", ""},
      {"last occurrence wins", "<description>1</description><description>2</description>", "2"},
      {"attributes play no part", "<description xml:lang='en' a='b'>d</description>", "d"},
      {"prefixed name is another element", "<p:description xmlns:p='u'>d</p:description>", ""},
      {"property reference stays", "<description>${x}-&amp;</description>", "${x}-&"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(project(pom(c.body)).info().description, c.description) << c.name;
}

TEST(PomReader, ElementsCountOnlyAtTheirPlace) {
  // Puts known element names where they have no meaning. The empty dependency under the profile's
  // build would fail with a missing organization if it were taken for a real one, so reading to
  // the end is already part of the check.
  auto p =
      project(pom("<build><groupId>no</groupId><dependencies><dependency><groupId>x</"
                  "groupId><artifactId>y</artifactId>"
                  "</dependency></dependencies></build>"
                  "<dependency><groupId>x</groupId><artifactId>y</artifactId></dependency>"
                  "<profiles><profile><build><dependencies><dependency/></dependencies></build></"
                  "profile></profiles>"
                  "<parent><groupId>pg</groupId><artifactId>pa</artifactId><version>1</"
                  "version><packaging>no</packaging>"
                  "</parent>"
                  "<properties><p>before<child>ignored</child>after</p></properties>"
                  "<distributionManagement><site><url>no</url></site></distributionManagement>"));
  EXPECT_EQ(p.module()->repr(), "g:a");
  EXPECT_TRUE(p.dependencies0().empty());
  // The packaging inside parent is not taken for the project's own.
  EXPECT_FALSE(p.packagingOpt());
  EXPECT_FALSE(p.relocated());
  // Properties follow the same text rule as other elements: a nested child drops the text before
  // it, and its own text is not stored.
  EXPECT_THAT(p.properties(), ElementsAre(std::make_pair(std::string("p"), std::string("after"))));
  ASSERT_EQ(p.profiles().size(), 1u);
  EXPECT_TRUE(p.profiles()[0].dependencies.empty());
}

TEST(PomReader, SeveralListsUnderTheProjectAllCount) {
  // Repeated list containers add up, in contrast to single values such as description, where the
  // last occurrence replaces the earlier one.
  auto p = project(
      pom("<properties><a>1</a></properties><licenses><license><name>L1</name></license></licenses>"
          "<properties><b>2</b></properties><licenses><license><url>u</url></license></licenses>"
          "<scm/>"));
  EXPECT_EQ(p.properties().size(), 2u);
  ASSERT_EQ(p.info().licenseInfo.size(), 2u);
  // A license without a name is kept, with an empty string in its place.
  EXPECT_EQ(p.info().licenseInfo[1],
            core::Info::License::apply("", "u", std::nullopt, std::nullopt));
  // An empty scm element still yields a record with its three parts absent, which differs from a
  // POM that has no scm element.
  ASSERT_TRUE(p.info().scm);
  EXPECT_EQ(*p.info().scm, core::Info::Scm::apply(std::nullopt, std::nullopt, std::nullopt));
}

TEST(PomReader, AssemblyOfCoordinates) {
  // Each POM gives either an error text or "org:name:version parent".
  struct Case {
    std::string name, text, expected;
  };
  // A dash leaves the element out, while an empty string writes it without content. The two must
  // stay distinct, because an empty parent group is an error and a missing parent artifactId just
  // means there is no parent.
  auto parent = [](std::string g, std::string a, std::string v) {
    std::string s = "<parent>";
    if (g != "-") s += "<groupId>" + g + "</groupId>";
    if (a != "-") s += "<artifactId>" + a + "</artifactId>";
    if (v != "-") s += "<version>" + v + "</version>";
    return s + "</parent>";
  };
  // An absent or empty group is taken from the parent, and so is an absent version, but the
  // artifactId is never inherited. A parent without an artifactId yields no parent record, yet its
  // group and version are still inherited, hence pg:a:2 with a dash. A parent version with a slash
  // drops the parent record when the project has its own version, and becomes the error when it
  // has to be inherited. With several parts missing, the organization is reported first.
  const Case cases[] = {
      {"own coordinates", pom(""), "g:a:1 -"},
      {"inherits group",
       "<project>" + parent("pg", "pa", "2") +
           "<artifactId>a</artifactId><version>1</version></project>",
       "pg:a:1 pg:pa:2"},
      {"empty group inherits",
       "<project>" + parent("pg", "pa", "2") + "<groupId/><artifactId>a</artifactId></project>",
       "pg:a:2 pg:pa:2"},
      {"inherits version",
       "<project>" + parent("pg", "pa", "2") + "<artifactId>a</artifactId></project>",
       "pg:a:2 pg:pa:2"},
      {"no version", "<project><groupId>g</groupId><artifactId>a</artifactId></project>",
       "No version found"},
      {"no organisation first", "<project><version>1</version></project>", "No organization found"},
      {"no artifactId though the parent has one",
       "<project>" + parent("pg", "pa", "2") + "</project>", "No artifactId found"},
      {"empty artifactId is accepted",
       "<project><groupId>g</groupId><artifactId/><version>1</version></project>", "g::1 -"},
      {"parent without version",
       "<project>" + parent("pg", "pa", "-") +
           "<artifactId>a</artifactId><version>1</version></project>",
       "No parent version found"},
      {"parent without artifactId is no parent",
       "<project>" + parent("pg", "-", "2") + "<artifactId>a</artifactId></project>", "pg:a:2 -"},
      {"empty parent group",
       "<project>" + parent("", "pa", "2") +
           "<groupId>g</groupId><artifactId>a</artifactId></project>",
       "Parent organization missing"},
      {"refused parent version with own version",
       "<project>" + parent("pg", "pa", "1/0") +
           "<artifactId>a</artifactId><version>1</version></project>",
       "pg:a:1 -"},
      {"refused parent version inherited",
       "<project>" + parent("pg", "pa", "1/0") + "<artifactId>a</artifactId></project>",
       "version 1/0 contains invalid '/'"},
      {"refused parent group is no parent",
       "<project>" + parent("p/g", "pa", "2") +
           "<groupId>g</groupId><artifactId>a</artifactId></project>",
       "g:a:2 -"},
      {"refused group",
       "<project><groupId>a/b</groupId><artifactId>a</artifactId><version>1</version></project>",
       "groupId a/b contains invalid '/'"},
      {"refused artifactId",
       "<project><groupId>g</groupId><artifactId>a\\b</artifactId><version>1</version></project>",
       "artifactId a\\b contains invalid '\\'"},
      {"root is not project", "<other><groupId>g</groupId></other>", "No organization found"},
      {"prefixed root", "<m:project xmlns:m='u'><m:groupId>g</m:groupId></m:project>",
       "No organization found"},
  };
  // Prints the parent, or a dash when there is none, so one string covers both the coordinates and
  // the parent record.
  for (const auto& c : cases) {
    auto r = read(c.text);
    std::string got;
    if (r.isLeft()) {
      got = r.leftValue();
    } else {
      const auto& p = r.rightValue();
      got = p.module()->repr() + ":" + p.version0().repr() + " " +
            (p.parent0() ? p.parent0()->first->repr() + ":" + p.parent0()->second.repr() : "-");
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(PomReader, Relocation) {
  auto p =
      project(pom("<distributionManagement><relocation><version>2.0</version></relocation></"
                  "distributionManagement>"
                  "<dependencies><dependency><groupId>d</groupId><artifactId>e</artifactId></"
                  "dependency></dependencies>"));
  EXPECT_TRUE(p.relocated());
  // A relocation is turned into an extra dependency placed ahead of the declared ones, so the list
  // has two entries although one was written.
  ASSERT_EQ(p.dependencies0().size(), 2u);
  EXPECT_EQ(p.dependencies0()[0].first, core::Variant::emptyConfiguration());
  // Parts that the relocation leaves out come from the project itself: just the version is given,
  // so g and a are filled in.
  EXPECT_EQ(depCoords(*p.dependencies0()[0].second), "g:a:2.0");
  EXPECT_EQ(depCoords(*p.dependencies0()[1].second), "d:e:");
  // The project keeps its own coordinates; the relocation changes the dependency list and the
  // flag.
  EXPECT_EQ(p.module()->repr(), "g:a");

  auto q =
      project(pom("<distributionManagement><relocation><groupId>new</groupId></relocation>"
                  "</distributionManagement>"));
  // The reverse case: just the group is replaced, and name and version stay a and 1.
  EXPECT_EQ(depCoords(*q.dependencies0()[0].second), "new:a:1");
  // Relocation coordinates the records refuse come back as the check's text.
  auto bad =
      read(pom("<distributionManagement><relocation><artifactId>x/y</artifactId></relocation>"
               "</distributionManagement>"));
  // The relocation is put together in the assembly stage, so a refused name is returned as a left
  // value and not thrown as in a dependency section.
  ASSERT_TRUE(bad.isLeft());
  EXPECT_EQ(bad.leftValue(), "module name x/y contains invalid '/'");
}

TEST(PomReader, DependencySections) {
  // Returns the list by value, so it remains valid after the temporary project is gone.
  auto deps = [](const std::string& inner) {
    return project(pom("<dependencies><dependency>" + inner + "</dependency></dependencies>"))
        .dependencies0();
  };
  // The comparison is exact: True with a capital and yes both leave the dependency non-optional,
  // without an error.
  EXPECT_FALSE(deps("<groupId>g</groupId><artifactId>a</artifactId><optional>True</optional>")[0]
                   .second->optional());
  EXPECT_FALSE(deps("<groupId>g</groupId><artifactId>a</artifactId><optional>yes</optional>")[0]
                   .second->optional());
  // A repeated version inside one dependency follows the rule that the last occurrence wins.
  EXPECT_EQ(depCoords(*deps("<groupId>g</groupId><artifactId>a</artifactId><version>1</version>"
                            "<version>2</version>")[0]
                           .second),
            "g:a:2");
  // With both halves missing the exclusion becomes *:*, which shuts out every transitive module
  // and equals the all() value.
  EXPECT_EQ(
      deps("<groupId>g</groupId><artifactId>a</artifactId><exclusions><exclusion/></exclusions>")[0]
          .second->minimizedExclusions(),
      core::MinimizedExclusions::all());
  // Nothing of one dependency survives into the next.
  auto two = project(pom("<dependencies><dependency><groupId>g</groupId><artifactId>a</"
                         "artifactId><scope>test</scope>"
                         "<optional>true</optional><exclusions><exclusion><groupId>x</groupId></"
                         "exclusion></exclusions>"
                         "</dependency><dependency><groupId>h</groupId><artifactId>b</artifactId></"
                         "dependency></dependencies>"))
                 .dependencies0();
  // The first dependency sets scope, optional flag and exclusions, the second sets none of them.
  // If the parser did not clear its working fields between sections, the second would show test,
  // true and x:*.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].first, core::Variant::configuration(Configuration("")));
  EXPECT_FALSE(two[1].second->optional());
  EXPECT_TRUE(two[1].second->minimizedExclusions().isEmpty());
}

TEST(PomReader, DependencySectionFailuresEndTheRead) {
  struct Case {
    std::string name, inner, message;
  };
  // The group is checked before the name, so a section lacking both reports the organization.
  // Refused characters give the message of the coordinate check.
  const Case cases[] = {
      {"no group", "<artifactId>a</artifactId>", "Organization not found"},
      {"neither: group first", "<version>1</version>", "Organization not found"},
      {"no name", "<groupId>g</groupId>", "Name not found"},
      {"refused name", "<groupId>g</groupId><artifactId>a/b</artifactId>",
       "module name a/b contains invalid '/'"},
      {"refused version", "<groupId>g</groupId><artifactId>a</artifactId><version>1\\0</version>",
       "version 1\\0 contains invalid '\\'"},
  };
  for (const auto& c : cases) {
    // Each case runs in a plain dependency list and in the managed list of a profile, which must
    // fail with the same text. The loop variable is a copy because replace puts the case's
    // elements in place of the percent sign.
    for (std::string where :
         {"<dependencies><dependency>%</dependency></dependencies>",
          "<profiles><profile><dependencyManagement><dependencies><dependency>%"
          "</dependency></dependencies></dependencyManagement></profile></profiles>"}) {
      std::string body = where.replace(where.find('%'), 1, c.inner);
      try {
        // Only the first stage runs here; project() is not called, so the exception must come from
        // the parsing itself.
        readState(pom(body));
        ADD_FAILURE() << c.name;
      } catch (const zarn::base::Exception& e) {
        EXPECT_EQ(e.message(), c.message) << c.name;
      }
    }
  }
  // An empty group or name is stored as it is.
  auto p =
      project(pom("<dependencies><dependency><groupId/><artifactId/></dependency></dependencies>"));
  // An element that is present but empty passes the not-found checks, so the module prints as a
  // lone colon between two empty strings.
  EXPECT_EQ(p.dependencies0()[0].second->module()->repr(), ":");
}

TEST(PomReader, Profiles) {
  auto p = project(pom(R"(<profiles>
    <profile><id>one</id>
      <activation><activeByDefault>true</activeByDefault>
        <property><name>env</name></property>
        <property><name>mode</name><value/></property>
        <property><value>dropped</value></property>
        <os><family>unix</family><family>windows</family><arch>amd64</arch></os>
        <jdk>1.8</jdk></activation>
      <properties><p> spaced </p><p>second</p><q>x</q></properties>
      <dependencies><dependency><groupId>t</groupId><artifactId>u</artifactId><scope>test</scope></dependency></dependencies>
      <dependencyManagement><dependencies><dependency><groupId>m</groupId><artifactId>n</artifactId>
        <version>3</version></dependency></dependencies></dependencyManagement>
    </profile>
    <profile><id>two</id><activation><activeByDefault>TRUE</activeByDefault><jdk>[1.8,)</jdk></activation></profile>
    <profile><activation><activeByDefault>false</activeByDefault><jdk>(,1.6],[1.8,)</jdk></activation></profile>
    <profile><activation><jdk>not a jdk!</jdk></activation></profile>
    <profile><activation><jdk/></activation></profile>
  </profiles>)"));
  // All five profiles are kept, including the three that have no id.
  ASSERT_EQ(p.profiles().size(), 5u);
  const auto& one = p.profiles()[0];
  EXPECT_EQ(one.id, "one");
  EXPECT_EQ(one.activeByDefault, std::optional<bool>(true));
  // A property with no value element has an absent value, and one with an empty value element has
  // an empty string, so the two conditions stay distinguishable. A property without a name is
  // dropped.
  EXPECT_THAT(one.activation.properties,
              ElementsAre(std::make_pair(std::string("env"), std::optional<std::string>()),
                          std::make_pair(std::string("mode"), std::optional<std::string>(""))));
  // The family element holds a single value, so windows replaces unix and they do not add up to a
  // set of two.
  EXPECT_EQ(one.activation.os.families(), std::set<std::string>{"windows"});
  EXPECT_EQ(one.activation.os.arch(), std::optional<std::string>("amd64"));
  ASSERT_TRUE(one.activation.jdk);
  // The jdk condition is a variant: index 0 holds an interval and index 1 a list of versions. A
  // bare 1.8 lands in the list, bracketed text in the interval.
  ASSERT_TRUE(std::holds_alternative<std::vector<version::Version>>(*one.activation.jdk));
  EXPECT_EQ(std::get<1>(*one.activation.jdk),
            std::vector<version::Version>{version::Version("1.8")});
  // Profile properties are a map, unlike the project's list, so the second p replaces the first.
  EXPECT_EQ(one.properties, (std::map<std::string, std::string>{{"p", "second"}, {"q", "x"}}));
  ASSERT_EQ(one.dependencies.size(), 1u);
  EXPECT_EQ(one.dependencies[0].first, Configuration("test"));
  EXPECT_EQ(depCoords(*one.dependencies[0].second), "t:u:");
  ASSERT_EQ(one.dependencyManagement.size(), 1u);
  EXPECT_EQ(depCoords(*one.dependencyManagement[0].second), "m:n:3");

  const auto& two = p.profiles()[1];
  EXPECT_EQ(two.id, "two");
  // The text must be true or false in lower case. TRUE leaves the flag absent, which differs from
  // the explicit false of the next profile.
  EXPECT_FALSE(two.activeByDefault);
  // Nothing from the first profile may leak into the second; these checks fail if the parser keeps
  // its lists between profiles.
  EXPECT_TRUE(two.dependencies.empty());
  EXPECT_TRUE(two.properties.empty());
  EXPECT_TRUE(two.activation.properties.empty());
  EXPECT_TRUE(two.activation.os.isEmpty());
  ASSERT_TRUE(two.activation.jdk);
  ASSERT_TRUE(std::holds_alternative<version::VersionInterval>(*two.activation.jdk));
  EXPECT_EQ(std::get<0>(*two.activation.jdk), *version::VersionParse::versionInterval("[1.8,)"));
  EXPECT_EQ(p.profiles()[2].activeByDefault, std::optional<bool>(false));
  ASSERT_TRUE(p.profiles()[2].activation.jdk);
  // Two ranges separated by a comma need the multi-interval parser, but the result is still held
  // as one interval at index 0.
  EXPECT_EQ(std::get<0>(*p.profiles()[2].activation.jdk),
            *version::VersionParse::multiVersionInterval("(,1.6],[1.8,)"));
  // Text that parses neither as an interval nor as a version, and an empty element, both leave the
  // condition absent instead of failing the read.
  EXPECT_FALSE(p.profiles()[3].activation.jdk);
  EXPECT_FALSE(p.profiles()[4].activation.jdk);
  // A missing id becomes an empty string, so ids need not be unique within a POM.
  EXPECT_EQ(p.profiles()[4].id, "");
}

TEST(PomReader, AHugePomIsReadInOnePass) {
  // About 50 MB: many dependencies and one long property.
  std::string body =
      "<properties><big>" + std::string(20u << 20, 'x') + "</big></properties><dependencies>";
  // One entry is 91 bytes. The property takes 20 MiB of the 50, so the remaining 30 MiB hold
  // roughly 345,000 entries, which is where the lower bound of 300,000 in the last check comes
  // from.
  const std::string dep =
      "<dependency><groupId>g</groupId><artifactId>a</artifactId><version>1</version></dependency>";
  while (body.size() < (50u << 20)) body += dep;
  body += "</dependencies>";
  auto p = project(pom(body));
  // A streaming parser may deliver long text in several pieces; the exact length shows that they
  // were joined without loss.
  EXPECT_EQ(p.properties().at(0).second.size(), 20u << 20);
  EXPECT_GT(p.dependencies0().size(), 300000u);
}
