// The download engine fetching 400 files of 20 KB and 3 of 50 MB from the loopback test server
// into an empty cache, once with a logger that does nothing and once with the refreshing
// logger drawing progress bars to a pseudo-terminal, in alternating order; the counter
// on_over_off is the median of the per-pair ratios of the wall times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "resolver/cache/CacheDefaults.h"
#include "resolver/cache/FileCache.h"
#include "resolver/download/HttpDownloadEngine.h"
#include "resolver/progress/ProgressBarRefreshDisplay.h"
#include "resolver/progress/RefreshLogger.h"
#include "support/BenchSupport.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using namespace quarry;

namespace {

using zarn::bench::Pty;
using zarn::bench::writeRandom;

// The 400 small files come to about 8 MB and the 3 large ones to about 157 MB: the small ones
// supply most of the transfers, the large ones most of the bytes.
constexpr int kSmall = 400;
constexpr std::size_t kSmallSize = 20 * 1024;
constexpr int kLarge = 3;
constexpr std::size_t kLargeSize = 50ull * 1024 * 1024;

struct Fixture {
  fs::path work;
  std::unique_ptr<zarn::testing::Httpd> server;
  std::vector<std::string> urls;
  int parallel = cache::CacheDefaults::concurrentDownloadCount();

  Fixture() {
    std::string t = (fs::temp_directory_path() / "zarn-progress-bench-XXXXXX").string();
    work = ::mkdtemp(t.data());
    fs::path repo = work / "repo";
    for (int i = 0; i < kLarge; ++i) {
      // Seeds 1000 to 1002 stay clear of the small files' 0 to 399, so no two files share one.
      writeRandom(repo / "large" / (std::to_string(i) + ".bin"), kLargeSize, 1000u + i);
      urls.push_back("/large/" + std::to_string(i) + ".bin");
    }
    for (int i = 0; i < kSmall; ++i) {
      writeRandom(repo / "small" / (std::to_string(i) + ".jar"), kSmallSize,
                  static_cast<unsigned>(i));
      urls.push_back("/small/" + std::to_string(i) + ".jar");
    }
    server = std::make_unique<zarn::testing::Httpd>(
        zarn::testing::HttpdOptions{.root = repo, .otherHost = false});
    // Until here the entries are bare paths, since a full URL can only be formed once the server
    // exists.
    for (auto& u : urls) u = server->url(u);
    // The result is dropped: calling it here keeps anything the first call sets up out of the
    // timed runs.
    cache::HttpDownloadEngine::instance();
  }
  ~Fixture() {
    // The server reads from a folder under work, so it has to go before the files do.
    server.reset();
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  fs::path fresh(const std::string& name) {
    fs::path p = work / name;
    std::error_code ec;
    fs::remove_all(p, ec);
    fs::create_directories(p);
    return p;
  }
};

// Seconds to fetch every URL into a fresh cache reporting to logger, bracketed by init and
// stop as the launcher does; negative when a download failed.
double fetchAll(Fixture& f, const cache::CacheLoggerPtr& logger) {
  cache::FileCache::Fields fields;
  // Both runs of a pair use the same folder name, so the second also starts empty. The clearing
  // happens before the clock starts.
  fields.location = f.fresh("cache");
  fields.cachePolicies = {cache::CachePolicy::FetchMissing};
  fields.checksums = {std::nullopt};
  fields.logger = logger;
  fields.pool = cache::internal::ThreadUtil::fixedThreadPool(static_cast<std::size_t>(f.parallel));
  fields.transfer.ttl = cache::Duration::of(24, cache::TimeUnit::Hours);
  fields.transfer.maxRedirections = 20;
  cache::FileCache c =
      cache::FileCache(std::move(fields)).withDownloadEngine(cache::HttpDownloadEngine::instance());
  auto t0 = std::chrono::steady_clock::now();
  bool ok = logger->use([&] {
    std::vector<util::Task<cache::FileCache::FileResult::Value>> tasks;
    for (const auto& u : f.urls) tasks.push_back(c.file(util::Artifact::apply(u)).run);
    bool all = true;
    // The loop goes on after a failure, so every failed download gets its message printed.
    for (const auto& r : util::gather(std::move(tasks)).unsafeRun(c.ec()))
      if (r.isLeft()) {
        std::fprintf(stderr, "%s\n", r.leftValue()->message().c_str());
        all = false;
      }
    return all;
  });
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return ok ? s : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For an even count this takes the upper of the two middle values: with 40 ratios, index 20, the
  // 21st smallest. It gives 0 when the first pair already failed.
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_EngineDisplayOnVsOff(benchmark::State& state) {
  // Static, because the library may call this function more than once and the files need writing
  // only once.
  static Fixture f;
  Pty pty;
  auto writer = std::make_shared<cache::loggers::FdWriter>(pty.slave);
  std::vector<double> ratios;
  double on = 0, off = 0;
  bool onFirst = false;
  for (auto _ : state) {
    // A new display and logger for each pair, so no state of the bars carries over from the pair
    // before.
    auto display = std::make_shared<cache::loggers::ProgressBarRefreshDisplay>(
        [] { return std::int32_t{120}; }, cache::loggers::detail::currentTimeMillis);
    cache::CacheLoggerPtr bars = std::make_shared<cache::loggers::RefreshLogger>(writer, display);
    cache::CacheLoggerPtr nop = cache::CacheLogger::nop();
    double a, b;
    // Whatever the order, a is the time with bars and b the time without.
    if (onFirst) {
      a = fetchAll(f, bars);
      b = fetchAll(f, nop);
    } else {
      b = fetchAll(f, nop);
      a = fetchAll(f, bars);
    }
    onFirst = !onFirst;
    // Leaving here keeps the -1 of a failed run out of the ratios and sums.
    if (a < 0 || b < 0) {
      state.SkipWithError("download failed");
      break;
    }
    // For example, 2.2 s with bars and 2.0 s without give 1.1, a display cost of 10%.
    ratios.push_back(a / b);
    if (std::getenv("ZARN_BENCH_VERBOSE")) std::fprintf(stderr, "on %.3f s, off %.3f s\n", a, b);
    on += a;
    off += b;
  }
  // These two are means, while on_over_off is a median, so dividing them need not give the same
  // figure.
  state.counters["off_s"] = off / static_cast<double>(state.iterations());
  state.counters["on_s"] = on / static_cast<double>(state.iterations());
  state.counters["on_over_off"] = median(ratios);
}
// Fixed at 40 pairs, 20 in each order. Wall time is used because the downloads run on pool
// threads, whose CPU time the benchmark thread's clock would miss.
BENCHMARK(BM_EngineDisplayOnVsOff)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
