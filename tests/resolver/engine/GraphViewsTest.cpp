// The views of a finished resolution: the dependency tree, the reverse module tree, the
// version conflicts and the conflict message, on small graphs with their texts written out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "lib/base/Utf.h"
#include "lib/prettyprint/Attrs.h"
#include "lib/prettyprint/Str.h"
#include "resolver/engine/Conflict.h"
#include "resolver/engine/DependencyTree.h"
#include "resolver/engine/ResolverErrors.h"
#include "resolver/engine/ReverseModuleTree.h"
#include "resolver/engine/detail/TreeBudget.h"
#include "resolver/engine/fixture/Fixture.h"

using namespace quarry::core;
using namespace quarry::core::fixture;
using quarry::error::ResolutionError;
using quarry::graph::Conflict;
using quarry::graph::DependencyTree;
using quarry::graph::ReverseModuleTree;
namespace Print = quarry::util::Print;

namespace {

using Names = std::vector<std::string>;

ResolutionPtr resolved(const InMemoryRepository& repo, std::vector<DependencyPtr> roots) {
  RunResult r = resolve(start(std::move(roots)), repo);
  EXPECT_TRUE(r.done);
  return r.resolution;
}

ProjectPtr with(const ProjectPtr& p, const std::function<Project(const Project&)>& change) {
  return std::make_shared<const Project>(change(*p));
}

// app -> left -> base 1.0, app -> right -> base 1.2: base is kept at 1.2, left's wish evicted.
std::shared_ptr<InMemoryRepository> diamond(const std::string& leftWants = "1.0",
                                            const std::string& rightWants = "1.2") {
  auto repo = repository();
  repo->add(
      ProjectBuilder("org:app:1").dependency(Dep("org:left:1")).dependency(Dep("org:right:1")));
  repo->add(ProjectBuilder("org:left:1").dependency(Dep("org:base:" + leftWants)));
  repo->add(ProjectBuilder("org:right:1").dependency(Dep("org:base:" + rightWants)));
  for (const char* v : {"1.0", "1.2", "1.2.3", "1.2.9", "2.0", "2.5"})
    repo->add(ProjectBuilder(std::string("org:base:") + v));
  return repo;
}

// A line of a tree: the node's dependency and what is known of its module.
std::string describe(const DependencyTree::Node& n) {
  std::string out = text(n.dependency());
  out +=
      " [" + n.reconciledVersionConstraint()->asString() + "/" + n.retainedVersion0().repr() + "]";
  if (n.excluded()) out += " excluded";
  if (n.endorsed()) out += " endorsed";
  return out;
}

// The whole tree, each node's children indented below it (the graphs here have no cycles).
void walk(const DependencyTree::Node& n, int depth, Names& out) {
  out.push_back(std::string(2 * depth, ' ') + describe(n));
  for (const auto& c : n.children()) walk(c, depth + 1, out);
}
Names walkAll(const std::vector<DependencyTree::Node>& roots) {
  Names out;
  for (const auto& r : roots) walk(r, 0, out);
  return out;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(DependencyTreeView, ChildrenSortedWithExclusionsAndOverrides) {
  auto repo = repository();
  // A bill imported with its versions enforced: its entries become global overrides of app.
  repo->add(ProjectBuilder("org:bom:1")
                .packaging("pom")
                .managed(Dep("org:zeta:9"))
                .managed(Dep("org:absent:1")));
  repo->add(ProjectBuilder("org:app:1")
                .managed("import", Dep("org:bom:1").type("pom").endorseStrictVersions())
                .dependency(Dep("org:zeta:1"))
                .dependency(Dep("org:lib:1").exclude("org", "junk"))
                .dependency(Dep("com:first:1")));
  repo->add(
      ProjectBuilder("org:lib:1").dependency(Dep("org:junk:1")).dependency(Dep("org:good:1")));
  for (const char* m : {"org:zeta:1", "org:zeta:9", "org:junk:1", "org:good:1", "com:first:1"})
    repo->add(ProjectBuilder(m));
  auto r = resolved(*repo, {Dep("org:app:1")});

  // Regular children by organisation, name and constraint; then the global override of a
  // module of the resolution (not the one of a module outside it), not transitive.
  EXPECT_EQ(walkAll(DependencyTree::apply(r, false)),
            (Names{"org:app:1 [1/1]", "  com:first:1 [1/1]", "  org:lib:1 [1/1]",
                   "    org:good:1 [1/1]", "  org:zeta:1 [1/1]", "  org:zeta:9 [1/1] endorsed"}));
  auto endorsed = DependencyTree::apply(r, false)[0].children().back();
  EXPECT_FALSE(endorsed.dependency()->transitive());
  // With exclusions, what the exclusion removed shows, without children of its own.
  EXPECT_EQ(
      walkAll(DependencyTree::apply(r, true)),
      (Names{"org:app:1 [1/1]", "  com:first:1 [1/1]", "  org:lib:1 [1/1]", "    org:good:1 [1/1]",
             "    org:junk:1 [1/] excluded", "  org:zeta:1 [1/1]", "  org:zeta:9 [1/1] endorsed"}));
  EXPECT_TRUE(DependencyTree::apply(r, true)[0].children()[1].children()[1].children().empty());

  // Nodes are values: equal fields, equal nodes, whatever path led to them.
  auto a = DependencyTree::apply(r, false), b = DependencyTree::apply(r, false);
  EXPECT_EQ(a[0].children()[1], b[0].children()[1]);
  EXPECT_FALSE(a[0].children()[0] == a[0].children()[1]);
  EXPECT_EQ(a[0].children()[1].hashCode(), b[0].children()[1].hashCode());
}

// Children compare their organisations and names in UTF-16 code units: a character past the
// basic plane (a surrogate pair) sorts before U+FF21, though its UTF-8 bytes are greater, and
// a text sorts after its own prefix. More children than a short list holds are sorted too.
TEST(DependencyTreeView, ChildrenInCodeUnitOrder) {
  const Names expected = {"a:m:1",   "a.b:m:1",  "ab:m:1",   "aé:m:1",   "org:x:1",
                          "org:x:2", "org:xy:1", "org:xé:1", "org:x😀:1", "org:xＡ:1",
                          "z:m:1",   "é:m:1",    "😀:m:1",    "Ａ:m:1"};
  for (std::size_t extra : {std::size_t{0}, std::size_t{40}}) {
    auto repo = repository();
    ProjectBuilder app("root:app:1");
    // Added in an order unlike the expected one.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
      if (*it == "org:x:1") continue;
      app.dependency(Dep(*it));
      if (*it != "org:x:2") repo->add(ProjectBuilder(*it));
    }
    app.dependency(Dep("org:x:1"));
    repo->add(ProjectBuilder("org:x:1"));
    repo->add(ProjectBuilder("org:x:2"));
    Names want;
    for (std::size_t i = 0; i < extra; ++i) {
      std::string m = "pad:m" + std::to_string(100 + i) + ":1";
      app.dependency(Dep(m));
      repo->add(ProjectBuilder(m));
    }
    repo->add(app);
    auto r = resolve(start({Dep("root:app:1")}), *repo).resolution;
    Names got;
    for (const auto& c : DependencyTree::apply(r, false)[0].children())
      got.push_back(text(c.initialDependency()));
    for (const auto& e : expected) {
      want.push_back(e);
      if (e == "org:xＡ:1")
        for (std::size_t i = 0; i < extra; ++i)
          want.push_back("pad:m" + std::to_string(100 + i) + ":1");
    }
    EXPECT_EQ(got, want) << extra;
  }
}

TEST(DependencyTreeView, UnfinishedResolutionsAndRelocations) {
  auto repo = repository();
  repo->add(with(ProjectBuilder("org:old:1").dependency(Dep("org:new:2")).build(),
                 [](const Project& p) { return p.withRelocated(true); }));
  repo->add(ProjectBuilder("org:new:2"));
  // Two relocating descriptors pointing at each other.
  repo->add(with(ProjectBuilder("org:ping:1").dependency(Dep("org:pong:1")).build(),
                 [](const Project& p) { return p.withRelocated(true); }));
  repo->add(with(ProjectBuilder("org:pong:1").dependency(Dep("org:ping:1")).build(),
                 [](const Project& p) { return p.withRelocated(true); }));
  // A relocating descriptor with dependencies of its own leads to its relocation (its first)
  // alone, in the tree as in the resolution.
  repo->add(with(ProjectBuilder("org:two:1")
                     .dependency(Dep("org:new:2"))
                     .dependency(Dep("org:other:1"))
                     .build(),
                 [](const Project& p) { return p.withRelocated(true); }));
  repo->add(ProjectBuilder("org:other:1"));

  auto r = resolved(*repo, {Dep("org:old:1")});
  auto root = DependencyTree::apply(r, false)[0];
  EXPECT_EQ(text(root.dependency()), "org:new:2");
  EXPECT_EQ(text(root.initialDependency()), "org:old:1");

  // The chain that comes back to where it started ends there instead of going round forever.
  auto loop = resolved(*repo, {Dep("org:ping:1")});
  ASSERT_TRUE(loop->isDone());
  ASSERT_TRUE(loop->conflicts().empty() && loop->errors0().empty());
  EXPECT_EQ(text(DependencyTree::apply(loop, false)[0].dependency()), "org:ping:1");

  auto two = resolved(*repo, {Dep("org:two:1")});
  auto twoRoot = DependencyTree::apply(two, false)[0];
  EXPECT_EQ(text(twoRoot.dependency()), "org:new:2");
  EXPECT_EQ(text(twoRoot.initialDependency()), "org:two:1");
  EXPECT_TRUE(twoRoot.children().empty());

  // Not finished: nodes stand for their initial dependency, and nothing is looked up.
  auto unfinished = start({Dep("org:old:1")});
  auto node = DependencyTree::apply(unfinished, false)[0];
  EXPECT_EQ(node.dependency(), node.initialDependency());
  EXPECT_EQ(node.reconciledVersionConstraint()->asString(), "1");
  // The loose view of kept versions: a module without a descriptor shows its constraint.
  EXPECT_EQ(node.retainedVersion0().repr(), "1");
}

// One tree read from several threads at once: every node's effective dependency is computed
// under its own lock, and every reader sees the same tree and the same conflict texts.
TEST(DependencyTreeView, ReadFromSeveralThreadsAtOnce) {
  auto repo = diamond();
  repo->add(with(ProjectBuilder("org:old:1").dependency(Dep("org:app:1")).build(),
                 [](const Project& p) { return p.withRelocated(true); }));
  auto r = resolved(*repo, {Dep("org:old:1")});
  const auto roots = DependencyTree::apply(r, true);
  Names want;
  {
    auto fresh = DependencyTree::apply(r, true);
    want = walkAll(fresh);
  }
  ASSERT_EQ(want.front().rfind("org:app:1", 0), 0u);
  const std::string blocks = [&] {
    std::string out;
    for (const auto& c : Conflict::conflicted(r, false, false))
      out += c.repr(Print::Colors::plain());
    return out;
  }();
  ASSERT_FALSE(blocks.empty());
  std::vector<Names> seen(4);
  std::vector<std::string> texts(4);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    readers.emplace_back([&, i] {
      seen[i] = walkAll(roots);
      for (const auto& c : Conflict::conflicted(r, false, false))
        texts[i] += c.repr(Print::Colors::plain());
    });
  }
  for (auto& t : readers) t.join();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], want);
    EXPECT_EQ(texts[i], blocks);
  }
}

TEST(ReverseModuleTreeView, DependeesOfEachModuleUpToTheRoots) {
  auto repo = diamond();
  auto r = resolved(*repo, {Dep("org:app:1"), Dep("org:base:1.0"), Dep("org:base:2.0")});
  auto tops =
      ReverseModuleTree::apply(r, std::vector<ModulePtr>{mod("org:base"), mod("org:none")}, false);
  ASSERT_EQ(tops.size(), 1u);  // a module the walk never met gives no node
  const auto& base = tops[0];
  EXPECT_EQ(base.module()->repr(), "org:base");
  EXPECT_EQ(*base.dependsOnModule(), *base.module());
  auto line = [](const ReverseModuleTree::Node& n) {
    return n.module()->repr() + ":" + n.retainedVersion0().repr() + " wants " +
           n.dependsOnModule()->repr() + ":" + n.dependsOnVersionConstraint()->asString() +
           " (kept " + n.dependsOnRetainedVersion0().repr() + ")";
  };
  Names lines;
  for (const auto& d : base.dependees()) lines.push_back(line(d));
  std::string kept = base.retainedVersion0().repr();
  // The root dependencies first, in their order, then the dependees by organisation and name.
  EXPECT_EQ(lines, (Names{"org:base:" + kept + " wants org:base:1.0 (kept " + kept + ")",
                          "org:base:" + kept + " wants org:base:2.0 (kept " + kept + ")",
                          "org:left:1 wants org:base:1.0 (kept " + kept + ")",
                          "org:right:1 wants org:base:1.2 (kept " + kept + ")"}));
  auto left = base.dependees()[2];
  ASSERT_EQ(left.dependees().size(), 1u);
  EXPECT_EQ(line(left.dependees()[0]), "org:app:1 wants org:left:1 (kept 1)");
  EXPECT_EQ(left.dependees()[0].dependees().size(), 1u);  // the root leaf of app
  EXPECT_TRUE(left.dependees()[0].dependees()[0].dependees().empty());

  // Without roots: one top node per minimised dependency.
  Names modules;
  for (const auto& t : ReverseModuleTree::apply(r, std::nullopt, false))
    modules.push_back(t.module()->repr());
  std::sort(modules.begin(), modules.end());
  EXPECT_EQ(modules, (Names{"org:app", "org:base", "org:left", "org:right"}));
}

TEST(ReverseModuleTreeView, CyclesBuildAndRepeat) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:b:1")));
  repo->add(ProjectBuilder("org:b:1").dependency(Dep("org:a:1")));
  auto r = resolved(*repo, {Dep("org:a:1")});
  auto tops = ReverseModuleTree::apply(r, std::vector<ModulePtr>{mod("org:a")}, false);
  ASSERT_EQ(tops.size(), 1u);
  // a <- b <- a: following dependees leads back to a node for a.
  auto b = tops[0].actualDependees();
  ASSERT_EQ(b.size(), 1u);
  auto again = b[0].actualDependees();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(*again[0].module(), *mod("org:a"));
  EXPECT_EQ(again[0].actualDependees()[0], b[0]);
}

TEST(Conflicts, SearchAndTextBlocks) {
  ScopedEnv emacs("INSIDE_EMACS", nullptr);
  ScopedEnv progress("QUARRY_PROGRESS", "true");
  auto r = resolved(*diamond(), {Dep("org:app:1")});
  auto found = Conflict::conflicted(r, false, false);
  ASSERT_EQ(found.size(), 1u);
  const Conflict c = found[0].conflict();
  EXPECT_EQ(c.toString(), "Conflict(org:base, Version(1.2), " +
                              c.wantedVersionConstraint->toString() + ", false, org:left, " +
                              c.dependeeVersionConstraint->toString() + ")");
  EXPECT_EQ(c.wantedVersionConstraint->asString(), "1.0");
  EXPECT_EQ(found[0].conflict().dependeeVersionConstraint->asString(), "1");
  const std::string plain =
      "\norg:base:1.2 (1.0 wanted)\n"
      "└─ org:left:1 wants org:base:1.0\n"
      "   └─ org:app:1\n"
      "      └─ org:app:1";
  EXPECT_EQ(found[0].repr(Print::Colors::plain()), plain);
  const std::string red = "\x1b[31m", reset = "\x1b[0m";
  const std::string coloured = "\norg:base:" + red + "1.2" + reset +
                               " (1.0 wanted)\n└─ org:left:1 " + red + "wants org:base:1.0" +
                               reset + "\n   └─ org:app:1\n      └─ org:app:1";
  EXPECT_EQ(found[0].repr(), coloured);
  // The styled-string reading of the coloured form: the same characters, red where it says.
  auto styled = krovi::Str::apply(coloured);
  EXPECT_EQ(styled.plainText(), plain);
  auto at = [&](const std::string& piece) {
    auto u16 = styled.chars();
    auto pos = u16.find(zarn::base::toUtf16(piece));
    return styled.colors()[pos];
  };
  EXPECT_EQ(at("wants"), krovi::Color().Red->transform(0));
  EXPECT_EQ(at("1.2"), krovi::Color().Red->transform(0));
  EXPECT_EQ(at("org:left"), 0);
  {
    ScopedEnv off("INSIDE_EMACS", "1");
    EXPECT_EQ(found[0].repr(), plain);
  }

  // Wanted 1.2.3, kept 1.2.9: a conflict unless judged by semantic versions; yellow either way.
  auto patch = resolved(*diamond("1.2.3", "1.2.9"), {Dep("org:app:1")});
  EXPECT_EQ(Conflict::conflicted(patch, false, true).size(), 0u);
  auto strict = Conflict::conflicted(patch, false, false);
  ASSERT_EQ(strict.size(), 1u);
  EXPECT_EQ(strict[0].repr().substr(0, 24), "\norg:base:\x1b[33m1.2.9\x1b[0m");

  // A bounded interval that misses the kept version is a conflict in both judgements.
  ModuleConstraints forced;
  forced.emplace(mod("org:base"), vc("2.0"));
  auto range =
      resolve(start({Dep("org:app:1")})->withForceVersions0(forced), *diamond("[1.0,1.2)", "2.0"))
          .resolution;
  for (bool semVer : {false, true}) {
    auto c = Conflict::conflicted(range, false, semVer);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].conflict().wantedVersionConstraint->asString(), "[1.0,1.2)");
  }

  // A root dependency on another version than the kept one: the module against itself.
  auto root = resolved(*diamond("2.0", "2.0"), {Dep("org:app:1"), Dep("org:base:1.0")});
  Names pairs;
  for (const auto& c : Conflict::conflicted(root, false, false))
    pairs.push_back(c.conflict().dependeeModule->repr() + " wants " +
                    c.conflict().wantedVersionConstraint->asString() + " of " +
                    c.conflict().module->repr() + ":" + c.conflict().version0.repr());
  EXPECT_EQ(pairs, (Names{"org:base wants 1.0 of org:base:2.0"}));

  // Exactly the kept text is never a conflict; semantic closeness compares whole items.
  EXPECT_TRUE(Conflict::compatible(*vc("1.2"), quarry::version::Version("1.2"), false));
  EXPECT_FALSE(Conflict::compatible(*vc("1"), quarry::version::Version("1.0"), true));
  EXPECT_TRUE(Conflict::compatible(*vc("1.2.3"), quarry::version::Version("1.2"), true));
}

TEST(Conflicts, ExcludedEdgesAreShownNeverReported) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:app:1")
                .dependency(Dep("org:lib:1").exclude("org", "base"))
                .dependency(Dep("org:base:2.0")));
  repo->add(ProjectBuilder("org:lib:1").dependency(Dep("org:base:1.0")));
  repo->add(ProjectBuilder("org:base:1.0"));
  repo->add(ProjectBuilder("org:base:2.0"));
  auto r = resolved(*repo, {Dep("org:app:1")});
  EXPECT_TRUE(Conflict::conflicted(r, true, false).empty());
  // The excluded edge in a rendered tree.
  auto tops = ReverseModuleTree::apply(r, std::vector<ModulePtr>{mod("org:base")}, true);
  ASSERT_EQ(tops.size(), 1u);
  Names lines;
  for (const auto& d : tops[0].dependees())
    lines.push_back(Conflict::Conflicted(d).repr(Print::Colors::colored()));
  EXPECT_EQ(lines,
            (Names{"\norg:base:\x1b[33m2.0\x1b[0m (2.0 wanted)\n└─ org:app:1\n   └─ org:app:1",
                   "\norg:base:\x1b[31m2.0\x1b[0m (1.0 wanted)\n└─ \x1b[33m(excluded by)"
                   "\x1b[0m org:lib:1\n   └─ org:app:1\n      └─ org:app:1"}));
}

TEST(ConflictMessage, BlocksPerConflictingModule) {
  auto repo = diamond("[1.0,1.1)", "[2.0,3.0)");
  repo->add(ProjectBuilder("org:extra:1").dependency(Dep("org:zed:1")));
  auto r = resolved(*repo, {Dep("org:app:1")});
  ASSERT_FALSE(r->conflicts().empty());
  const std::string expected =
      "Conflicting dependencies:\n"
      "org:base:[1.0,1.1) or [2.0,3.0) wanted by\n"
      "\n"
      "  org:left:1 wants [1.0,1.1)\n"
      "  └─ org:app:1\n"
      "     └─ org:app:1\n"
      "\n"
      "  org:right:1 wants [2.0,3.0)\n"
      "  └─ org:app:1\n"
      "     └─ org:app:1\n"
      "\n";
  EXPECT_EQ(ResolutionError::conflictingDependenciesErrorMessage(
                r, ResolutionError::defaultRenderer(), Print::Colors::plain()),
            expected);
  const std::string coloured = ResolutionError::conflictingDependenciesErrorMessage(
      r, ResolutionError::defaultRenderer(), Print::Colors::colored());
  EXPECT_NE(coloured.find("org:left:1 \x1b[31mwants [1.0,1.1)\x1b[0m\n"), std::string::npos)
      << coloured;
  EXPECT_EQ(krovi::Str::apply(coloured).plainText(), expected);
  // The renderer decides how a module at a version reads.
  auto custom = ResolutionError::conflictingDependenciesErrorMessage(
      r,
      [](const Module& m, const std::string& v) { return "<" + m.name().value() + "@" + v + ">"; },
      Print::Colors::plain());
  EXPECT_NE(custom.find("<base@[1.0,1.1) or [2.0,3.0)> wanted by"), std::string::npos) << custom;
  EXPECT_NE(custom.find("  <left@1> wants [1.0,1.1)\n  └─ <app@1>\n"), std::string::npos) << custom;

  ScopedEnv emacs("INSIDE_EMACS", "1");
  ResolutionError::ConflictingDependencies error(r, r->conflicts());
  EXPECT_EQ(error.message(), expected);
}

// A resolution with both a failed descriptor and a conflict: the conflict message is built all
// the same, and the two errors travel together.
TEST(ConflictMessage, AFailedDescriptorDoesNotBreakIt) {
  auto repo = diamond("[1.0,1.1)", "[2.0,3.0)");
  repo->add(ProjectBuilder("org:solo:1").dependency(Dep("org:gone:1")));
  auto r = resolved(*repo, {Dep("org:app:1"), Dep("org:solo:1")});
  ASSERT_FALSE(r->conflicts().empty());
  ASSERT_EQ(r->errors0().size(), 1u);
  // The strict view of the kept versions cannot serve here.
  EXPECT_THROW(r->retainedVersions(), zarn::base::Exception);

  ScopedEnv emacs("INSIDE_EMACS", "1");
  ResolutionError::Ptr conflict;
  ASSERT_NO_THROW(
      conflict = std::make_shared<ResolutionError::ConflictingDependencies>(r, r->conflicts()));
  const auto errs = r->errors0();
  const auto& [key, messages] = errs.front();
  ResolutionError::Ptr download =
      std::make_shared<ResolutionError::CantDownloadModule>(r, key.first, key.second, messages);
  auto both = ResolutionError::from(download, {conflict});
  auto several = std::dynamic_pointer_cast<const ResolutionError::Several>(both);
  ASSERT_NE(several, nullptr);
  EXPECT_EQ(several->tail().size(), 1u);
  EXPECT_EQ(several->message(),
            "Error downloading org:gone:1\n  not found: org:gone:1\n" + conflict->message());
  EXPECT_NO_THROW(Conflict::conflicted(r, false, false));
}

TEST(ConflictMessage, WantedVersionsOrder) {
  // Constraints with a preferred version come first, even when higher; then by lower bound.
  auto repo = repository();
  repo->add(ProjectBuilder("org:app:1")
                .dependency(Dep("org:a:1"))
                .dependency(Dep("org:b:1"))
                .dependency(Dep("org:c:1"))
                .dependency(Dep("org:d:1")));
  repo->add(ProjectBuilder("org:d:1").dependency(Dep("org:base:5.0")));
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:base:[1,2)")));
  repo->add(ProjectBuilder("org:b:1").dependency(Dep("org:base:[0.5,0.9]")));
  repo->add(ProjectBuilder("org:c:1").dependency(Dep("org:base:[3,4)")));
  for (const char* v : {"0.5", "1.5", "3.5", "5.0"})
    repo->add(ProjectBuilder(std::string("org:base:") + v));
  auto r = resolved(*repo, {Dep("org:app:1")});
  ASSERT_FALSE(r->conflicts().empty());
  auto message = ResolutionError::conflictingDependenciesErrorMessage(
      r, ResolutionError::defaultRenderer(), Print::Colors::plain());
  EXPECT_EQ(message.substr(0, message.find('\n', 26)),
            "Conflicting dependencies:\norg:base:5.0 or [0.5,0.9] or [1,2) or [3,4) wanted by");
}

// A graph whose paths multiply: app -> 8 modules -> the same 8 -> ... four layers deep, every
// module of the last layer wanting base 1.0 but one wanting 2.0. A conflict's tree lists every
// path to the roots; past its line bound it stops and says so.
TEST(Conflicts, TreesOfManyPathsAreBounded) {
  auto repo = repository();
  const int width = 8, depth = 4;
  auto name = [](int layer, int i) {
    return "org:l" + std::to_string(layer) + "x" + std::to_string(i);
  };
  ProjectBuilder app("org:app:1");
  for (int i = 0; i < width; ++i) app.dependency(Dep(name(1, i) + ":1"));
  repo->add(app);
  for (int layer = 1; layer <= depth; ++layer) {
    for (int i = 0; i < width; ++i) {
      ProjectBuilder p(name(layer, i) + ":1");
      if (layer < depth) {
        for (int j = 0; j < width; ++j) p.dependency(Dep(name(layer + 1, j) + ":1"));
      } else {
        p.dependency(Dep(std::string("org:base:") + (i == 0 ? "2.0" : "1.0")));
      }
      repo->add(p);
    }
  }
  repo->add(ProjectBuilder("org:base:1.0"));
  repo->add(ProjectBuilder("org:base:2.0"));
  auto r = resolved(*repo, {Dep("org:app:1")});
  auto found = Conflict::conflicted(r, false, false);
  ASSERT_EQ(found.size(), static_cast<std::size_t>(width - 1));
  std::string text = found[0].repr(Print::Colors::plain());
  std::size_t lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_LE(lines, quarry::graph::detail::TreeBudget::kMaxLines + 2 * width * depth);
  EXPECT_GE(lines, quarry::graph::detail::TreeBudget::kMaxLines);
  EXPECT_EQ(text.substr(text.size() - 4), "\n...");
}
