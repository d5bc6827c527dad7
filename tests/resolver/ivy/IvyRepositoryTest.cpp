#include "resolver/ivy/IvyRepository.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarry::ivy {
namespace {

using C = Pattern::Chunk;
using Vars = IvyRepository::Variables;

IvyRepository parsed(const std::string& pattern,
                     const std::optional<std::string>& metadata = std::nullopt,
                     bool substituteDefault = true) {
  auto r = IvyRepository::parse(pattern, metadata, std::nullopt, {}, true, true, true, false,
                                std::nullopt, substituteDefault);
  EXPECT_TRUE(r.isRight()) << (r.isLeft() ? r.leftValue() : "");
  return r.rightValue();
}

std::string parseError(const std::string& pattern,
                       const std::optional<std::string>& metadata = std::nullopt) {
  auto r = IvyRepository::parse(pattern, metadata);
  return r.isLeft() ? r.leftValue() : "parsed";
}

TEST(IvyRepositoryParse, DefaultLayoutAndMetadataPattern) {
  EXPECT_EQ(parsed("[defaultPattern]").pattern(), Pattern::defaultLayout());
  EXPECT_EQ(parsed("[defaultPattern]", std::nullopt, false).pattern(),
            Pattern({C::var("defaultPattern")}));

  IvyRepository r = parsed("file:///r/[defaultPattern]");
  EXPECT_EQ(r.pattern().string(), "file:///r/" + Pattern::defaultLayout().string());
  EXPECT_FALSE(r.metadataPatternOpt());
  EXPECT_EQ(r.metadataPattern(), r.pattern());
  EXPECT_TRUE(r.versionsCheckHasModule());

  IvyRepository m = parsed("base/[defaultPattern]", "meta/${p-x}/[module]/[defaultPattern]");
  EXPECT_EQ(m.metadataPattern().string(), "meta/x/[module]/" + Pattern::defaultLayout().string());
  EXPECT_EQ(m.pattern().string(), "base/" + Pattern::defaultLayout().string());
}

TEST(IvyRepositoryParse, FirstFailureWinsArtifactPatternFirst) {
  const std::pair<std::pair<std::string, std::optional<std::string>>, std::string> cases[] = {
      {{"base/[defaultPattern]", "meta/${p}"}, "Property(ies) not found: p"},
      {{"${a}", "${b}"}, "Property(ies) not found: a"},
      // Grammar failures come before any substitution, the artifact pattern's first.
      {{"${a}", "m]"}, R"~(Position 1:2, found "]")~"},
      {{"a]", "m]"}, R"~(Position 1:2, found "]")~"},
      {{"[organisation]/[module]]/[revision]", std::nullopt},
       R"~(Position 1:24, found "]/[revisio")~"},
  };
  for (const auto& [in, expected] : cases)
    EXPECT_EQ(parseError(in.first, in.second), expected) << in.first;
  // No variable at all is accepted.
  EXPECT_EQ(parseError("plain", std::nullopt), "parsed");
}

TEST(IvyRepository, OrgVariables) {
  EXPECT_EQ(IvyRepository::orgVariables("org.example.tools"),
            (Vars{{"organization", "org.example.tools"},
                  {"organisation", "org.example.tools"},
                  {"orgPath", "org/example/tools"}}));
  EXPECT_EQ(IvyRepository::orgVariables("plain"),
            (Vars{{"organization", "plain"}, {"organisation", "plain"}, {"orgPath", "plain"}}));
}

TEST(IvyRepository, VariablesMergeInOrder) {
  auto m = core::Module::apply(core::Organization("a.b"), core::ModuleName("m"));
  version::Version v("1.0");
  EXPECT_EQ(IvyRepository::variables(*m, v, "jar", "m", "jar", std::nullopt),
            (Vars{{"organization", "a.b"},
                  {"organisation", "a.b"},
                  {"orgPath", "a/b"},
                  {"module", "m"},
                  {"type", "jar"},
                  {"artifact", "m"},
                  {"ext", "jar"},
                  {"revision", "1.0"}}));

  // Attributes replace the module's own entries; a given classifier or version replaces them.
  auto attributed = core::Module::apply(core::Organization("a.b"), core::ModuleName("m"),
                                        {{"scalaVersion", "2.13"},
                                         {"type", "t"},
                                         {"revision", "x"},
                                         {"classifier", "c"},
                                         {"organisation", "o"}});
  auto full =
      IvyRepository::variables(*attributed, v, "jar", "m", "jar", core::Classifier("sources"));
  EXPECT_EQ(full.at("scalaVersion"), "2.13");
  EXPECT_EQ(full.at("type"), "t");
  EXPECT_EQ(full.at("organisation"), "o");
  EXPECT_EQ(full.at("organization"), "a.b");
  EXPECT_EQ(full.at("revision"), "1.0");
  EXPECT_EQ(full.at("classifier"), "sources");
  auto bare =
      IvyRepository::variables(*attributed, std::nullopt, "ivy", "ivy", "xml", std::nullopt);
  EXPECT_EQ(bare.at("revision"), "x");
  EXPECT_EQ(bare.at("classifier"), "c");
}

TEST(IvyRepository, ArtifactForCarriesCredentialsAndTheCacheErrorsMarker) {
  core::Authentication auth;
  auth.userOpt = "u";
  auth.passwordOpt = "secret";
  IvyRepository::Fields f;
  f.pattern = Pattern::defaultLayout();
  f.authentication = auth;
  IvyRepository r(f);

  util::Artifact a = r.artifactFor("u/x", true, true);
  EXPECT_EQ(a.url, "u/x");
  EXPECT_TRUE(a.changing);
  EXPECT_FALSE(a.optional);
  EXPECT_TRUE(a.checksumUrls.empty());
  ASSERT_EQ(a.extra.size(), 1u);
  EXPECT_EQ(a.extra.at("cache-errors"), util::Artifact("", {}, {}, false, false, std::nullopt));
  ASSERT_TRUE(a.authentication);
  EXPECT_EQ(*a.authentication, auth);

  util::Artifact b = IvyRepository(IvyRepository::Fields{}).artifactFor("v", false, false);
  EXPECT_TRUE(b.extra.empty());
  EXPECT_FALSE(b.changing);
  EXPECT_FALSE(b.authentication);
}

TEST(IvyRepository, RecordEqualityHashAndFields) {
  IvyRepository a = parsed("b/[defaultPattern]");
  IvyRepository b = parsed("b/[defaultPattern]");
  (void)a.revisionListingPatternOpt();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashCode(), b.hashCode());

  IvyRepository::Fields f = a.fields();
  f.versionsCheckHasModule = false;
  EXPECT_NE(IvyRepository(f), a);
  EXPECT_NE(a.withMetadataPatternOpt(a.pattern()), a);
  EXPECT_EQ(a.withPattern(Pattern()).pattern(), Pattern());

  EXPECT_EQ(IvyRepository::productArity(), 9);
  EXPECT_EQ(IvyRepository::productPrefix(), "IvyRepository");
  EXPECT_EQ(
      IvyRepository::productElementNames(),
      (std::vector<std::string>{"pattern", "metadataPatternOpt", "changingOpt", "withChecksums",
                                "withSignatures", "withArtifacts", "dropInfoAttributes",
                                "authentication", "versionsCheckHasModule"}));
  EXPECT_EQ(IvyRepository::productElementName(6), "dropInfoAttributes");
  EXPECT_EQ(std::any_cast<Pattern>(a.productElement(0)), a.pattern());
  EXPECT_TRUE(std::any_cast<bool>(a.productElement(8)));
  EXPECT_EQ(a.productIterator().size(), 9u);
  EXPECT_THROW(a.productElement(9), zarn::base::IllegalArgument);
  EXPECT_THROW(IvyRepository::productElementName(-1), zarn::base::IllegalArgument);
}

TEST(IvyRepository, TextFormMasksCredentials) {
  core::Authentication auth;
  auth.userOpt = "alice";
  auth.passwordOpt = "s3cr3t-pass";
  auth.httpHeaders = {{"X-Token", "t0ken-value"}};
  auto r = IvyRepository::parse("https://bob:hunter2@repo.example/[defaultPattern]",
                                "https://bob:hunter2@repo.example/meta/[defaultPattern]", true, {},
                                true, false, true, true, auth);
  ASSERT_TRUE(r.isRight());
  std::string text = r.rightValue().toString();
  for (const char* secret : {"s3cr3t-pass", "t0ken-value", "hunter2", "bob"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  EXPECT_TRUE(text.starts_with(
      "IvyRepository(Pattern(List(Const(https://****@repo.example/), Var(organisation)"))
      << text;
  EXPECT_NE(text.find("Some(Pattern(List(Const(https://****@repo.example/meta/)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(
      ", Some(true), true, false, true, true, Some(Authentication(Some(alice), ****, "
      "List((X-Token,****)), List(), false, None, true, false)), true)"))
      << text;
}

TEST(IvyRepository, RevisionListingPatternStopsAtTopLevelRevision) {
  const std::pair<std::string, std::string> cases[] = {
      {"base/[defaultPattern]",
       "Some(base/[organisation]/[module]/(scala_[scalaVersion]/)(sbt_[sbtVersion]/))"},
      {"[organisation]/[module]/ivy-[revision].xml", "Some([organisation]/[module]/ivy-)"},
      {"[organisation]/[module]/([revision]/)ivy.xml", "None"},
      {"[organisation]/[module]/ivy.xml", "None"},
      {"[revision]/[revision]", "Some()"},
  };
  for (const auto& [text, expected] : cases) {
    IvyRepository r = parsed(text);
    const auto& p = r.revisionListingPatternOpt();
    EXPECT_EQ(p ? "Some(" + p->string() + ")" : "None", expected) << text;
  }
  // The descriptor pattern decides, not the artifact pattern.
  IvyRepository m = parsed("a/[revision]/[artifact]", "m/[module]/[revision]/ivy.xml");
  EXPECT_EQ(m.revisionListingPatternOpt()->string(), "m/[module]/");
  EXPECT_EQ(m.patternUpTo(C::var("artifact")), std::nullopt);
}

TEST(IvyRepository, RevisionListingPatternIsComputedOnceAcrossThreads) {
  IvyRepository r = parsed("base/[defaultPattern]");
  std::vector<const std::optional<Pattern>*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &r.revisionListingPatternOpt(); });
  for (auto& t : threads) t.join();
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
  // A copy computes its own.
  IvyRepository copy = r;
  EXPECT_NE(&copy.revisionListingPatternOpt(), seen[0]);
  EXPECT_EQ(copy.revisionListingPatternOpt(), *seen[0]);
}

}  // namespace
}  // namespace quarry::ivy
