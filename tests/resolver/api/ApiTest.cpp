// The front end over real repositories: Debian's Maven repository on disk and a Maven
// repository served on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "ApiSupport.h"
#include "lib/base/SystemProperties.h"
#include "resolver/api/Artifacts.h"
#include "resolver/api/Fetch.h"
#include "resolver/api/Platform.h"
#include "resolver/api/QuarryEnv.h"
#include "resolver/api/Resolve.h"
#include "resolver/maven/MavenRepository.h"
#include "support/TempDir.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using namespace quarry;
using zarn::testing::Httpd;
using zarn::testing::TempDir;

namespace {

using apitest::dep;

cache::FileCache cacheAt(const TempDir& d) {
  return cache::FileCache::apply(fs::path(d.path()) / "cache");
}

RepositoryPtr debianRepo() { return maven::MavenRepository::apply("file:///usr/share/maven-repo"); }

std::vector<std::string> names(
    const std::vector<std::pair<util::Artifact, Artifacts::File>>& files) {
  std::vector<std::string> out;
  for (const auto& [a, f] : files) out.push_back(f.filename().string());
  return out;
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(Resolve, ResolvesAndFetchesFromDebiansRepositoryInClasspathOrder) {
  TempDir d;
  auto cache = cacheAt(d);
  const auto& ec = Platform::globalExecutionContext();
  auto request = Resolve::apply(cache)
                     .withDependencies({dep("junit", "junit", "4.13.2")})
                     .withRepositories({debianRepo()});
  auto resolution = ResolveTaskOps::either(request, ec);
  ASSERT_TRUE(resolution.isRight()) << resolution.leftValue()->toString();
  auto files = ArtifactsTaskOps::eitherResult(
      Artifacts::apply(cache).withResolutions({resolution.rightValue()}), ec);
  ASSERT_TRUE(files.isRight()) << files.leftValue()->toString();
  EXPECT_EQ(names(files.rightValue().artifacts()),
            (std::vector<std::string>{"junit-4.13.2.jar", "hamcrest-debian.jar"}));

  // The fetch request is the same two steps.
  auto fetched = Fetch::apply(cache)
                     .withDependencies({dep("junit", "junit", "4.13.2")})
                     .withRepositories({debianRepo()})
                     .ioResult()
                     .unsafeRun(ec);
  ASSERT_EQ(fetched.files().size(), 2u);
  EXPECT_EQ(fetched.files()[0].filename(), "junit-4.13.2.jar");
  EXPECT_TRUE(fetched.resolution()->isDone());
}

TEST(Resolve, ResolutionErrorsAreLeftValuesAndCopiesKeepTheOtherFields) {
  TempDir d;
  auto cache = cacheAt(d);
  const auto& ec = Platform::globalExecutionContext();
  auto base = Resolve::apply(cache);
  auto request =
      base.withDependencies({dep("org.none", "missing", "1.0")}).withRepositories({debianRepo()});
  EXPECT_EQ(request.mirrors().size(), base.mirrors().size());
  EXPECT_EQ(request.resolutionParams(), base.resolutionParams());

  auto outcome = ResolveTaskOps::either(request, ec);
  ASSERT_TRUE(outcome.isLeft());
  EXPECT_EQ(outcome.leftValue()->typeName(), "quarry.error.ResolutionError$CantDownloadModule");
  EXPECT_EQ(outcome.leftValue()->toString().rfind("quarry.error.ResolutionError$CantDownloadModule:"
                                                  " Error downloading org.none:missing:1.0\n",
                                                  0),
            0u)
      << outcome.leftValue()->toString();

  // No dependencies: a finished, empty resolution.
  auto empty = ResolveTaskOps::either(base.withRepositories({debianRepo()}), ec);
  ASSERT_TRUE(empty.isRight());
  EXPECT_TRUE(empty.rightValue()->dependencies().empty());
}

TEST(Resolve, InitialStateFollowsTheParameters) {
  auto params = params::ResolutionParams::apply()
                    .withExclusions({{core::Organization("org.drop"), core::ModuleName("*")}})
                    .withProfiles({"!dev", "ci"});
  auto kept = dep("org.keep", "a", "1.0");
  auto request = Resolve::apply().withDependencies({dep("org.drop", "x", "1.0"), kept});
  auto roots = request.withDependencies({dep("org.drop", "x", "1.0"), kept}).finalDependencies();
  // Default parameters: every root kept, unchanged but for the (empty) exclusions.
  ASSERT_EQ(roots.size(), 2u);

  auto first = Resolve::initialResolution({kept}, params, std::nullopt, nullptr, {});
  EXPECT_EQ(first->rootDependencies().size(), 1u);
  ASSERT_TRUE(first->userActivations().has_value());
  EXPECT_EQ(*first->userActivations(), (std::map<std::string, bool>{{"dev", false}, {"ci", true}}));
  EXPECT_FALSE(first->keepProvidedDependencies());
  EXPECT_TRUE(first->enableDependencyOverrides());
  EXPECT_TRUE(first->forceVersions0().empty());
  EXPECT_FALSE(first->reconciliation0());
  EXPECT_FALSE(first->mapDependencies());
  auto optional = kept->withOptional(true);
  EXPECT_FALSE((*first->filter())(optional));
  EXPECT_TRUE((*first->filter())(kept));
}

TEST(Artifacts, BatchesSerializeOnlyArtifactsThatShareAUrl) {
  auto a = util::Artifact::apply("http://h/a.jar");
  auto b = util::Artifact::apply("http://h/b.jar");
  auto a2 = a;
  a2.optional = true;  // another artifact with a's URL
  auto batches = Artifacts::groupArtifacts({a, b, a2});
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 2u);
  EXPECT_EQ(batches[1], std::vector<util::Artifact>{a2});
  EXPECT_EQ(Artifacts::groupArtifacts({a, b}).size(), 1u);
  EXPECT_TRUE(Artifacts::groupArtifacts({}).empty());

  EXPECT_EQ(Artifacts::defaultTypes({}, std::nullopt), core::Resolution::defaultTypes());
  EXPECT_EQ(Artifacts::defaultTypes({core::Classifier("sources")}, std::nullopt),
            std::set<core::Type>{core::Type("src")});
  auto both = Artifacts::defaultTypes({core::Classifier("javadoc")}, true);
  EXPECT_TRUE(both.count(core::Type("doc")) && both.count(core::Type("jar")));
}

// Every download runs before failures are looked at; the one error names each failed
// artifact; an optional artifact that is not found is no failure.
TEST(Artifacts, FailuresAreGatheredAndOptionalMissesTolerated) {
  Httpd server({.rules = "/bad.jar status=500\n"});
  server.put("/good.jar", "good");
  TempDir d;
  auto cache = cacheAt(d).withCachePolicies({cache::CachePolicy::FetchMissing});
  auto good = util::Artifact::apply(server.url("/good.jar"));
  auto bad = util::Artifact::apply(server.url("/bad.jar"));
  auto missing = util::Artifact::apply(server.url("/missing.jar"));
  auto optionalMissing = util::Artifact::apply(server.url("/optional.jar"));
  optionalMissing.optional = true;
  const auto& ec = Platform::globalExecutionContext();

  auto ok = Artifacts::fetchArtifacts({optionalMissing, good}, cache, {}).attempt().unsafeRun(ec);
  if (ok.isLeft()) {
    try {
      std::rethrow_exception(ok.leftValue());
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  ASSERT_EQ(ok.rightValue().size(), 2u);
  EXPECT_EQ(ok.rightValue()[0].first, optionalMissing);
  EXPECT_FALSE(ok.rightValue()[0].second);
  EXPECT_TRUE(ok.rightValue()[1].second);

  auto failed = Artifacts::fetchArtifacts({bad, good, missing}, cache, {}).attempt().unsafeRun(ec);
  ASSERT_TRUE(failed.isLeft());
  try {
    std::rethrow_exception(failed.leftValue());
  } catch (const error::FetchError::DownloadingArtifacts& e) {
    ASSERT_EQ(e.errors().size(), 2u);
    std::set<std::string> urls{e.errors()[0].first.url, e.errors()[1].first.url};
    EXPECT_EQ(urls, (std::set<std::string>{bad.url, missing.url}));
  }
  EXPECT_EQ(server.count("/good.jar"), 1);
}

// The pairs come in the order asked for, whatever batch or cache fetched them: an artifact
// asked for twice (fetched in two batches) twice at its first place, and those the first
// cache could not give, fetched through the next, in their own places.
TEST(Artifacts, ResultsFollowTheOrderAskedForAcrossBatchesAndCaches) {
  Httpd server;
  for (const char* name : {"/z.jar", "/a.jar", "/m.jar"}) server.put(name, name);
  TempDir d1, d2;
  auto z = util::Artifact::apply(server.url("/z.jar"));
  auto a = util::Artifact::apply(server.url("/a.jar"));
  auto m = util::Artifact::apply(server.url("/m.jar"));
  const auto& ec = Platform::globalExecutionContext();
  auto fetching = [](const TempDir& d) {
    return cacheAt(d).withCachePolicies({cache::CachePolicy::FetchMissing});
  };
  // Only a is in the first cache, which takes nothing from the network.
  ASSERT_TRUE(Artifacts::fetchArtifacts({a}, fetching(d1), {}).attempt().unsafeRun(ec).isRight());
  auto local = cacheAt(d1).withCachePolicies({cache::CachePolicy::LocalOnly});
  struct Case {
    std::vector<util::Artifact> asked;
    std::vector<std::string> expected;  // name @ the cache that gave it
  };
  const std::string first = (fs::path(d1.path()) / "cache").string();
  for (const auto& c : std::vector<Case>{
           {{z, a, m, z}, {"z.jar@2", "z.jar@2", "a.jar@1", "m.jar@2"}},
           {{m, z, a}, {"m.jar@2", "z.jar@2", "a.jar@1"}},
           {{a, a}, {"a.jar@1", "a.jar@1"}},
       }) {
    auto got = Artifacts::fetchArtifacts(c.asked, local, {fetching(d2)}).attempt().unsafeRun(ec);
    ASSERT_TRUE(got.isRight());
    std::vector<std::string> seen;
    for (const auto& [artifact, file] : got.rightValue()) {
      ASSERT_TRUE(file) << artifact.url;
      seen.push_back(artifact.url.substr(artifact.url.rfind('/') + 1) + "@" +
                     (file->string().rfind(first, 0) == 0 ? "1" : "2"));
    }
    EXPECT_EQ(seen, c.expected);
  }
  // Each file went over the wire once: a for the first cache, the others for the second.
  for (const char* name : {"/z.jar", "/a.jar", "/m.jar"}) EXPECT_EQ(server.count(name), 1) << name;
}

TEST(QuarryEnv, RepositoriesComeFromTheFirstSettingThatParses) {
  TempDir d;
  util::EnvValues noStore{std::nullopt, (fs::path(d.path()) / "none.json").string()};
  auto roots = [](const std::vector<RepositoryPtr>& repos) {
    std::vector<std::string> out;
    for (const auto& r : repos) {
      auto* m = dynamic_cast<const maven::MavenRepository*>(r.get());
      out.push_back(m ? m->root() : "other");
    }
    return out;
  };
  // White space separates when there is any; "|" otherwise.
  auto spaced =
      QuarryEnv::defaultRepositories({" central  https://a.example/m2 ", std::nullopt}, noStore);
  EXPECT_EQ(roots(spaced),
            (std::vector<std::string>{"https://repo1.maven.org/maven2", "https://a.example/m2"}));
  auto piped =
      QuarryEnv::defaultRepositories({"central|https://a.example/m2", std::nullopt}, noStore);
  EXPECT_EQ(roots(piped), roots(spaced));

  // A variable that does not parse is reported and the property is used.
  ::testing::internal::CaptureStderr();
  auto fromProp =
      QuarryEnv::defaultRepositories({"nope:x central other:y", std::string("central")}, noStore);
  std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fromProp.size(), 1u);
  // One line per error, and no empty line after them.
  EXPECT_EQ(warning,
            "Ignoring environment variable QUARRY_REPOSITORIES, error parsing repositories from "
            "it:\n"
            "  Error parsing URL nope:x (unknown protocol: nope)\n"
            "  Error parsing URL other:y (unknown protocol: other)\n");

  // Nothing set: the store's list, else the local Ivy repository and central.
  EXPECT_EQ(QuarryEnv::defaultRepositories({}, noStore).size(), 2u);
  auto store = fs::path(d.path()) / "config.json";
  write(store, R"({"repositories":{"default":["https://b.example/m2"]}})");
  auto fromStore = QuarryEnv::defaultRepositories({}, {std::nullopt, store.string()});
  ASSERT_EQ(fromStore.size(), 1u);
  write(store, R"({"repositories":{"default":["nope:x"]}})");
  try {
    QuarryEnv::defaultRepositories({}, {std::nullopt, store.string()});
    ADD_FAILURE() << "a malformed store list does not fall through";
  } catch (const zarn::base::Exception& e) {
    EXPECT_EQ(std::string(e.message()).rfind("Malformed repositories:\n", 0), 0u) << e.message();
  }
}

namespace {
// A logger that would ask for a size hint of 7 by default, and records what it is given.
struct HintLogger : cache::CacheLogger {
  std::mutex mutex;
  std::vector<std::optional<std::int32_t>> hints;
  int stops = 0;
  void init(std::optional<std::int32_t> sizeHint) override {
    std::lock_guard<std::mutex> lock(mutex);
    hints.push_back(sizeHint);
  }
  std::optional<std::int32_t> defaultSizeHint() override { return 7; }
  void stop() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++stops;
  }
};
}  // namespace

// Resolution loops and download runs start the cache's logger with no size hint and always
// stop it, also when the run fails or has nothing to download.
TEST(Resolve, TheLoggerIsStartedWithoutSizeHintAndAlwaysStopped) {
  TempDir d;
  const auto& ec = Platform::globalExecutionContext();
  struct Case {
    const char* name;
    std::vector<core::DependencyPtr> dependencies;
    bool resolves;
  };
  const std::vector<Case> cases = {
      {"resolves", {dep("junit", "junit", "4.13.2")}, true},
      {"fails", {dep("org.none", "missing", "1.0")}, false},
      {"nothing to resolve", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto logger = std::make_shared<HintLogger>();
    auto cache = cacheAt(d).withLogger(logger);
    auto resolution = ResolveTaskOps::either(
        Resolve::apply(cache).withDependencies(c.dependencies).withRepositories({debianRepo()}),
        ec);
    ASSERT_EQ(resolution.isRight(), c.resolves);
    if (c.resolves) {
      auto files = ArtifactsTaskOps::eitherResult(
          Artifacts::apply(cache).withResolutions({resolution.rightValue()}), ec);
      ASSERT_TRUE(files.isRight());
    }
    // One loop run, and one download run when there was a resolution.
    std::size_t runs = c.resolves ? 2 : 1;
    EXPECT_EQ(logger->hints, std::vector<std::optional<std::int32_t>>(runs, std::nullopt));
    EXPECT_EQ(logger->stops, static_cast<int>(runs));
  }
}

// The request's hooks: through wraps each loop run, the fetcher transformation sees every
// batch the loop fetches, and the dependency mapper is applied to every dependency first.
TEST(Resolve, HooksWrapTheLoopTheFetcherAndTheDependencies) {
  TempDir d;
  const auto& ec = Platform::globalExecutionContext();
  std::atomic<int> throughs{0}, batches{0};
  std::mutex mutex;
  std::set<std::string> mapped;
  auto base = Resolve::apply(cacheAt(d))
                  .withDependencies({dep("junit", "junit", "4.13.2")})
                  .withRepositories({debianRepo()});
  auto f = base.fields();
  f.throughOpt = std::make_shared<const Resolve::Through>([&](util::Task<core::ResolutionPtr> t) {
    ++throughs;
    return t;
  });
  f.transformFetcherOpt =
      std::make_shared<const Resolve::TransformFetcher>([&](core::FetchFunction fetch) {
        return core::FetchFunction([&batches, fetch](const auto& batch) {
          ++batches;
          return fetch(batch);
        });
      });
  // junit's dependency on hamcrest is sent to a version nobody has (the roots are not mapped).
  f.mapDependenciesOpt =
      std::make_shared<const Resolve::MapDependencies>([&](const core::DependencyPtr& dependency) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          mapped.insert(dependency->module()->repr());
        }
        if (dependency->module()->name().value() != "hamcrest") return dependency;
        return dependency->withVersionConstraint(version::VersionConstraint::lazy("0-none"));
      });
  auto outcome = ResolveTaskOps::either(base.withFields(f), ec);

  ASSERT_TRUE(outcome.isLeft());
  EXPECT_NE(outcome.leftValue()->toString().find("org.hamcrest:hamcrest:0-none"), std::string::npos)
      << outcome.leftValue()->toString();
  EXPECT_EQ(throughs, 1);
  EXPECT_GT(batches, 0);
  EXPECT_EQ(mapped, std::set<std::string>{"org.hamcrest:hamcrest"});
}
