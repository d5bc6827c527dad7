#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "resolver/engine/fixture/Fixture.h"
#include "resolver/params/MirrorConfFile.h"
#include "resolver/params/ResolutionParams.h"
#include "resolver/params/Rules.h"

namespace quarry::params {
namespace {

using namespace quarry::core::fixture;
using core::ResolutionPtr;
using rule::RuleResolution;
using rule::Strict;
using util::ModuleMatcher;
namespace Print = util::Print;
using version::ConstraintReconciliation;

// app -> left -> base L, app -> right -> base R; and the same shape for other when given.
ResolutionPtr diamond(const std::string& l, const std::string& r, bool withOther = false,
                      std::optional<std::string> forced = std::nullopt) {
  auto repo = repository();
  auto app =
      ProjectBuilder("org:app:1").dependency(Dep("org:left:1")).dependency(Dep("org:right:1"));
  auto left = ProjectBuilder("org:left:1").dependency(Dep("org:base:" + l));
  auto right = ProjectBuilder("org:right:1").dependency(Dep("org:base:" + r));
  if (withOther) {
    left.dependency(Dep("org:other:" + l));
    right.dependency(Dep("org:other:" + r));
  }
  repo->add(app).add(left).add(right);
  for (const char* v : {"1.0", "1.2", "1.2.3", "1.2.9"}) {
    repo->add(ProjectBuilder(std::string("org:base:") + v));
    repo->add(ProjectBuilder(std::string("org:other:") + v));
  }
  auto first = start({Dep("org:app:1")});
  if (forced) {
    core::ModuleConstraints f;
    f.emplace(mod("org:base"), vc(*forced));
    first = first->withForceVersions0(f);
  }
  auto run = resolve(first, *repo);
  EXPECT_TRUE(run.done);
  return run.resolution;
}

std::shared_ptr<const Strict> strict(Strict s = Strict()) { return Strict::make(std::move(s)); }

TEST(StrictRule, EnforceUnderEachResolution) {
  auto clean = diamond("1.2", "1.2");
  for (auto how : {RuleResolution::Fail, RuleResolution::Warn, RuleResolution::TryResolve}) {
    auto outcome = strict()->enforce(clean, how);
    ASSERT_TRUE(std::holds_alternative<rule::Rule::Success>(outcome)) << how.toString();
    EXPECT_FALSE(std::get<rule::Rule::Success>(outcome).resolution);
  }

  auto evicted = diamond("1.0", "1.2");
  auto rule = strict();
  auto fail = rule->enforce(evicted, RuleResolution::Fail);
  ASSERT_TRUE(std::holds_alternative<rule::Rule::Failure>(fail));
  auto error = std::get<rule::Rule::Failure>(fail).error;
  ASSERT_NE(std::dynamic_pointer_cast<const error::conflict::StrictRule>(error), nullptr);
  EXPECT_EQ(error->rule(), rule);
  EXPECT_EQ(error->resolution(), evicted);

  auto warn = rule->enforce(evicted, RuleResolution::Warn);
  ASSERT_TRUE(std::holds_alternative<rule::Rule::Warning>(warn));
  auto violation = std::get<rule::Rule::Warning>(warn).violation;
  EXPECT_EQ(error->message(),
            "Rule " + rule->toString() + " not satisfied: " +
                "quarry.params.rule.Strict$EvictedDependencies: " + violation->message());

  auto repair = rule->enforce(evicted, RuleResolution::TryResolve);
  ASSERT_TRUE(std::holds_alternative<rule::Rule::Failure>(repair));
  auto unsatisfiable = std::get<rule::Rule::Failure>(repair).error;
  ASSERT_NE(std::dynamic_pointer_cast<const Strict::UnsatisfiableRule>(unsatisfiable), nullptr);
  EXPECT_EQ(unsatisfiable->message(), violation->message());
  EXPECT_THROW(std::rethrow_exception(unsatisfiable->cause()), Strict::EvictedDependencies);
}

TEST(StrictRule, ViolationTextListsEveryConflict) {
  ::setenv("INSIDE_EMACS", "1", 1);
  auto r = diamond("1.0", "1.2", true);
  auto rule = strict();
  auto violation = rule->check(r);
  ::unsetenv("INSIDE_EMACS");
  ASSERT_TRUE(violation);
  auto evicted = std::dynamic_pointer_cast<const Strict::EvictedDependencies>(*violation);
  ASSERT_NE(evicted, nullptr);
  ASSERT_EQ(evicted->evicted().size(), 2u);
  EXPECT_EQ(evicted->detail(), "Found evicted dependencies:\n" +
                                   evicted->evicted()[0].repr(Print::Colors::plain()) + "\n" +
                                   evicted->evicted()[1].repr(Print::Colors::plain()) + "\n");
  EXPECT_EQ(evicted->message(), "Unsatisfied rule " + rule->toString() + ": " + evicted->detail());
  EXPECT_EQ(rule->toString(), "Strict(Set(ModuleMatcher(*:*)), Set(), false, true, false)");
}

TEST(StrictRule, WhichConflictsCount) {
  struct Case {
    std::string name;
    ResolutionPtr resolution;
    Strict rule;
    bool violated;
  };
  const Strict all;
  const Case cases[] = {
      {"evicted", diamond("1.0", "1.2"), all, true},
      {"semantic versions", diamond("1.2.3", "1.2.9"), all.withSemVer(true), false},
      {"exact versions", diamond("1.2.3", "1.2.9"), all, true},
      // Forced to a range that admits the kept version, or to exactly it.
      {"forced range", diamond("1.0", "1.2", false, "[1.0,1.2)"), all, false},
      {"forced range, not ignored", diamond("1.0", "1.2", false, "[1.0,1.2)"),
       all.withIgnoreIfForcedVersion(false), true},
      {"forced to the kept version", diamond("1.0", "1.2", false, "1.2"), all, false},
      {"forced to the kept version, not ignored", diamond("1.0", "1.2", false, "1.2"),
       all.withIgnoreIfForcedVersion(false), true},
      {"excluded module", diamond("1.0", "1.2"),
       all.withInclude({}).withIncludeByDefault(true).withExclude(
           {ModuleMatcher::apply("org", "b*")}),
       false},
      {"other organisation", diamond("1.0", "1.2"),
       all.withInclude({ModuleMatcher::apply("com", "*")}), false},
      {"include wins by default", diamond("1.0", "1.2"),
       all.withIncludeByDefault(true).withExclude({ModuleMatcher::apply("*", "*")}), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Strict::make(c.rule)->check(c.resolution).has_value(), c.violated) << c.name;
}

TEST(ModuleMatchers, Patterns) {
  struct Case {
    std::string org, name, module;
    bool matches;
  };
  const Case cases[] = {
      {"*", "*", "a.b:c", true},
      {"org.*", "*", "org.x:y", true},
      {"org.*", "*", "org:y", false},
      {"org", "lib-*-core", "org:lib-a-b-core", true},
      {"org", "lib-*-core", "org:lib-core", false},
      {"o*g", "n", "org:n", true},
      {"o*g", "n", "orgx:n", false},
      {"**", "*a*a*a*", "x:aaaa", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ModuleMatcher::apply(c.org, c.name).matches(*mod(c.module)), c.matches)
        << c.org << ":" << c.name << " on " << c.module;
  // A hostile pattern against a long name ends.
  EXPECT_FALSE(ModuleMatcher::apply("*", std::string(200, '*') + "b")
                   .matches(*mod("o:" + std::string(100000, 'a'))));
  util::ModuleMatchers m{
      {ModuleMatcher::apply("org", "*")}, {ModuleMatcher::apply("org", "keep")}, true};
  EXPECT_TRUE(m.matches(*mod("org:keep")));
  EXPECT_FALSE(m.matches(*mod("org:drop")));
  EXPECT_TRUE(m.matches(*mod("com:any")));
  EXPECT_FALSE((util::ModuleMatchers{{}, {}, false}).matches(*mod("com:any")));
}

TEST(ResolutionParams, DefaultsTextFormAndDerivedValues) {
  auto p = ResolutionParams::apply();
  EXPECT_EQ(p.maxIterations(), 200);
  EXPECT_EQ(p.defaultConfiguration().value(), "default(runtime)");
  EXPECT_TRUE(p.useSystemOsInfo() && p.useSystemJdkVersion());
  EXPECT_EQ(p.toString(),
            "ResolutionParams(false, 200, Map(), Map(), Set(), None, None, false, List(), List(), "
            "List(), Set(), None, None, true, true, Configuration(default(runtime)), None, None, "
            "None, None, None, None)");
  EXPECT_TRUE(p.actualRules().empty());
  EXPECT_TRUE(p.actualReconciliation().empty());
  EXPECT_FALSE(p.doForceScalaVersion());
  EXPECT_FALSE(p.doOverrideFullSuffix());
  EXPECT_EQ(p.selectedScalaVersionConstraint(), internal::Defaults::scalaVersionConstraint0());
  EXPECT_EQ(internal::Defaults::scalaVersionConstraint0()->asString(),
            internal::Defaults::scalaVersion());
  EXPECT_EQ(p.finalDefaultVariantAttributes(),
            *core::VariantSelector::ConfigurationBased{core::Configuration::defaultRuntime()}
                 .equivalentAttributesSelector());
  EXPECT_EQ(p, ResolutionParams::apply());
  EXPECT_EQ(p.hashCode(), ResolutionParams::apply().hashCode());

  auto withVersion = p.withScalaVersionOpt0(vc("3.3.1"));
  EXPECT_TRUE(withVersion.doForceScalaVersion());
  EXPECT_FALSE(withVersion.withForceScalaVersionOpt(false).doForceScalaVersion());
  EXPECT_EQ(withVersion.selectedScalaVersionConstraint()->asString(), "3.3.1");
  EXPECT_FALSE(withVersion == p);
  EXPECT_TRUE(p.withOverrideFullSuffixOpt(true).doOverrideFullSuffix());
  auto renderer = std::make_shared<const error::ResolutionError::ModuleVersionRenderer>(
      error::ResolutionError::defaultRenderer());
  auto rendered = p.withRenderModuleVersion(renderer);
  EXPECT_NE(rendered.toString().find(", Some(<function2>))"), std::string::npos);
  EXPECT_EQ(rendered, p.withRenderModuleVersion(renderer));
  EXPECT_FALSE(rendered ==
               p.withRenderModuleVersion(
                   std::make_shared<const error::ResolutionError::ModuleVersionRenderer>(
                       error::ResolutionError::defaultRenderer())));
}

TEST(ResolutionParams, RulesFromReconciliationStrategies) {
  auto rule = strict(Strict().withSemVer(true));
  util::ModuleMatchers some{{}, {ModuleMatcher::apply("org", "x*")}, false};
  auto p =
      ResolutionParams::apply()
          .withRules({{rule, RuleResolution::Warn}})
          .withReconciliation0({{some, ConstraintReconciliation::Default},
                                {some, ConstraintReconciliation::Strict},
                                {util::ModuleMatchers::all(), ConstraintReconciliation::SemVer}});
  const auto& rules = p.actualRules();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].first, rule);
  EXPECT_EQ(rules[0].second, RuleResolution::Warn);
  EXPECT_EQ(rules[1].first->toString(),
            "Strict(Set(ModuleMatcher(org:x*)), Set(), false, true, false)");
  EXPECT_EQ(rules[1].second, RuleResolution::Fail);
  EXPECT_EQ(rules[2].first->toString(), "Strict(Set(), Set(), true, true, true)");
  EXPECT_EQ(&p.actualRules(), &rules);  // computed once
  auto reconciliation = p.actualReconciliation();
  ASSERT_EQ(reconciliation.size(), 3u);
  for (const auto& [m, s] : reconciliation) EXPECT_EQ(s, ConstraintReconciliation::Default);
  EXPECT_NE(p.toString().find("List((" + rule->toString() + ",Warn))"), std::string::npos)
      << p.toString();
}

// A reader of a small test format ("type to from;from" per line), standing in for the
// mirror-file reader: the setting's own work is the existence test and the conversion.
std::vector<MirrorConfFile::Record> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<MirrorConfFile::Record> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string type, to, from;
    if (!(words >> type >> to >> from)) throw std::runtime_error("garbage in " + path);
    MirrorConfFile::Record r{{}, to, type};
    std::size_t start = 0;
    while (true) {
      std::size_t semi = from.find(';', start);
      r.from.push_back(
          from.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    out.push_back(std::move(r));
  }
  return out;
}

TEST(MirrorConfFile, FilesAndMissingFiles) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("mirror-conf-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  const std::string file = (dir / "mirror.properties").string();
  std::ofstream(file) << "maven https://m.example https://a.example;https://b.example\n"
                         "tree https://t.example https://c.example\n";
  auto mirrors = MirrorConfFile(file, false).mirrors(readLines);
  ASSERT_EQ(mirrors.size(), 2u);
  EXPECT_EQ(mirrors[0]->toString(),
            "MavenMirror(List(https://a.example, https://b.example), https://m.example)");
  EXPECT_EQ(mirrors[1]->toString(), "TreeMirror(List(https://c.example), https://t.example)");
  // Read anew at every call.
  std::ofstream(file) << "";
  EXPECT_TRUE(MirrorConfFile(file, false).mirrors(readLines).empty());

  for (const fs::path& absent : {dir / "none", dir / "sub"}) {
    EXPECT_TRUE(MirrorConfFile(absent.string(), true).mirrors(readLines).empty());
    try {
      MirrorConfFile(absent.string(), false).mirrors(readLines);
      ADD_FAILURE() << "no failure for " << absent;
    } catch (const zarn::base::Exception& e) {
      EXPECT_EQ(e.message(), "Mirror configuration file " + absent.string() + " not found");
    }
  }
  std::ofstream(file) << "svn https://x https://y\n";
  EXPECT_THROW(MirrorConfFile(file, true).mirrors(readLines), zarn::base::Exception);
  std::ofstream(file) << "maven only-two\n";
  EXPECT_THROW(MirrorConfFile(file, true).mirrors(readLines), std::runtime_error);
  EXPECT_EQ(MirrorConfFile(file, true).toString(), "MirrorConfFile(" + file + ", true)");
  fs::remove_all(dir);
}

// The configuration's own mirror files: named groups of keys, their errors passed through.
TEST(MirrorConfFile, PropertiesFilesThroughTheConfigurationReader) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("mirror-props-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "mirror.properties").string();
  std::ofstream(file) << "central.from=https://repo.example/maven2;https://other.example\n"
                         "central.to=https\\://u:pw@m.example/maven\n"
                         "central.type=maven\n"
                         "ivy.from=https://ivy.example\n"
                         "ivy.to=https://t.example\n";
  auto mirrors = MirrorConfFile(file, false).mirrors();
  ASSERT_EQ(mirrors.size(), 2u);
  EXPECT_EQ(mirrors[0]->toString(),
            "MavenMirror(List(https://repo.example/maven2, https://other.example), "
            "https://****@m.example/maven)");
  EXPECT_EQ(mirrors[1]->toString(), "TreeMirror(List(https://ivy.example), https://t.example)");
  EXPECT_TRUE(MirrorConfFile((dir / "none").string(), true).mirrors().empty());

  // Garbage: a group without its sources, an unknown type, binary noise with a stray ".to".
  for (const std::string& text : {std::string("a.to=https://x\n"),
                                  std::string("a.to=https://x\na.from=https://y\na.type=svn\n"),
                                  std::string("\x01\xff=\\\n.to=\n\\u12")}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_THROW(MirrorConfFile(file, true).mirrors(), zarn::base::Exception) << text;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quarry::params
