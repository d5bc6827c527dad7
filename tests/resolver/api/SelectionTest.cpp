// What an artifacts request selects and downloads: the transformation and extra-artifact
// hooks, the types that pass, the variants of modules published with Gradle module metadata,
// and the Gradle module setting of a resolve request; over Debian's Maven repository on disk,
// small repositories in temporary folders and one served on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "ApiSupport.h"
#include "resolver/api/Artifacts.h"
#include "resolver/api/Fetch.h"
#include "resolver/api/Platform.h"
#include "resolver/api/Resolve.h"
#include "resolver/ivy/IvyRepository.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/params/RepositoryParser.h"
#include "support/TempDir.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using namespace quarry;
using apitest::dep;
using zarn::testing::Httpd;
using zarn::testing::TempDir;

namespace {

const std::string kDebian = "file:///usr/share/maven-repo";
const std::string kJunitPom = kDebian + "/junit/junit/4.13.2/junit-4.13.2.pom";
const std::string kHamcrestPom =
    kDebian + "/org/hamcrest/hamcrest-core/debian/hamcrest-core-debian.pom";

const util::ExecutionContextPtr& ec() { return Platform::globalExecutionContext(); }

std::string fileName(const std::string& url) { return url.substr(url.rfind('/') + 1); }

// The file names of the detailed entries and of the extra artifacts, in order.
struct Names {
  std::vector<std::string> detailed, extra;
  bool operator==(const Names&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Names& n) {
  o << "detailed:";
  for (const auto& d : n.detailed) o << " " << d;
  o << " extra:";
  for (const auto& e : n.extra) o << " " << e;
  return o;
}
Names names(const Artifacts::Result& r) {
  Names n;
  for (const auto& d : r.fullDetailedArtifacts0()) n.detailed.push_back(fileName(d.artifact.url));
  for (const auto& [a, f] : r.fullExtraArtifacts()) n.extra.push_back(fileName(a.url));
  return n;
}

core::ResolutionPtr resolveOrFail(const Resolve& request) {
  auto r = ResolveTaskOps::either(request, ec());
  if (r.isLeft()) {
    ADD_FAILURE() << r.leftValue()->toString();
    return core::Resolution::apply();
  }
  return r.rightValue();
}

core::ResolutionPtr junit(const cache::FileCache& cache) {
  return resolveOrFail(Resolve::apply(cache)
                           .withDependencies({dep("junit", "junit", "4.13.2")})
                           .withRepositories({maven::MavenRepository::apply(kDebian)}));
}

template <class F, class G>
std::shared_ptr<const F> hook(G g) {
  return std::make_shared<const F>(std::move(g));
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

// The hooks on the selection of junit (junit, then hamcrest): transformations of the
// classic entries first, then of all entries; extra artifacts of all entries first, then of
// the classic ones; each artifact downloaded and reported once.
TEST(Selection, HooksTransformTheEntriesAndAddExtraArtifacts) {
  TempDir d;
  auto cache = cache::FileCache::apply(fs::path(d.path()) / "cache");
  auto resolution = junit(cache);
  auto base = Artifacts::apply(cache).withResolutions({resolution});
  using Entries = std::vector<Artifacts::Entry>;
  using Classic = std::vector<Artifacts::ClassicEntry>;
  auto reverse = hook<Artifacts::TransformClassic>([](Classic c) {
    std::reverse(c.begin(), c.end());
    return c;
  });
  auto keepFirst = hook<Artifacts::Transform>([](const Entries& e) { return Entries{e.front()}; });
  auto twice = hook<Artifacts::Transform>([](Entries e) {
    auto copy = e;
    e.insert(e.end(), copy.begin(), copy.end());
    return e;
  });
  auto junitPom = hook<Artifacts::ExtraClassic>(
      [](const Classic&) { return std::vector<util::Artifact>{util::Artifact::apply(kJunitPom)}; });
  auto hamcrestPom = hook<Artifacts::Extra>([](const Entries&) {
    return std::vector<util::Artifact>{util::Artifact::apply(kHamcrestPom)};
  });
  // An extra artifact that an entry already holds is no extra.
  auto sameAsEntry = hook<Artifacts::Extra>(
      [](const Entries& e) { return std::vector<util::Artifact>{std::get<2>(e.front())}; });
  struct Case {
    const char* name;
    Artifacts request;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"no hooks", base, {{"junit-4.13.2.jar", "hamcrest-debian.jar"}, {}}},
      {"classic transformation",
       base.withTransformArtifacts({reverse}),
       {{"hamcrest-debian.jar", "junit-4.13.2.jar"}, {}}},
      {"classic, then all entries",
       base.withTransformArtifacts({reverse}).withTransformArtifacts0({keepFirst}),
       {{"hamcrest-debian.jar"}, {}}},
      {"all-entry transformations in order",
       base.withTransformArtifacts0({keepFirst, twice}),
       {{"junit-4.13.2.jar"}, {}}},
      {"in the other order",
       base.withTransformArtifacts0({twice, keepFirst}),
       {{"junit-4.13.2.jar"}, {}}},
      {"extra artifacts",
       base.withExtraArtifactsSeq({junitPom}).withExtraArtifactsSeq0({hamcrestPom}),
       {{"junit-4.13.2.jar", "hamcrest-debian.jar"},
        {"hamcrest-core-debian.pom", "junit-4.13.2.pom"}}},
      {"extra artifact of an entry",
       base.withExtraArtifactsSeq0({sameAsEntry, sameAsEntry}),
       {{"junit-4.13.2.jar", "hamcrest-debian.jar"}, {}}},
      {"extra artifacts of the transformed entries",
       base.withTransformArtifacts({reverse}).withExtraArtifactsSeq0({sameAsEntry}),
       {{"hamcrest-debian.jar", "junit-4.13.2.jar"}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ArtifactsTaskOps::eitherResult(c.request, ec());
    ASSERT_TRUE(r.isRight()) << r.leftValue()->toString();
    EXPECT_EQ(names(r.rightValue()), c.expected);
    for (const auto& [a, f] : r.rightValue().fullArtifacts()) EXPECT_TRUE(f) << a.url;
  }

  // The classic hooks see the entries as plain (dependency, publication, artifact) triples.
  std::vector<std::string> seen;
  auto record = hook<Artifacts::ExtraClassic>([&seen](const Classic& c) {
    for (const auto& [d, p, a] : c) seen.push_back(d->module()->repr() + " " + p->type().value());
    return std::vector<util::Artifact>{};
  });
  ASSERT_TRUE(ArtifactsTaskOps::eitherResult(base.withExtraArtifactsSeq({record}), ec()).isRight());
  EXPECT_EQ(seen, (std::vector<std::string>{"junit:junit jar", "org.hamcrest:hamcrest jar"}));

  // A hook that throws is no download error: the failure reaches the caller.
  auto boom = hook<Artifacts::Transform>(
      [](const Entries&) -> Entries { throw std::runtime_error("hook failed"); });
  EXPECT_THROW(ArtifactsTaskOps::eitherResult(base.withTransformArtifacts0({boom}), ec()),
               std::runtime_error);

  // The same hooks through a fetch request.
  auto fetched = Fetch::apply(cache)
                     .withDependencies({dep("junit", "junit", "4.13.2")})
                     .withRepositories({maven::MavenRepository::apply(kDebian)})
                     .withArtifacts(Artifacts::apply(cache).withExtraArtifactsSeq({junitPom}))
                     .ioResult()
                     .unsafeRun(ec());
  ASSERT_EQ(fetched.files().size(), 3u);
  EXPECT_EQ(fetched.files()[2].filename(), "junit-4.13.2.pom");
}
