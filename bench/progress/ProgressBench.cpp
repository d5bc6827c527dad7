// What the progress display costs the work it shows.
//  - BM_Refresh/N: one refresh of the progress bars with N transfers under way (every one of
//    them changed since the last refresh), drawn into a writer that discards.
//  - BM_DownloadsDisplayOnVsOff: six threads "download" (copy and checksum 16 KiB chunks, as a
//    transfer's write callback does) and report every chunk, once to a logger that does
//    nothing and once to the refreshing logger drawing progress bars to a pseudo-terminal,
//    in alternating order; the counters give the medians of the per-pair ratios of the wall
//    time and of the downloading threads' CPU time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "resolver/progress/ProgressBarRefreshDisplay.h"
#include "resolver/progress/RefreshLogger.h"
#include "support/BenchSupport.h"

using namespace quarry::cache;
using namespace quarry::cache::loggers;

namespace {

using zarn::bench::Pty;

struct NullWriter final : Writer {
  std::size_t bytes = 0;
  void write(std::string_view t) override { bytes += t.size(); }
  void flush() override {}
};

// Never comes: the benchmark runs the refreshes itself.
struct Manual final : RefreshDisplay {
  ProgressBarRefreshDisplay bars{[] { return std::int32_t{120}; },
                                 [] { return std::int64_t{1700000000000}; }};
  void newEntry(Writer& w, const std::string& u, const RefreshInfo& i) override {
    bars.newEntry(w, u, i);
  }
  std::chrono::milliseconds refreshInterval() const override { return std::chrono::hours(24); }
  void removeEntry(Writer& w, const std::string& u, const RefreshInfo& i) override {
    bars.removeEntry(w, u, i);
  }
  void sizeHint(std::int32_t n) override { bars.sizeHint(n); }
  void stop(Writer& w) override { bars.stop(w); }
  void update(Writer& w, const Entries& d, const Entries& o, bool c) override {
    bars.update(w, d, o, c);
  }
};

void BM_Refresh(benchmark::State& state) {
  auto out = std::make_shared<NullWriter>();
  RefreshLogger logger(out, std::make_shared<Manual>());
  logger.init(std::nullopt);
  const auto n = static_cast<int>(state.range(0));
  std::vector<std::string> urls;
  quarry::util::Artifact artifact;
  for (int i = 0; i < n; ++i) {
    urls.push_back("https://repo.example/maven2/org/acme/m" + std::to_string(i) + "/1.0/m" +
                   std::to_string(i) + "-1.0.jar");
    logger.downloadingArtifact(urls.back(), artifact);
    logger.downloadLength(urls.back(), 1 << 20, 0, false);
  }
  std::int64_t k = 0;
  for (auto _ : state) {
    ++k;
    state.PauseTiming();
    for (int i = 0; i < n; ++i)
      logger.downloadProgress(urls[static_cast<std::size_t>(i)],
                              (k * 7919 + i * 104729) % (1 << 20));
    state.ResumeTiming();
    logger.tick();
  }
  state.counters["bytes_per_refresh"] =
      static_cast<double>(out->bytes) / static_cast<double>(state.iterations());
  logger.stop();
}
BENCHMARK(BM_Refresh)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One progress report, from 1 or 6 threads at once (each its own transfer), to a running logger.
void BM_ProgressEvent(benchmark::State& state) {
  static std::shared_ptr<RefreshLogger> logger;
  if (state.thread_index() == 0) {
    logger =
        std::make_shared<RefreshLogger>(std::make_shared<NullWriter>(), std::make_shared<Manual>());
    logger->init(std::nullopt);
  }
  // Every thread waits here until the logger exists.
  std::string url;
  for (auto _ : state) {
    if (url.empty()) {
      state.PauseTiming();
      url = "https://repo.example/maven2/org/acme/t" + std::to_string(state.thread_index()) +
            "/1.0/t-1.0.jar";
      logger->downloadingArtifact(url, quarry::util::Artifact{});
      logger->downloadLength(url, 1 << 30, 0, false);
      state.ResumeTiming();
    }
    logger->downloadProgress(url, static_cast<std::int64_t>(state.iterations()));
  }
  if (state.thread_index() == 0) {
    logger->stop();
  }
}
BENCHMARK(BM_ProgressEvent)->Threads(1)->Threads(6)->UseRealTime();

constexpr std::size_t kChunk = 16384;
constexpr std::int64_t kFileBytes = std::int64_t{48} << 20;
constexpr int kThreads = 6;
constexpr int kFilesPerThread = 4;

struct RunTime {
  double wall = 0;       // the whole run, seconds
  double workerCpu = 0;  // CPU time of the downloading threads, seconds
};

double threadCpu() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Copies and checksums every file in chunks, reporting each chunk to the logger.
RunTime runDownloads(CacheLogger& logger) {
  auto start = std::chrono::steady_clock::now();
  std::atomic<double> cpu{0};
  logger.init(kThreads * kFilesPerThread);
  std::vector<std::thread> workers;
  std::atomic<std::uint32_t> sink{0};
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&logger, &sink, &cpu, t] {
      double cpuStart = threadCpu();
      std::vector<unsigned char> src(kChunk, static_cast<unsigned char>(t)), dst(kChunk);
      quarry::util::Artifact artifact;
      for (int f = 0; f < kFilesPerThread; ++f) {
        std::string url = "https://repo.example/maven2/org/acme/t" + std::to_string(t) + "/f" +
                          std::to_string(f) + ".jar";
        logger.downloadingArtifact(url, artifact);
        logger.downloadLength(url, kFileBytes, 0, false);
        uLong crc = crc32(0L, Z_NULL, 0);
        for (std::int64_t got = 0; got < kFileBytes;) {
          std::memcpy(dst.data(), src.data(), kChunk);
          crc = crc32(crc, dst.data(), static_cast<uInt>(kChunk));
          got += static_cast<std::int64_t>(kChunk);
          logger.downloadProgress(url, got);
        }
        sink += static_cast<std::uint32_t>(crc);
        logger.downloadedArtifact(url, true);
      }
      double used = threadCpu() - cpuStart;
      for (double c = cpu.load(); !cpu.compare_exchange_weak(c, c + used);) {
      }
    });
  for (auto& w : workers) w.join();
  logger.stop();
  benchmark::DoNotOptimize(sink.load());
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          cpu.load()};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_DownloadsDisplayOnVsOff(benchmark::State& state) {
  Pty pty;
  auto writer = std::make_shared<FdWriter>(pty.slave);
  // Pairs of runs, in alternating order so that a drift of the machine's load cancels out;
  // the medians of the per-pair ratios are reported.
  std::vector<double> wall, cpu;
  double onWall = 0, offWall = 0;
  bool onFirst = false;
  for (auto _ : state) {
    auto display = std::make_shared<ProgressBarRefreshDisplay>(
        [] { return std::int32_t{120}; }, [] { return std::int64_t{1700000000000}; });
    RefreshLogger logger(writer, display);
    auto nop = CacheLogger::nop();
    RunTime on, off;
    if (onFirst) {
      on = runDownloads(logger);
      off = runDownloads(*nop);
    } else {
      off = runDownloads(*nop);
      on = runDownloads(logger);
    }
    onFirst = !onFirst;
    wall.push_back(on.wall / off.wall);
    cpu.push_back(on.workerCpu / off.workerCpu);
    onWall += on.wall;
    offWall += off.wall;
  }
  state.counters["off_s"] = offWall / static_cast<double>(state.iterations());
  state.counters["on_s"] = onWall / static_cast<double>(state.iterations());
  state.counters["on_over_off_wall"] = median(wall);
  state.counters["on_over_off_worker_cpu"] = median(cpu);
}
BENCHMARK(BM_DownloadsDisplayOnVsOff)->Unit(benchmark::kMillisecond)->MinTime(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
