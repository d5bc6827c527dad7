#include <gtest/gtest.h>

#include "resolver/ivy/IvyRepository.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/params/Mirror.h"

namespace quarry::params {
namespace {

const maven::MavenRepository* asMaven(const RepositoryPtr& r) {
  return dynamic_cast<const maven::MavenRepository*>(r.get());
}
const ivy::IvyRepository* asIvy(const RepositoryPtr& r) {
  return dynamic_cast<const ivy::IvyRepository*>(r.get());
}

core::Authentication secret() {
  core::Authentication a;
  a.userOpt = "u";
  a.passwordOpt = "p";
  return a;
}

RepositoryPtr maven(const std::string& root, bool withAuth = false) {
  return maven::MavenRepository::make(root, withAuth ? std::optional(secret()) : std::nullopt, true,
                                      true, true);
}

RepositoryPtr ivyRepo(const std::string& pattern, std::optional<std::string> metadata = {}) {
  auto r = ivy::IvyRepository::parse(pattern, metadata, std::nullopt, {}, true, true, true, false,
                                     secret(), true);
  return std::make_shared<const ivy::IvyRepository>(r.rightValue());
}

TEST(Mirrors, StringsAndTheirErrors) {
  struct Case {
    std::string text;
    std::string shown;  // the mirror's text form, or the error text
  };
  const Case cases[] = {
      {"https://m.example=https://a.example;https://b.example",
       "MavenMirror(List(https://a.example, https://b.example), https://m.example)"},
      {"maven:https://m.example=*", "MavenMirror(List(*), https://m.example)"},
      {"tree:https://m.example= https://a.example ;; \t;",
       "TreeMirror(List(https://a.example), https://m.example)"},
      {"  https://m.example  =a", "MavenMirror(List(a), https://m.example)"},
      {"dest=", "MavenMirror(List(), dest)"},
      {"=", "MavenMirror(List(), )"},
      {"=src", "MavenMirror(List(src), )"},
      {"d=a=b;c", "MavenMirror(List(a=b, c), d)"},
      {" tree:d=a", "MavenMirror(List(a), tree:d)"},
      {"TREE:d=a", "MavenMirror(List(a), TREE:d)"},
      {"https://u:pw@m.example=https://a", "MavenMirror(List(https://a), https://****@m.example)"},
      {"", "Invalid mirror definition '', expected 'dest=source1;source2;...'"},
      {"tree:nothing", "Invalid mirror definition 'nothing', expected 'dest=source1;source2;...'"},
      {"maven:", "Invalid mirror definition '', expected 'dest=source1;source2;...'"},
      {"https://u:pw@m.example;https://v:pw2@x",
       "Invalid mirror definition 'https://****@m.example;https://****@x', expected "
       "'dest=source1;source2;...'"},
  };
  for (const auto& c : cases) {
    auto m = Mirror::parse(c.text);
    EXPECT_EQ(m.isRight() ? m.rightValue()->toString() : m.leftValue(), c.shown) << c.text;
  }
  EXPECT_EQ(*Mirror::parse("a=b").rightValue(), *Mirror::parse("maven:a=b").rightValue());
  EXPECT_FALSE(*Mirror::parse("a=b").rightValue() == *Mirror::parse("tree:a=b").rightValue());
  EXPECT_EQ(Mirror::parse("a=b").rightValue()->hashCode(), MavenMirror({"b"}, "a").hashCode());
  EXPECT_NE(MavenMirror({"b"}, "a").hashCode(), TreeMirror({"b"}, "a").hashCode());
  // Long hostile bodies end with a value.
  auto semis = Mirror::parse("tree:d=" + std::string(1 << 20, ';'));
  ASSERT_TRUE(semis.isRight());
  EXPECT_TRUE(dynamic_cast<const TreeMirror&>(*semis.rightValue()).from.empty());
  EXPECT_TRUE(Mirror::parse(std::string(1 << 20, 'x')).isLeft());
}

// One mirror, one repository: the root (or pattern) of the replacement, or nothing.
TEST(Mirrors, WhatEachKindClaims) {
  const MavenMirror all({"*"}, "https://m.example/all");
  const MavenMirror exact({"https://a.example/repo"}, "https://m.example/one");
  const MavenMirror slash({"https://a.example/repo/"}, "https://m.example/one");
  const TreeMirror tree({"https://x.example/none", "https://a.example/repo"}, "https://m.example");
  const TreeMirror treeSlash({"https://a.example/repo/"}, "https://m.example");
  struct Case {
    const Mirror* mirror;
    RepositoryPtr repo;
    std::optional<std::string> root;
  };
  const Case cases[] = {
      {&all, maven("https://anything.example/x"), "https://m.example/all"},
      {&exact, maven("https://a.example/repo"), "https://m.example/one"},
      {&exact, maven("https://a.example/repo/"), std::nullopt},
      {&exact, maven("https://A.example/repo"), std::nullopt},
      {&slash, maven("https://a.example/repo"), std::nullopt},
      {&slash, maven("https://a.example/repo/"), "https://m.example/one"},
      {&tree, maven("https://a.example/repo"), "https://m.example"},
      {&tree, maven("https://a.example/repo/sub/dir"), "https://m.example/sub/dir"},
      {&tree, maven("https://a.example/repository"), std::nullopt},
      {&treeSlash, maven("https://a.example/repo/"), "https://m.example"},
      {&treeSlash, maven("https://a.example/repo/sub"), std::nullopt},
      {&all, ivyRepo("https://a.example/repo/[module]"), std::nullopt},
      {&exact, ivyRepo("https://a.example/repo/[module]"), std::nullopt},
      // Ivy patterns: a plain prefix test on the constant start, kept as specified.
      {&tree, ivyRepo("https://a.example/repo/[module]"), "https://m.example/[module]"},
      {&tree, ivyRepo("https://a.example/repository/[module]"), "https://m.examplesitory/[module]"},
      {&tree, ivyRepo("https://a.example/repo/[module]", "https://a.example/repo/meta/[module]"),
       "https://m.example/[module]"},
      {&tree, ivyRepo("https://a.example/repo/[module]", "https://other.example/[module]"),
       std::nullopt},
      {&tree, ivyRepo("[module]/x"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = c.mirror->matches(c.repo);
    std::string what = c.mirror->toString() + " on " +
                       (asMaven(c.repo) ? asMaven(c.repo)->root() : asIvy(c.repo)->toString());
    ASSERT_EQ(r.has_value(), c.root.has_value()) << what;
    if (!r) continue;
    if (auto m = asMaven(*r)) {
      EXPECT_EQ(m->root(), *c.root) << what;
      EXPECT_FALSE(m->authentication());
      EXPECT_EQ(m->changing(), std::optional<bool>(true));
      EXPECT_TRUE(m->checkModule());
      // A Maven mirror stops the "has module" check of versions; a tree mirror keeps it.
      EXPECT_EQ(m->versionsCheckHasModule(), dynamic_cast<const TreeMirror*>(c.mirror) != nullptr);
    } else {
      auto i = asIvy(*r);
      ASSERT_NE(i, nullptr);
      EXPECT_EQ(i->pattern().string(), *c.root) << what;
      EXPECT_FALSE(i->authentication());
      if (i->metadataPatternOpt()) {
        EXPECT_EQ(i->metadataPatternOpt()->string(), "https://m.example/meta/[module]");
      }
    }
  }
}

TEST(Mirrors, ReplaceIsOnePassFirstClaimWinsAndDropsDuplicates) {
  std::vector<MirrorPtr> mirrors{
      std::make_shared<const TreeMirror>(std::vector<std::string>{"https://a.example"},
                                         "https://b.example"),
      std::make_shared<const MavenMirror>(std::vector<std::string>{"https://a.example/x"},
                                          "https://never.example"),
      std::make_shared<const MavenMirror>(std::vector<std::string>{"https://b.example/x"},
                                          "https://c.example/x"),
  };
  auto ivy = ivyRepo("https://i.example/[module]");
  std::vector<RepositoryPtr> repos{maven("https://a.example/x"), ivy, maven("https://b.example/x"),
                                   maven("https://z.example"), maven("https://a.example/x")};
  auto out = Mirror::replace(repos, mirrors);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(asMaven(out[0])->root(), "https://b.example/x");  // not mirrored a second time
  EXPECT_EQ(out[1], ivy);
  EXPECT_EQ(asMaven(out[2])->root(), "https://c.example/x");
  EXPECT_EQ(out[3], repos[3]);
  EXPECT_TRUE(Mirror::replace({}, mirrors).empty());
  // Two repositories that become equal appear once, where the first was.
  auto merged = Mirror::replace(
      {maven("https://p.example"), maven("https://q.example")},
      {std::make_shared<const MavenMirror>(std::vector<std::string>{"*"}, "https://m.example")});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(asMaven(merged[0])->root(), "https://m.example");
}

}  // namespace
}  // namespace quarry::params
