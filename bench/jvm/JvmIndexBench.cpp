// Looking a JVM id up in a realistic index: 25 distributions of 200 versions each (5,000
// entries) in the per-platform entry of an index jar. Every iteration reads the jar entry,
// decodes the index and looks "temurin:17" up through the JDK store, as a launcher start
// without a cached Java home does. The peers read the same entry alone, and parse the same
// document into a DOM tree, so the decoding and the lookup show as ratios of those.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "IndexFixtures.h"
#include "jvm/JvmCache.h"

#ifdef ZARN_BENCH_WITH_DOM
#include "lib/json/Value.h"
#endif

namespace {

using quarry::jvm::JvmCache;
using quarry::jvm::JvmChannel;
using quarry::jvm::JvmIndex;

class JarFetcher final : public quarry::jvm::IndexFetcher {
 public:
  explicit JarFetcher(std::string jar) : jar_(std::move(jar)) {}
  quarry::util::Task<quarry::jvm::IndexFetchResult> fetch(
      const quarry::core::ModulePtr&, const quarry::version::VersionConstraintPtr&) const override {
    return quarry::util::Task<quarry::jvm::IndexFetchResult>::point({{jar_}, std::string("0.0.4")});
  }
  void reportPickedVersion(const std::string&, const std::string&) const override {}

 private:
  std::string jar_;
};

struct Fixture {
  std::string dir, jar, json;
  std::size_t entries = 0;

  Fixture() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/zarn-jvm-bench-XXXXXX";
    dir = ::mkdtemp(tmpl.data());
    JvmIndex::JdkTable jdks;
    const char* vendors[] = {"temurin", "zulu", "liberica", "vendor-a", "vendor-b"};
    for (int v = 0; v < 25; ++v) {
      std::string name = std::string(vendors[v % 5]) + (v < 5 ? "" : "-" + std::to_string(v / 5));
      auto& versions = jdks[name];
      for (int i = 0; i < 200; ++i) {
        // 25 updates of each of eight feature releases, with build numbers.
        static const int majors[] = {8, 11, 17, 21, 22, 23, 24, 25};
        const std::string version = std::to_string(majors[i / 25]) + ".0." +
                                    std::to_string(i % 25) + "+" + std::to_string(i % 7 + 1);
        versions[version] = "tgz+https://jdk.example.com/" + name + "/releases/jdk-" + version +
                            "/" + name + "-jdk_x64_linux_" + version + ".tar.gz";
      }
      entries += versions.size();
    }
    json = jvm_test::shortIndexJson(jdks);
    jar = dir + "/index-linux-amd64.jar";
    jvm_test::writeIndexJar(jar, "linux", "amd64", jdks);
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_LookupIdFromJar(benchmark::State& state) {
  const Fixture& f = fixture();
  auto fetcher = std::make_shared<JarFetcher>(f.jar);
  JvmChannel::FromModule channel{JvmChannel::centralModule("linux", "amd64"),
                                 quarry::version::VersionConstraint::lazy("0.0.4")};
  JvmCache store("linux", "amd64", std::string(), std::string("[1,)"),
                 JvmIndex::load(fetcher, channel, std::string("linux"), std::string("amd64")), true,
                 nullptr);
  auto ec = quarry::util::InlineExecutionContext::instance();
  auto task = store.entries("temurin:17");
  if (auto first = task.unsafeRun(ec); first.isLeft()) {
    state.SkipWithError(first.leftValue().c_str());
    return;
  }
  std::size_t found = 0;
  for (auto _ : state) {
    auto entries = task.unsafeRun(ec);
    found = entries.rightValue().size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["indexEntries"] = static_cast<double>(f.entries);
  state.counters["matches"] = static_cast<double>(found);
  state.counters["entryBytes"] = static_cast<double>(f.json.size());
}
BENCHMARK(BM_LookupIdFromJar)->Unit(benchmark::kMillisecond);

void BM_ReadJarEntryOnly(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::vector<std::string> names{JvmChannel::perPlatformIndexEntry("linux", "amd64")};
  for (auto _ : state) {
    auto bytes = JvmIndex::withZipFile(f.jar, [&](quarry::jvm::ZipArchive& z) {
      return z.readFirst(names, JvmIndex::maxEntrySize);
    });
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReadJarEntryOnly)->Unit(benchmark::kMillisecond);

#ifdef ZARN_BENCH_WITH_DOM
void BM_DomParseOfTheEntry(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    tarvo::Value v = tarvo::parse(f.json);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DomParseOfTheEntry)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
