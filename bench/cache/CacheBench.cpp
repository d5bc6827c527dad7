// The archive cache unpacking a JDK (a tar.gz made at start from the machine's JDK) against
// `tar -xzf` of the same file, and warm lookups of 10,000 cached artifacts under FetchMissing,
// through the tests' engine and through the real one (every file is present: nothing is
// fetched).
//
//   bench_cache [--benchmark_...]
//   bench_cache --profile-lookup <rounds> [fake|http]   # only the lookups, for a profiler
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FakeEngine.h"
#include "resolver/cache/ArchiveCache.h"
#include "resolver/cache/CacheChecksum.h"
#include "resolver/cache/FileCache.h"
#include "resolver/download/HttpDownloadEngine.h"

namespace fs = std::filesystem;
using namespace quarry;
using namespace quarry::cache;

namespace {

struct Work {
  fs::path dir;
  fs::path jdkTgz;
  bool jdkTried = false;
  std::shared_ptr<util::FixedThreadPool> pool =
      std::make_shared<util::FixedThreadPool>(6, std::chrono::minutes(1));
  Work() {
    std::string t = (fs::temp_directory_path() / "zarn-cache-bench-XXXXXX").string();
    dir = ::mkdtemp(t.data());
  }
  // The JDK archive, made once by whichever benchmark asks first (they may run in any order);
  // empty when it could not be made.
  const fs::path& jdkArchive() {
    if (jdkTried) return jdkTgz;
    jdkTried = true;
    // The machine's JDK. Packaged JDKs link into /etc, which the archive cache refuses on
    // purpose, so links are stored as the files they point to (dangling ones are skipped).
    std::error_code ec;
    fs::path jdk = fs::canonical("/usr/lib/jvm/default-java", ec);
    if (ec) {
      std::fprintf(stderr, "no JDK at /usr/lib/jvm/default-java\n");
      return jdkTgz;
    }
    std::fprintf(stderr, "JDK: %s\n", jdk.c_str());
    fs::path tgz = dir / "repo/jdk.tar.gz";
    fs::create_directories(tgz.parent_path());
    std::string cmd = "tar -czhf '" + tgz.string() + "' -C '" + jdk.parent_path().string() + "' '" +
                      jdk.filename().string() + "'";
    cmd += " 2>/dev/null";
    // tar exits non-zero for the dangling links it skips; an archive with content is enough.
    (void)std::system(cmd.c_str());
    if (fs::file_size(tgz, ec) > 0 && !ec)
      jdkTgz = tgz;
    else
      std::fprintf(stderr, "could not build %s\n", tgz.c_str());
    return jdkTgz;
  }
  ~Work() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  FileCache cache(const fs::path& root, std::vector<std::optional<std::string>> checksums) {
    FileCache::Fields f;
    f.location = root;
    f.cachePolicies = {CachePolicy::FetchMissing};
    f.checksums = std::move(checksums);
    f.logger = CacheLogger::nop();
    f.pool = pool;
    f.retry = 1;
    return FileCache(f).withDownloadEngine(
        std::make_shared<testing::FakeEngine>((dir / "repo").string()));
  }
};

Work& work() {
  static Work w;
  return w;
}

void TarXzf(benchmark::State& state) {
  auto& w = work();
  const fs::path& tgz = w.jdkArchive();
  if (tgz.empty()) {
    state.SkipWithError("no JDK archive");
    return;
  }
  for (auto _ : state) {
    fs::path out = w.dir / "tar-out";
    fs::create_directories(out);
    std::string cmd = "tar -xzf '" + tgz.string() + "' -C '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tar failed");
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(tgz)));
}

// get() of a new archive-cache root: lock, scratch directory, extraction, rename.
void ArchiveCacheGet(benchmark::State& state, bool integrity) {
  auto& w = work();
  const fs::path& tgz = w.jdkArchive();  // what the test engine serves as https://repo/jdk.tar.gz
  if (tgz.empty()) {
    state.SkipWithError("no JDK archive");
    return;
  }
  FileCache files = w.cache(w.dir / "files", {std::nullopt});
  int round = 0;
  for (auto _ : state) {
    fs::path root = w.dir / ("arc" + std::to_string(round++));
    auto un = std::make_shared<UnArchiver::DefaultUnArchiver>();
    ArchiveCache arc = ArchiveCache(root, files, un, un).withIntegrityCheck(integrity);
    if (integrity) fs::remove(w.dir / "files/https/repo/.jdk.tar.gz__integrity");
    auto r = arc.get(util::Artifact::apply("https://repo/jdk.tar.gz")).run.unsafeRun(w.pool);
    if (r.isLeft()) {
      std::fprintf(stderr, "%s\n", r.leftValue()->message().c_str());
      state.SkipWithError("get failed");
      break;
    }
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(tgz)));
}

// The warm cache of the lookups, made once: 10,000 artifacts with their SHA-1 files, and one
// pass of lookups so that the kept digests exist.
constexpr int kArtifacts = 10000;

const std::vector<util::Artifact>& warmArtifacts() {
  static const std::vector<util::Artifact> arts = [] {
    auto& w = work();
    fs::path root = w.dir / "warm";
    std::vector<util::Artifact> out;
    for (int i = 0; i < kArtifacts; ++i) {
      std::string url =
          "https://repo/g/a" + std::to_string(i % 100) + "/" + std::to_string(i) + ".jar";
      fs::path f =
          root / ("https/repo/g/a" + std::to_string(i % 100) + "/" + std::to_string(i) + ".jar");
      fs::create_directories(f.parent_path());
      std::ofstream(f) << "content " << i;
      std::string sum =
          CacheChecksum::bytesToNumber(FileCache::computeDigest("SHA-1", f, internal::Retry{}));
      std::ofstream(f.string() + ".sha1") << std::string(40 - sum.size(), '0') << sum;
      out.push_back(util::Artifact::apply(url).withChecksumUrls({{"SHA-1", url + ".sha1"}}));
    }
    return out;
  }();
  return arts;
}

// The cache over the warm root, downloading through the test engine (fake) or the real one.
FileCache warmCache(bool realEngine) {
  auto& w = work();
  FileCache cache = w.cache(w.dir / "warm", {std::string("SHA-1"), std::nullopt});
  if (realEngine) cache = cache.withDownloadEngine(HttpDownloadEngine::instance());
  return cache;
}

// Every warm artifact looked up once, all at once on the pool.
bool lookUpAll(const FileCache& cache) {
  std::vector<util::Task<FileCache::FileResult::Value>> tasks;
  tasks.reserve(warmArtifacts().size());
  for (const auto& a : warmArtifacts()) tasks.push_back(cache.file(a).run);
  auto results = util::gather(std::move(tasks)).unsafeRun(work().pool);
  for (const auto& r : results)
    if (r.isLeft()) return false;
  return true;
}

double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall time per lookup (the goal's figure) and CPU time of the whole process per lookup (what
// a lookup costs, less sensitive to the load of a shared machine).
void LookupCached(benchmark::State& state, bool realEngine) {
  FileCache cache = warmCache(realEngine);
  if (!lookUpAll(cache)) state.SkipWithError("a lookup failed");  // writes the kept digests
  double seconds = 0, cpu = 0;
  for (auto _ : state) {
    double c0 = processCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    if (!lookUpAll(cache)) state.SkipWithError("a lookup failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += processCpuSeconds() - c0;
  }
  double lookups = static_cast<double>(state.iterations()) * kArtifacts;
  state.counters["us_per_lookup"] = seconds * 1e6 / lookups;
  state.counters["cpu_us_per_lookup"] = cpu * 1e6 / lookups;
}

}  // namespace

BENCHMARK(TarXzf)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(ArchiveCacheGet, extract, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(ArchiveCacheGet, check_and_extract, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(LookupCached, fake_engine, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK_CAPTURE(LookupCached, http_engine, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

int main(int argc, char** argv) {
  // Only the warm lookups, for a profiler: --profile-lookup <rounds> [fake|http].
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--profile-lookup") {
    FileCache cache = warmCache(argc == 4 && std::string(argv[3]) == "http");
    if (!lookUpAll(cache)) return 1;
    for (int r = 0; r < std::atoi(argv[2]); ++r) {
      double c0 = processCpuSeconds();
      auto t0 = std::chrono::steady_clock::now();
      if (!lookUpAll(cache)) return 1;
      double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("%.2f us wall, %.2f us cpu per lookup\n", wall * 1e6 / kArtifacts,
                  (processCpuSeconds() - c0) * 1e6 / kArtifacts);
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
