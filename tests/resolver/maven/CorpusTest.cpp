// The POMs of Debian's Java packages (/usr/share/maven-repo) as a corpus nobody here wrote:
// every one is read, and what the reader makes of it is compared with what a separate, plain
// walk over the same file finds.
#include <expat.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "TestFetch.h"
#include "resolver/core/Module.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/maven/PomParser.h"
#include "resolver/maven/XmlParse.h"

using namespace quarry;
using maven::MavenRepository;
using maven::MavenRepositoryInternal;
using ::testing::ElementsAre;

namespace {

// Where this directory doesn't exist, corpus() is empty and the tests that walk it are skipped
// instead of failing.
const std::filesystem::path kRepo = "/usr/share/maven-repo";

// Collects the POM files below kRepo with the error-code forms of the filesystem calls. A link to
// a regular file counts as a file, but the iterator does not by default descend into linked
// directories.
std::vector<std::filesystem::path> corpus() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  if (!std::filesystem::is_directory(kRepo, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(kRepo, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".pom") out.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes failures appear in a steady order and lets the
  // file repository test pick the same samples from the same tree.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- the oracle: a plain element tree straight from expat, and the reading rules applied to it

struct El {
  std::string name;
  std::string text;  // character data directly inside, pieces joined
  // Held by pointer so that raw El pointers, such as those on the parser's stack, stay valid when
  // the vector grows.
  std::vector<std::unique_ptr<El>> kids;
  // Looks at direct children only and returns null when none has the name.
  const El* child(const std::string& n) const {
    const El* found = nullptr;
    for (const auto& k : kids)
      if (k->name == n) found = k.get();  // the last one counts
    return found;
  }
  // Unlike child(), keeps every direct child of that name, in document order, for blocks whose
  // repeats add up.
  std::vector<const El*> all(const std::string& n) const {
    std::vector<const El*> out;
    for (const auto& k : kids)
      if (k->name == n) out.push_back(k.get());
    return out;
  }
};

// Builds the tree with expat callbacks and returns null when the text is not well-formed.
// Namespace handling is off, so names stay as written, and the explicit "UTF-8" overrides an
// encoding named in the document.
std::unique_ptr<El> plainTree(const std::string& text) {
  struct Ctx {
    std::unique_ptr<El> root;
    // The path from the root to the element being read. Its last entry receives new children and
    // text; the pointers do not own the elements.
    std::vector<El*> open;
  } ctx;
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &ctx);
  XML_SetElementHandler(
      p,
      [](void* d, const XML_Char* name, const XML_Char**) {
        auto& c = *static_cast<Ctx*>(d);
        auto e = std::make_unique<El>();
        e->name = name;
        // Taken before the move below, since e is empty afterwards and the element still has to go
        // on the stack.
        El* raw = e.get();
        // An empty stack at a start tag means the root element, which has no parent to own it.
        if (c.open.empty()) {
          c.root = std::move(e);
        } else {
          c.open.back()->kids.push_back(std::move(e));
        }
        c.open.push_back(raw);
      },
      [](void* d, const XML_Char*) { static_cast<Ctx*>(d)->open.pop_back(); });
  XML_SetCharacterDataHandler(p, [](void* d, const XML_Char* s, int len) {
    auto& c = *static_cast<Ctx*>(d);
    // Expat may deliver one run of text in several calls, so pieces are appended. Text around
    // child elements is joined too.
    if (!c.open.empty()) c.open.back()->text.append(s, static_cast<std::size_t>(len));
  });
  // The final 1 marks this as the whole input, so an element left open is an error.
  bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  return ok ? std::move(ctx.root) : nullptr;
}

// Removes characters up to 0x20 at both ends. The unsigned cast matters for UTF-8: where char is
// signed, bytes from 0x80 up are negative and would be taken for blanks.
std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// Keeps a missing element (nullopt) apart from an empty one (""). A null parent is accepted, so
// callers can pass an optional element straight in.
std::optional<std::string> textOf(const El* parent, const std::string& name) {
  if (!parent) return std::nullopt;
  const El* c = parent->child(name);
  if (!c) return std::nullopt;
  return trimmed(c->text);
}

// One dependency as both sides describe it.
std::string describeDependency(const std::string& scope, const std::string& group,
                               const std::string& artifact, const std::string& version,
                               const std::string& type, const std::string& classifier,
                               bool optional, const std::set<std::string>& exclusions) {
  std::string s = "[" + scope + "] " + group + ":" + artifact + ":" + version + " type=" + type +
                  " classifier=" + classifier + (optional ? " optional" : "");
  // The set is sorted, so the order of exclusions in the file doesn't matter. The text reads like
  // "[test] g:a:1 type= classifier= optional -x:y", and the corpus test later searches it for "
  // optional" and " -".
  for (const auto& e : exclusions) s += " -" + e;
  return s;
}

std::vector<std::string> expectedDependencies(const El* list) {
  std::vector<std::string> out;
  if (!list) return out;
  for (const El* d : list->all("dependency")) {
    std::set<std::string> exclusions;
    // An exclusion lacking a group or artifact stands for all of them, written "*", which is how
    // describe() spells the reader's wildcard exclusions.
    for (const El* ex : d->all("exclusions"))
      for (const El* e : ex->all("exclusion"))
        exclusions.insert(textOf(e, "groupId").value_or("*") + ":" +
                          textOf(e, "artifactId").value_or("*"));
    // Missing coordinates become "?", other missing fields "". Only the exact text "true" makes a
    // dependency optional.
    out.push_back(
        describeDependency(textOf(d, "scope").value_or(""), textOf(d, "groupId").value_or("?"),
                           textOf(d, "artifactId").value_or("?"), textOf(d, "version").value_or(""),
                           textOf(d, "type").value_or(""), textOf(d, "classifier").value_or(""),
                           textOf(d, "optional").value_or("") == "true", exclusions));
  }
  return out;
}

// Puts a dependency from the reader into the same text as expectedDependencies(), so that the two
// sides can be compared as plain strings.
std::string describe(const core::Configuration& scope, const core::Dependency& d) {
  std::set<std::string> exclusions;
  const auto& x = d.minimizedExclusions();
  if (x.kind() == core::MinimizedExclusions::Kind::ExcludeAll) exclusions.insert("*:*");
  // The exclusions are stored grouped, so they are spelled out again: a whole organization as
  // "g:*", a module name in any organization as "*:a", a single pair as "g:a".
  if (const auto* s = x.specificData()) {
    for (const auto& o : s->byOrg) exclusions.insert(o.value() + ":*");
    for (const auto& n : s->byModule) exclusions.insert("*:" + n.value());
    for (const auto& [o, n] : s->specific) exclusions.insert(o.value() + ":" + n.value());
  }
  return describeDependency(scope.value(), d.module()->organization().value(),
                            d.module()->name().value(), d.versionConstraint()->asString(),
                            d.publication()->type().value(), d.publication()->classifier().value(),
                            d.optional(), exclusions);
}

std::vector<std::string> described(const core::Project::VariantDependencies& deps, std::size_t from,
                                   std::size_t count) {
  std::vector<std::string> out;
  // Stops at the end of deps, so a list that is too short shows up as a mismatch and not as a read
  // out of range. Every variant in the range must be a configuration, because the result of
  // asConfiguration() is dereferenced.
  for (std::size_t i = from; i < from + count && i < deps.size(); ++i)
    out.push_back(describe(*deps[i].first.asConfiguration(), *deps[i].second));
  return out;
}

// The POM's text through the repository's own POM road.
util::Either<std::string, core::ProjectPtr> readPom(const std::string& text) {
  return testfetch::run(MavenRepositoryInternal::parsePom(text));
}

}  // namespace

// For each file, reads the POM through the repository's reader and through plainTree(), then
// compares them field by field. A reader error must be the one the walk predicts. The counters
// feed the summary and the checks at the end.
TEST(DebianCorpus, EveryPomReadsAndMatchesAPlainWalk) {
  auto files = corpus();
  if (files.empty()) GTEST_SKIP() << "no " << kRepo;
  std::size_t projects = 0, errors = 0, compared = 0, withParent = 0, withDependencies = 0,
              withManagement = 0, withExclusions = 0, withOptional = 0, withProperties = 0,
              withProfiles = 0, relocations = 0;
  std::set<std::string> errorTexts;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    std::string text = testfetch::readFile(path);
    // Declared outside the try block because it is used after it; the placeholder is either
    // overwritten or the loop moves on.
    util::Either<std::string, core::ProjectPtr> result = util::Left(std::string());
    try {
      result = readPom(text);
    } catch (const std::exception& e) {
      // An exception fails the test for this file, but the remaining files are still read.
      ADD_FAILURE() << "raised " << e.what();
      continue;
    }
    auto tree = plainTree(text);
    ASSERT_TRUE(tree) << "the plain walk could not read the file";
    ASSERT_EQ(tree->name, "project");
    const El* parent = tree->child("parent");
    std::string group = textOf(tree.get(), "groupId").value_or("");
    // An empty element counts like a missing one, so group and version then come from the parent.
    // The artifactId has no such fallback.
    if (group.empty()) group = textOf(parent, "groupId").value_or("");
    std::string version = textOf(tree.get(), "version").value_or("");
    if (version.empty()) version = textOf(parent, "version").value_or("");
    auto artifact = textOf(tree.get(), "artifactId");
    if (result.isLeft()) {
      ++errors;
      errorTexts.insert(result.leftValue());
      // The assembly's checks, in their order.
      if (group.empty()) {
        EXPECT_EQ(result.leftValue(), "No organization found");
      } else if (!artifact) {
        EXPECT_EQ(result.leftValue(), "No artifactId found");
      } else if (version.empty()) {
        EXPECT_EQ(result.leftValue(), "No version found");
      } else {
        ADD_FAILURE() << "unexpected error " << result.leftValue();
      }
      // A failed read has no project, so there is nothing further to compare.
      continue;
    }
    ++projects;
    const core::Project& p = *result.rightValue();
    ASSERT_TRUE(artifact);
    EXPECT_EQ(p.module()->organization().value(), group);
    EXPECT_EQ(p.module()->name().value(), *artifact);
    EXPECT_EQ(p.version0().repr(), version);
    // Compared as optionals, so a POM without packaging must stay without it and not be given a
    // default.
    EXPECT_EQ(
        p.packagingOpt() ? std::optional<std::string>(p.packagingOpt()->value()) : std::nullopt,
        textOf(tree.get(), "packaging"));
    // The parent counts only when it names both group and artifact; a missing version is then the
    // empty string.
    if (parent && textOf(parent, "groupId") && textOf(parent, "artifactId")) {
      ++withParent;
      ASSERT_TRUE(p.parent0());
      EXPECT_EQ(p.parent0()->first->repr(),
                *textOf(parent, "groupId") + ":" + *textOf(parent, "artifactId"));
      EXPECT_EQ(p.parent0()->second.repr(), textOf(parent, "version").value_or(""));
    } else {
      EXPECT_FALSE(p.parent0());
    }

    // All properties blocks are joined in document order and values are left untrimmed. A property
    // that has child elements is entered as "".
    std::vector<std::pair<std::string, std::string>> properties;
    for (const El* ps : tree->all("properties"))
      for (const auto& k : ps->kids)
        properties.emplace_back(k->name, k->kids.empty() ? k->text : "");
    if (!properties.empty()) ++withProperties;
    ASSERT_EQ(p.properties().size(), properties.size());
    for (std::size_t i = 0; i < properties.size(); ++i) {
      EXPECT_EQ(p.properties()[i].first, properties[i].first);
      // A value the walk found must match exactly. Where the walk has "", as for an element with
      // children, a non-empty value from the reader is let through.
      if (properties[i].second != "" || p.properties()[i].second.empty()) {
        EXPECT_EQ(p.properties()[i].second, properties[i].second) << properties[i].first;
      }
    }

    // dependencies0: the relocation first, then the declared ones, then the optional copies.
    const El* relocation = tree->child("distributionManagement")
                               ? tree->child("distributionManagement")->child("relocation")
                               : nullptr;
    std::size_t first = 0;
    // A relocation element without children does not count as one.
    if (relocation && !relocation->kids.empty()) {
      ++relocations;
      EXPECT_TRUE(p.relocated());
      // The relocation takes index 0, so the declared dependencies start one place later.
      first = 1;
    } else {
      EXPECT_FALSE(p.relocated());
    }
    std::vector<std::string> declared;
    for (const El* list : tree->all("dependencies")) {
      auto more = expectedDependencies(list);
      declared.insert(declared.end(), more.begin(), more.end());
    }
    if (!declared.empty()) ++withDependencies;
    EXPECT_EQ(described(p.dependencies0(), first, declared.size()), declared);
    std::vector<std::string> copies;
    for (const auto& d : declared) {
      if (d.find(" optional") == std::string::npos) continue;
      ++withOptional;
      // Only optional dependencies with an empty or "default" scope get a copy; one in scope
      // "test", for example, does not.
      if (d.rfind("[] ", 0) != 0 && d.rfind("[default] ", 0) != 0) continue;
      // Derives the copy's text from the declared one: "[] g:a:1 type= classifier= optional -x:y"
      // loses its scope and the 9 characters of " optional" and becomes "[optional] g:a:1 type=
      // classifier= -x:y".
      std::string c = d.substr(d.find(']') + 1);
      c.replace(c.find(" optional"), 9, "");
      copies.push_back("[optional]" + c);
    }
    EXPECT_EQ(described(p.dependencies0(), first + declared.size(), copies.size()), copies);
    // The two slices above can't see entries beyond their range; the total rules those out.
    EXPECT_EQ(p.dependencies0().size(), first + declared.size() + copies.size());
    for (const auto& d : declared)
      if (d.find(" -") != std::string::npos) ++withExclusions;

    std::vector<std::string> managed;
    for (const El* dm : tree->all("dependencyManagement"))
      for (const El* list : dm->all("dependencies")) {
        auto more = expectedDependencies(list);
        managed.insert(managed.end(), more.begin(), more.end());
      }
    if (!managed.empty()) ++withManagement;
    // Here the slice is the reader's entire list, so both missing and surplus entries make the
    // comparison fail.
    EXPECT_EQ(described(p.dependencyManagement0(), 0, p.dependencyManagement0().size()), managed);

    std::vector<std::string> profiles;
    // A profile without an id is expected with the empty string, so it still holds its place in
    // the order.
    for (const El* ps : tree->all("profiles"))
      for (const El* pr : ps->all("profile")) profiles.push_back(textOf(pr, "id").value_or(""));
    if (!profiles.empty()) ++withProfiles;
    std::vector<std::string> ids;
    for (const auto& pr : p.profiles()) ids.push_back(pr.id);
    EXPECT_EQ(ids, profiles);
    ++compared;
  }
  std::cout << files.size() << " POMs: " << projects << " projects, " << errors
            << " assembly errors";
  for (const auto& e : errorTexts) std::cout << " [" << e << "]";
  std::cout << "; with parent " << withParent << ", properties " << withProperties
            << ", dependencies " << withDependencies << ", management " << withManagement
            << ", exclusions " << withExclusions << ", optional " << withOptional << ", profiles "
            << withProfiles << ", relocations " << relocations << "\n";
  // Without this floor, a reader that turned down nearly every POM with the predicted message
  // could still pass.
  EXPECT_GT(projects, files.size() / 2);
  // The second counter is raised only at the end of the loop body, so equality means each project
  // went through all the comparisons.
  EXPECT_EQ(compared, projects);
}

// Checks two known POMs against literal values, independently of the plain walk.
TEST(DebianCorpus, HandCheckedPoms) {
  auto junit = kRepo / "junit/junit/4.13.2/junit-4.13.2.pom";
  auto lang3 = kRepo / "org/apache/commons/commons-lang3/3.x/commons-lang3-3.x.pom";
  if (!std::filesystem::exists(junit) || !std::filesystem::exists(lang3))
    GTEST_SKIP() << "junit4 or commons-lang3 missing";
  auto j = readPom(testfetch::readFile(junit));
  ASSERT_TRUE(j.isRight());
  const auto& p = *j.rightValue();
  EXPECT_EQ(p.module()->repr(), "junit:junit");
  EXPECT_EQ(p.version0().repr(), "4.13.2");
  EXPECT_EQ(p.packagingOpt(), core::Type("jar"));
  EXPECT_EQ(p.info().description,
            "JUnit is a unit testing framework for Java, created by Erich Gamma and Kent Beck.");
  EXPECT_FALSE(p.parent0());
  ASSERT_EQ(p.properties().size(), 15u);
  EXPECT_EQ(p.properties()[0], std::make_pair(std::string("jdkVersion"), std::string("1.5")));
  // Whitespace-only and empty property values are kept as they stand, not trimmed or dropped.
  EXPECT_EQ(p.properties()[7], std::make_pair(std::string("arguments"), std::string("\n\t\t")));
  EXPECT_EQ(p.properties()[9],
            std::make_pair(std::string("debian.hasPackageVersion"), std::string("")));
  EXPECT_EQ(p.properties()[10], std::make_pair(std::string("debian.mavenRules"),
                                               std::string("junit junit jar s/4\\..*/4.x/ * *")));
  ASSERT_EQ(p.dependencies0().size(), 1u);
  // Scope, type and classifier stay empty when the POM leaves them out; the reader fills in no
  // defaults at this stage.
  EXPECT_EQ(describe(*p.dependencies0()[0].first.asConfiguration(), *p.dependencies0()[0].second),
            "[] org.hamcrest:hamcrest:debian type= classifier=");

  auto l = readPom(testfetch::readFile(lang3));
  ASSERT_TRUE(l.isRight());
  const auto& q = *l.rightValue();
  EXPECT_TRUE(q.relocated());
  // The relocation is an ordinary dependency at the front of the list, in the empty configuration.
  // Here it keeps the module name and changes only the version, from 3.x to debian.
  EXPECT_EQ(q.dependencies0()[0].first, core::Variant::emptyConfiguration());
  EXPECT_EQ(q.dependencies0()[0].second->module()->repr(), "org.apache.commons:commons-lang3");
  EXPECT_EQ(q.dependencies0()[0].second->versionConstraint()->asString(), "debian");
  EXPECT_EQ(q.properties(), (std::vector<std::pair<std::string, std::string>>{
                                {"debian.package", "libcommons-lang3-java"}}));
}

// Looks up modules through a repository with a file URL and compares the outcome with reading the
// same POM directly.
TEST(DebianCorpus, ServedAsAFileRepository) {
  auto files = corpus();
  if (files.empty()) GTEST_SKIP() << "no " << kRepo;
  auto repo = MavenRepository::apply("file://" + kRepo.string() + "/");
  auto fetch = testfetch::fileFetch();
  std::size_t found = 0, listed = 0;
  // Takes every seventh file of the sorted corpus.
  for (std::size_t i = 0; i < files.size(); i += 7) {
    // org/segments/name/version/name-version.pom
    auto rel = std::filesystem::relative(files[i], kRepo);
    std::vector<std::string> segs;
    for (const auto& s : rel) segs.push_back(s.string());
    // The shortest usable path has one organization segment, a name, a version and the file; the
    // indexing from the end below relies on that.
    if (segs.size() < 4) continue;
    std::string version = segs[segs.size() - 2], name = segs[segs.size() - 3], org;
    // Skips files whose name doesn't follow from their directories.
    if (segs.back() != name + "-" + version + ".pom") continue;
    // Joins everything before the last three segments with dots:
    // org/apache/commons/commons-lang3/3.x/ and the file are six segments, so k runs from 0 to 2
    // and gives org.apache.commons.
    for (std::size_t k = 0; k + 3 < segs.size(); ++k) org += (k ? "." : "") + segs[k];
    SCOPED_TRACE(rel.string());
    auto module = core::Module::apply(core::Organization(org), core::ModuleName(name));
    auto viaRepo = testfetch::run(
        repo->find0(module, version::Version(version), fetch, util::Monad::instance()));
    auto direct = readPom(testfetch::readFile(files[i]));
    // A POM that can't be read directly must fail through the repository too, and with the same
    // message.
    ASSERT_EQ(viaRepo.isRight(), direct.isRight());
    if (viaRepo.isRight()) {
      ++found;
      const auto& p = *viaRepo.rightValue().second;
      EXPECT_EQ(p.dependencies0().size(), direct.rightValue()->dependencies0().size());
      // Compares addresses: the source returned with the project must be this very repository
      // object, seen through its base class.
      EXPECT_EQ(viaRepo.rightValue().first.get(),
                static_cast<const core::ArtifactSource*>(repo.get()));
      // The jar a plain dependency stands for, when the package ships one.
      auto d = core::Dependency::apply(module, version::VersionConstraint::lazy(version));
      auto artifacts = repo->artifacts(*d, p, std::nullopt);
      // Only a project with explicit "jar" packaging that is not relocated must yield an artifact.
      // The check is on the URL, which has to lie beside the POM; the jar itself is not opened.
      if (p.packagingOpt() && p.packagingOpt()->value() == "jar" && !p.relocated()) {
        ASSERT_FALSE(artifacts.empty());
        EXPECT_EQ(artifacts[0].second.url,
                  "file://" + (files[i].parent_path() / (name + "-" + version + ".jar")).string());
      }
    } else {
      EXPECT_EQ(viaRepo.leftValue(), direct.leftValue());
    }
    // The module directory's page lists the version.
    auto versions = testfetch::run(repo->versions(module, fetch, util::Monad::instance()));
    ASSERT_TRUE(versions.isRight()) << versions.leftValue();
    const auto& available = versions.rightValue().first.available0();
    // The version is taken from a directory name, so it must be among those found for the module,
    // even when its POM gives an error.
    EXPECT_NE(std::find(available.begin(), available.end(), version::Version(version)),
              available.end());
    ++listed;
  }
  // Guards against the two skips above leaving next to nothing checked.
  EXPECT_GT(found, 10u);
  EXPECT_GT(listed, 10u);
}
