// The archive cache unpacking a JDK (a tar.gz made at start from the machine's JDK) against
// `tar -xzf` of the same file, and warm lookups of 10,000 cached artifacts under FetchMissing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FakeEngine.h"
#include "resolver/cache/ArchiveCache.h"
#include "resolver/cache/CacheChecksum.h"
#include "resolver/cache/FileCache.h"

namespace fs = std::filesystem;
using namespace quarry;
using namespace quarry::cache;

namespace {

struct Work {
  fs::path dir;
  fs::path jdkTgz;
  std::shared_ptr<util::FixedThreadPool> pool =
      std::make_shared<util::FixedThreadPool>(6, std::chrono::minutes(1));
  Work() {
    std::string t = (fs::temp_directory_path() / "zarn-cache-bench-XXXXXX").string();
    dir = ::mkdtemp(t.data());
  }
  // The JDK archive, made on first use.
  const fs::path& jdkArchive() {
    if (!jdkTgz.empty()) return jdkTgz;
    // The machine's JDK. Packaged JDKs link into /etc, which the archive cache refuses on
    // purpose, so links are stored as the files they point to (dangling ones are skipped).
    fs::path jdk = fs::canonical("/usr/lib/jvm/default-java");
    std::fprintf(stderr, "JDK: %s\n", jdk.c_str());
    jdkTgz = dir / "repo/jdk.tar.gz";
    fs::create_directories(jdkTgz.parent_path());
    std::string cmd = "tar -czhf '" + jdkTgz.string() + "' -C '" + jdk.parent_path().string() +
                      "' '" + jdk.filename().string() + "'";
    cmd += " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0 && (!fs::exists(jdkTgz) || fs::file_size(jdkTgz) == 0))
      std::fprintf(stderr, "could not build %s\n", jdkTgz.c_str());
    return jdkTgz;
  }
  ~Work() { fs::remove_all(dir); }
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
  for (auto _ : state) {
    fs::path out = w.dir / "tar-out";
    fs::create_directories(out);
    std::string cmd = "tar -xzf '" + w.jdkArchive().string() + "' -C '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tar failed");
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * fs::file_size(w.jdkArchive())));
}

// get() of a new archive-cache root: lock, scratch directory, extraction, rename.
void ArchiveCacheGet(benchmark::State& state, bool integrity) {
  auto& w = work();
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
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * fs::file_size(w.jdkArchive())));
}

void LookupCached(benchmark::State& state) {
  auto& w = work();
  const int n = 10000;
  fs::path root = w.dir / "warm";
  FileCache cache = w.cache(root, {std::string("SHA-1"), std::nullopt});
  std::vector<util::Artifact> arts;
  for (int i = 0; i < n; ++i) {
    std::string url =
        "https://repo/g/a" + std::to_string(i % 100) + "/" + std::to_string(i) + ".jar";
    fs::path f =
        root / ("https/repo/g/a" + std::to_string(i % 100) + "/" + std::to_string(i) + ".jar");
    fs::create_directories(f.parent_path());
    std::ofstream(f) << "content " << i;
    std::string sum =
        CacheChecksum::bytesToNumber(FileCache::computeDigest("SHA-1", f, internal::Retry{}));
    std::ofstream(f.string() + ".sha1") << std::string(40 - sum.size(), '0') << sum;
    arts.push_back(util::Artifact::apply(url).withChecksumUrls({{"SHA-1", url + ".sha1"}}));
  }
  auto runAll = [&] {
    std::vector<util::Task<FileCache::FileResult::Value>> tasks;
    tasks.reserve(n);
    for (const auto& a : arts) tasks.push_back(cache.file(a).run);
    auto results = util::gather(std::move(tasks)).unsafeRun(w.pool);
    for (const auto& r : results)
      if (r.isLeft()) return false;
    return true;
  };
  if (!runAll()) state.SkipWithError("a lookup failed");  // first pass writes the kept digests
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!runAll()) state.SkipWithError("a lookup failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["us_per_lookup"] = seconds * 1e6 / (static_cast<double>(state.iterations()) * n);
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
BENCHMARK(LookupCached)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_MAIN();
