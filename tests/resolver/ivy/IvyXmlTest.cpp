#include "resolver/ivy/IvyXml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "resolver/maven/XmlParse.h"

namespace quarry::ivy {
namespace {

using core::Configuration;

util::Xml::NodePtr parseXml(const std::string& text) {
  auto r = core::compatibility::xmlParseDom(text);
  EXPECT_TRUE(r.isRight()) << (r.isLeft() ? r.leftValue() : "");
  return r.rightValue();
}

const std::string kInfo = R"(<info organisation="org.example" module="mod" revision="1.0"/>)";

std::string descriptor(const std::string& body, const std::string& info = kInfo) {
  return R"(<ivy-module version="2.0" xmlns:e="http://ant.apache.org/ivy/extra" xmlns:m="http://ant.apache.org/ivy/maven">)" +
         info + body + "</ivy-module>";
}

util::Either<std::string, core::Project> read(const std::string& text) {
  return IvyXml::project(*parseXml(text));
}

core::Project project(const std::string& text) {
  auto p = read(text);
  EXPECT_TRUE(p.isRight()) << (p.isLeft() ? p.leftValue() : "");
  return p.rightValue();
}

std::string readError(const std::string& text) {
  auto p = read(text);
  return p.isLeft() ? p.leftValue() : "read";
}

std::string attributes(const core::Module& m) {
  std::string out;
  for (const auto& [k, v] : m.attributes()) out += ";" + k + "=" + v;
  return out;
}

std::string exclusions(const core::MinimizedExclusions& x) {
  std::string out;
  for (const auto& [o, n] : x.toSet())
    out += (out.empty() ? "" : ",") + o.value() + ":" + n.value();
  return out;
}

std::string publication(const core::Publication& p) {
  return p.name() + "/" + p.type().value() + "/" + p.ext().value() + "/" + p.classifier().value();
}

// "from -> org:name:rev[;attr=value] @to [excl] pub [intransitive]" for each pair.
std::vector<std::string> describe(const core::Project::VariantDependencies& deps) {
  std::vector<std::string> out;
  for (const auto& [variant, d] : deps) {
    std::string s = variant.asConfiguration()->value() + " -> " +
                    d->module()->organization().value() + ":" + d->module()->name().value() + ":" +
                    d->versionConstraint()->asString() + attributes(*d->module()) + " @" +
                    d->variantSelector().asConfiguration()->value();
    if (d->minimizedExclusions().nonEmpty()) s += " [" + exclusions(d->minimizedExclusions()) + "]";
    if (!d->publication()->isEmpty()) s += " " + publication(*d->publication());
    if (!d->transitive()) s += " intransitive";
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> deps(const std::string& dependenciesBody) {
  return describe(
      project(descriptor("<dependencies>" + dependenciesBody + "</dependencies>")).dependencies0());
}

std::vector<std::string> pubs(const core::Project& p) {
  std::vector<std::string> out;
  for (const auto& [c, pub] : p.publications0())
    out.push_back(c.value() + ": " + publication(*pub));
  return out;
}

using Strings = std::vector<std::string>;

TEST(IvyXmlMappings, ConfigurationMappingTexts) {
  const std::pair<std::string, Strings> cases[] = {
      {"compile->default", {"compile>default"}},
      {"compile", {"compile>default(runtime)"}},
      {"compile->compile(*),master(*);runtime->runtime(*)",
       {"compile>compile(*)", "compile>master(*)", "runtime>runtime(*)"}},
      {"a,b->c,d", {"a>c", "a>d", "b>c", "b>d"}},
      {" compile -> runtime ", {"compile>runtime"}},
      {"a->b;c", {"a>b", "c>default(runtime)"}},
      {"a;;b", {"a>default(runtime)", ">default(runtime)", "b>default(runtime)"}},
      {"", {">default(runtime)"}},
      {";", {}},
      {"a;b;", {"a>default(runtime)", "b>default(runtime)"}},
      {"compile->", {"compile>"}},
      {"a->b->c", {"a>b->c"}},
      {"x->b(c,d)", {"x>b(c", "x>d)"}},
      {"\ta\n->\r*", {"a>*"}},
  };
  for (const auto& [text, expected] : cases) {
    Strings got;
    for (const auto& [from, to] : IvyXml::mappings(text))
      got.push_back(from.value() + ">" + to.value());
    EXPECT_EQ(got, expected) << text;
  }
}

TEST(IvyXmlInfo, CoordinateFailuresInOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"<ivy-module><configurations/></ivy-module>", "Info not found"},
      {descriptor("", "<info/>"), "Missing attribute organisation"},
      {descriptor("", R"(<info module="m" revision="1"/>)"), "Missing attribute organisation"},
      {descriptor("", R"(<info organisation="o" revision="1"/>)"), "Missing attribute module"},
      {descriptor("", R"(<info organisation="o" module="m"/>)"), "Missing attribute revision"},
      {descriptor("", R"(<info organisation="a/b" module="m/" revision="1"/>)"),
       "organisation a/b contains invalid '/'"},
      {descriptor("", R"(<info organisation="o" module="a\b" revision="1"/>)"),
       R"(module a\b contains invalid '\')"},
      {descriptor("", R"(<info organisation="o" module="m" revision="1\/2"/>)"),
       R"(revision 1\/2 contains invalid '/')"},
      // A prefixed coordinate attribute counts: attributes are found by local name.
      {descriptor("", R"(<info m:organisation="o" module="m" revision="1"/>)"), "read"},
      // A second info element is ignored.
      {"<ivy-module><info organisation='o' module='m' revision='1'/><info/></ivy-module>", "read"},
      // The root's label is the caller's business.
      {"<ivy><info organisation='o' module='m' revision='1'/></ivy>", "read"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(readError(text), expected) << text;
}

TEST(IvyXmlInfo, ExtraAttributesBecomeModuleAttributesOrProperties) {
  auto p = project(descriptor(
      "", R"~(<info organisation="o" module="m" revision="[1.0,2.0)" e:scalaVersion="2.13" )~"
          R"(e:sbtVersion="1.0" scalaVersion="no" m:other="no" e:info.apiURL="https://a/b"/>)"));
  EXPECT_EQ(attributes(*p.module()), ";sbtVersion=1.0;scalaVersion=2.13");
  EXPECT_EQ(p.properties(),
            (std::vector<std::pair<std::string, std::string>>{{"info.apiURL", "https://a/b"}}));
  EXPECT_EQ(p.version0().repr(), "[1.0,2.0)");

  auto only =
      project(descriptor("", R"(<info organisation="o" module="m" revision="1" e:info.x="y"/>)"));
  EXPECT_TRUE(only.module()->attributes().empty());
  EXPECT_EQ(only.properties().size(), 1u);
  EXPECT_TRUE(project(descriptor("")).properties().empty());

  // The namespace decides, not the prefix text; an unprefixed attribute is never an extra one,
  // whatever the default namespace.
  auto bound = project(
      R"(<ivy-module xmlns="http://ant.apache.org/ivy/extra" xmlns:x="http://ant.apache.org/ivy/extra">)"
      R"(<info organisation="o" module="m" revision="1" x:branch="b"/></ivy-module>)");
  EXPECT_EQ(attributes(*bound.module()), ";branch=b");
  EXPECT_EQ(bound.module()->organization().value(), "o");
}

TEST(IvyXmlInfo, ExtraAttributesThatWouldClimbOrSplitUrlsAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"../../x", "scalaVersion ../../x contains invalid '/'"},
      {"..", "scalaVersion .. contains invalid '..'"},
      {"2..13", "scalaVersion 2..13 contains invalid '..'"},
      {R"(a\b)", R"(scalaVersion a\b contains invalid '\')"},
      {"2.13", "read"},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(readError(descriptor(
                  "", R"(<info organisation="o" module="m" revision="1" e:scalaVersion=")" + value +
                          R"("/>)")),
              expected)
        << value;
}

TEST(IvyXmlInfo, DescriptionLicencesAndPublicationDate) {
  auto p = project(
      descriptor("", R"(<info organisation="o" module="m" revision="1" publication="20240229235960">
      <description homepage="https://h/">
        Some <b>bold</b> text<![CDATA[ & more ]]>
      </description>
      <license name="L1" url="https://l1/"/><license url="https://nameless/"/><license name="L2"/>
      <description homepage="second"/></info>)"));
  EXPECT_EQ(p.info().description, "Some bold text & more");
  EXPECT_EQ(p.info().homePage, "https://h/");
  ASSERT_EQ(p.info().licenseInfo.size(), 2u);
  EXPECT_EQ(p.info().licenseInfo[0],
            core::Info::License::apply("L1", "https://l1/", std::nullopt, std::nullopt));
  EXPECT_EQ(p.info().licenseInfo[1],
            core::Info::License::apply("L2", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(p.info().publication);
  EXPECT_EQ(p.info().publication->toString(),
            (core::Versions::DateTime{2024, 2, 29, 23, 59, 60}).toString());

  for (const char* date : {"2024-02-29", "202402292359600", "2024022923596x"})
    EXPECT_FALSE(
        project(
            descriptor(
                "", std::string(R"(<info organisation="o" module="m" revision="1" publication=")") +
                        date + R"("/>)"))
            .info()
            .publication)
        << date;
  auto bare = project(descriptor("<x homepage='h'/>"));
  EXPECT_EQ(bare.info().description, "");
  EXPECT_EQ(bare.info().homePage, "");
}

TEST(IvyXmlModule, ConfigurationsAndPublications) {
  struct Case {
    std::string body;
    std::map<std::string, Strings> configurations;
    Strings publications;
  };
  const Case cases[] = {
      // Nothing declared: "default", and one jar named after the module under "*".
      {"", {{"default", {}}}, {"*: mod/jar/jar/"}},
      {"<configurations><conf name='runtime' extends='compile, test,'/><conf extends='x'/><conf "
       "name='e' extends=''/>"
       "</configurations>",
       {{"runtime", {"compile", " test"}}, {"e", {""}}},
       {"*: mod/jar/jar/"}},
      {"<publications/>", {{"default", {}}}, {}},
      {"<configurations><conf "
       "extends='a'/></configurations><publications><artifact/></publications>",
       {},
       {}},
      // Own artifacts first, then those for every configuration.
      {"<configurations><conf name='compile'/><conf name='runtime'/><conf "
       "name='test'/></configurations>"
       "<publications><artifact name='all1'/><artifact name='c' conf='compile,runtime' type='src'/>"
       "<artifact name='star' conf='*' ext='zip'/><artifact name='nowhere' conf='other'/>"
       "<artifact name='t' type='test-jar' m:classifier='tests' conf='test,test'/></publications>",
       {{"compile", {}}, {"runtime", {}}, {"test", {}}},
       {"compile: c/src/src/", "compile: all1/jar/jar/", "compile: star/jar/zip/",
        "runtime: c/src/src/", "runtime: all1/jar/jar/", "runtime: star/jar/zip/",
        "test: t/test-jar/test-jar/tests", "test: t/test-jar/test-jar/tests", "test: all1/jar/jar/",
        "test: star/jar/zip/"}},
      // Equal names: two entries in the list, the later one in the map.
      {"<configurations><conf name='a' extends='x'/><conf name='a' "
       "extends='y'/></configurations><publications>"
       "<artifact/></publications>",
       {{"a", {"y"}}},
       {"a: /jar/jar/", "a: /jar/jar/"}},
  };
  for (const auto& c : cases) {
    auto p = project(descriptor(c.body));
    std::map<std::string, Strings> configs;
    for (const auto& [conf, parents] : p.configurations()) {
      Strings names;
      for (const auto& x : parents) names.push_back(x.value());
      configs[conf.value()] = names;
    }
    EXPECT_EQ(configs, c.configurations) << c.body;
    EXPECT_EQ(pubs(p), c.publications) << c.body;
    EXPECT_TRUE(p.dependencies0().empty());
    EXPECT_EQ(p.overrides(), core::Overrides::empty());
  }
}

TEST(IvyXmlDependencies, CoordinatesMappingsAndFiles) {
  const std::pair<std::string, Strings> cases[] = {
      {R"(<dependency org="a.b" name="c" rev="1.0" conf="compile->default;test->default">
            <artifact name="c" type="jar" ext="jar"/><exclude org="x" conf="test"/></dependency>)",
       {"compile -> a.b:c:1.0 @default c/jar/jar/", "test -> a.b:c:1.0 @default [x:*] c/jar/jar/"}},
      // Absent "conf" or coordinate: nothing, and the next element is still read.
      {R"(<dependency org="o" name="n" rev="1"/><dependency name="n" rev="1" conf="c"/>
          <dependency org="o" name="n" rev="1/2" conf="c"/><dependency org="o" name="n\m" rev="1" conf="c"/>
          <dependency org="o" name="next" rev="2" conf="c"/>)",
       {"c -> o:next:2 @default(runtime)"}},
      // Empty texts are accepted; an empty "conf" maps the empty configuration.
      {R"(<dependency org="" name="" rev="" conf=""/>)", {" -> :: @default(runtime)"}},
      {R"(<dependency org="o" name="n" rev="1" conf=";"/>)", {}},
      // Only "false" makes a dependency intransitive.
      {R"(<dependency org="o" name="a" rev="1" conf="c" transitive="False"/>
          <dependency org="o" name="b" rev="1" conf="c" transitive="0"/>
          <dependency org="o" name="c" rev="1" conf="c" transitive="false"/>)",
       {"c -> o:a:1 @default(runtime)", "c -> o:b:1 @default(runtime)",
        "c -> o:c:1 @default(runtime) intransitive"}},
      // Mapping pairs first, then the files.
      {R"(<dependency org="o" name="n" rev="1" conf="a->x;b->y"><artifact name="p"/><artifact name="q" type="src" m:classifier="s"/></dependency>)",
       {"a -> o:n:1 @x p/jar/jar/", "a -> o:n:1 @x q/src/src/s", "b -> o:n:1 @y p/jar/jar/",
        "b -> o:n:1 @y q/src/src/s"}},
      // Extra attributes by namespace; an unprefixed one never.
      {R"(<dependency org="o" name="n" rev="1" conf="c" e:scalaVersion="2.13" scalaVersion="x" m:branch="b"/>
          <dependency org="o" name="k" rev="1" conf="c" xmlns:z="http://ant.apache.org/ivy/extra" z:sbtVersion="1.0"/>)",
       {"c -> o:n:1;scalaVersion=2.13 @default(runtime)",
        "c -> o:k:1;sbtVersion=1.0 @default(runtime)"}},
      // ... and one that would change a URL's directories drops the dependency.
      {R"(<dependency org="o" name="a" rev="1" conf="c" e:scalaVersion="../x"/>
          <dependency org="o" name="b" rev="1" conf="c" e:branch=".."/>
          <dependency org="o" name="c" rev="1" conf="c" e:branch="a\b"/>
          <dependency org="o" name="d" rev="1" conf="c" e:branch="ok"/>)",
       {"c -> o:d:1;branch=ok @default(runtime)"}},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(deps(body), expected) << body;
}

TEST(IvyXmlDependencies, Exclusions) {
  const std::pair<std::string, Strings> cases[] = {
      // A global exclude for one configuration drops the matching dependency there only.
      {R"(<dependency org="o" name="n" rev="1" conf="compile->default;runtime->default"/><exclude org="o" module="n" conf="compile"/>)",
       {"runtime -> o:n:1 @default"}},
      // Without "conf" it drops matches everywhere and is added to every other dependency.
      {R"(<dependency org="o" name="n" rev="1" conf="a;b"/><dependency org="p" name="q" rev="1" conf="a"/><exclude org="o"/>)",
       {"a -> p:q:1 @default(runtime) [o:*]"}},
      // "name" alone is any organisation; "module" wins over "name".
      {R"(<dependency org="o" name="n" rev="1" conf="c"><exclude name="x"/><exclude module="y" name="z"/></dependency>)",
       {"c -> o:n:1 @default(runtime) [*:x,*:y]"}},
      // Configuration names of an exclude are not trimmed; commas alone give no entry.
      {R"(<dependency org="o" name="n" rev="1" conf="compile;runtime"><exclude org="x" conf="compile, runtime"/><exclude org="y" conf=","/></dependency>)",
       {"compile -> o:n:1 @default(runtime) [x:*]", "runtime -> o:n:1 @default(runtime)"}},
      // An empty conf is every configuration; global and own exclusions join.
      {R"(<dependency org="o" name="n" rev="1" conf="c"><exclude org="x" conf=""/></dependency><exclude org="g" module="h" conf="c"/>)",
       {"c -> o:n:1 @default(runtime) [g:h,x:*]"}},
      {R"(<dependency org="o" name="n" rev="1" conf="c"><exclude/></dependency>)",
       {"c -> o:n:1 @default(runtime) [*:*]"}},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(deps(body), expected) << body;
}

TEST(IvyXmlDependencies, OverridesGoToEveryDependency) {
  auto p = project(descriptor(R"(<dependencies>
      <dependency org="o" name="a" rev="1" conf="c"/><dependency org="o" name="b" rev="1" conf="c"/>
      <override org="x" module="y" rev="1.0"/><override org="x" module="y" rev="2.0"/>
      <override name="z" rev="3"/><override org="ignored" rev=""/><override org="ignored"/>
    </dependencies>)"));
  ASSERT_EQ(p.dependencies0().size(), 2u);
  const auto& table = p.dependencies0()[0].second->overridesMap();
  EXPECT_EQ(table, p.dependencies0()[1].second->overridesMap());
  ASSERT_EQ(table.map().size(), 2u);
  core::DependencyManagement::Key xy{core::Organization("x"), core::ModuleName("y"),
                                     core::Type::jar(), core::Classifier::empty()};
  EXPECT_EQ(table.map().at(xy).versionConstraint->asString(), "2.0");
  EXPECT_EQ(table.map().at(xy).config, Configuration::empty());
  core::DependencyManagement::Key z{core::Organization("*"), core::ModuleName("z"),
                                    core::Type::jar(), core::Classifier::empty()};
  EXPECT_EQ(table.map().at(z).versionConstraint->asString(), "3");
  EXPECT_EQ(p.overrides(), core::Overrides::empty());

  auto none = project(descriptor(
      R"(<dependencies><dependency org="o" name="a" rev="1" conf="c"/></dependencies>)"));
  EXPECT_TRUE(none.dependencies0()[0].second->overridesMap().isEmpty());
}

std::string fixture(const std::string& path) {
  std::ifstream in(std::string(ZARN_FIXTURES_DIR) + "/ivy/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IvyXmlFixtures, DescriptorDeliveredByIvy) {
  auto p = project(fixture("repo/org.example.app/app/3.0/ivys/ivy.xml"));
  EXPECT_EQ(p.module()->repr(), "org.example.app:app");
  EXPECT_EQ(p.version0().repr(), "3.0");
  EXPECT_TRUE(p.info().publication);
  EXPECT_EQ(
      describe(p.dependencies0()),
      (Strings{"compile -> org.example.base:base-lib:1.1 @compile",
               "runtime -> org.example.base:base-lib:1.1 @runtime [commons-io:commons-io]",
               "test -> org.example.base:base-lib:1.1 @sources [org.hamcrest:*] "
               "base-lib/source/jar/sources",
               "compile -> org.example.plugins:build-plugin:0.3;sbtVersion=1.0;scalaVersion=2.12 "
               "@default intransitive",
               "test -> junit:junit:4.13.2 @default [org.hamcrest:*]"}));
  EXPECT_EQ(pubs(p),
            (Strings{"compile: app/jar/jar/", "runtime: app-cli/jar/jar/", "runtime: app/jar/jar/",
                     "test: app/jar/jar/", "default: app/jar/jar/"}));
  EXPECT_EQ(p.configurations().at(Configuration("test")),
            std::vector<Configuration>{Configuration("runtime")});
  EXPECT_EQ(p.dependencies0()[0].second->overridesMap().map().size(), 1u);

  auto plugin =
      project(fixture("repo/org.example.plugins/build-plugin/scala_2.12/sbt_1.0/0.3/ivys/ivy.xml"));
  EXPECT_EQ(attributes(*plugin.module()), ";sbtVersion=1.0;scalaVersion=2.12");

  auto base = project(fixture("repo/org.example.base/base-lib/1.0/ivys/ivy.xml"));
  EXPECT_EQ(base.info().description, "The base library that the application builds on.");
  EXPECT_EQ(base.info().homePage, "https://base.example.org/");
  EXPECT_EQ(base.info().licenseInfo.at(0).name, "Apache License, Version 2.0");
  EXPECT_EQ(pubs(base),
            (Strings{"compile: base-lib/jar/jar/", "sources: base-lib/source/jar/sources"}));
}

TEST(IvyXmlFixtures, DescriptorIvyMadeFromADebianPom) {
  auto p = project(fixture("converted/ivy-0.3.4.xml"));
  EXPECT_EQ(p.module()->repr(), "org.eclipse.sisu:org.eclipse.sisu.plexus");
  EXPECT_EQ(p.configurations().size(), 10u);
  EXPECT_EQ(pubs(p), (Strings{"master: org.eclipse.sisu.plexus/jar/jar/"}));
  auto d = describe(p.dependencies0());
  ASSERT_EQ(d.size(), 25u);
  EXPECT_EQ(d[0], "provided -> com.google.inject:guice:debian @compile(*)");
  EXPECT_EQ(d[4],
            "compile -> javax.enterprise:cdi-api:debian @compile(*) "
            "[javax.el:el-api,org.jboss.ejb3:jboss-ejb3-api,org.jboss.interceptor:jboss-"
            "interceptor-api]");
  EXPECT_EQ(d[24], "optional -> junit:junit:4.x @master(*)");

  auto io = project(fixture("converted/ivy-2.11.0.xml"));
  EXPECT_EQ(io.module()->repr(), "commons-io:commons-io");
  EXPECT_EQ(io.info().homePage, "");
  EXPECT_EQ(io.info().description,
            "The Apache Commons IO library contains utility classes, stream implementations, file "
            "filters,\n"
            "file comparators, endian transformation classes, and much more.");
  EXPECT_EQ(io.info().publication->toString(),
            (core::Versions::DateTime{2021, 11, 4, 21, 28, 18}).toString());
}

}  // namespace
}  // namespace quarry::ivy
