// The download engine against `curl --parallel` over the loopback test server, in one run:
// 500 files of 20 KB and 4 files of 50 MB fetched into an empty cache (ours) or an empty
// folder (curl), with as many transfers at once on both sides (the cache defaults' parallel
// download count). After the timings it prints the ratios, and the peak resident memory of a
// process of ours (and of curl) while it downloads one 500 MB file.
//
//   bench_download [--benchmark_...]        # the server runs from tests/tools/httpd
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "resolver/cache/CacheDefaults.h"
#include "resolver/cache/FileCache.h"
#include "resolver/download/HttpDownloadEngine.h"
#include "support/BenchSupport.h"
#include "support/CacheFetch.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using namespace quarry;
extern char** environ;

namespace {

using zarn::bench::cacheAt;
using zarn::bench::fetchAll;
using zarn::bench::writeRandom;

constexpr int kSmall = 500;
constexpr std::size_t kSmallSize = 20 * 1024;
constexpr int kLarge = 4;
constexpr std::size_t kLargeSize = 50ull * 1024 * 1024;
constexpr std::size_t kHugeSize = 500ull * 1024 * 1024;

struct Fixture {
  fs::path work;
  std::unique_ptr<zarn::testing::Httpd> server;
  std::vector<std::string> small, large, all;
  std::string huge;
  int parallel = cache::CacheDefaults::concurrentDownloadCount();

  Fixture() {
    std::string t = (fs::temp_directory_path() / "zarn-download-bench-XXXXXX").string();
    work = ::mkdtemp(t.data());
    fs::path repo = work / "repo";
    for (int i = 0; i < kSmall; ++i)
      writeRandom(repo / "small" / (std::to_string(i) + ".jar"), kSmallSize,
                  static_cast<unsigned>(i));
    for (int i = 0; i < kLarge; ++i)
      writeRandom(repo / "large" / (std::to_string(i) + ".bin"), kLargeSize, 1000u + i);
    writeRandom(repo / "huge.bin", kHugeSize, 4242u);
    server = std::make_unique<zarn::testing::Httpd>(
        zarn::testing::HttpdOptions{.root = repo, .otherHost = false});
    for (int i = 0; i < kSmall; ++i)
      small.push_back(server->url("/small/" + std::to_string(i) + ".jar"));
    for (int i = 0; i < kLarge; ++i)
      large.push_back(server->url("/large/" + std::to_string(i) + ".bin"));
    all = large;
    all.insert(all.end(), small.begin(), small.end());
    huge = server->url("/huge.bin");
    cache::HttpDownloadEngine::instance();
  }
  ~Fixture() {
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

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::uintmax_t folderBytes(const fs::path& dir) {
  std::uintmax_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

// Runs a program to its end; its peak resident memory in KiB through rss.
int run(const std::vector<std::string>& args, long* rss = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  struct rusage use {};
  ::wait4(pid, &status, 0, &use);
  if (rss) *rss = use.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int curlAll(const std::vector<std::string>& urls, const fs::path& out, int parallel,
            long* rss = nullptr) {
  fs::path config = out.parent_path() / (out.filename().string() + ".curlrc");
  {
    std::ofstream k(config);
    for (std::size_t i = 0; i < urls.size(); ++i)
      k << "url = \"" << urls[i] << "\"\noutput = \"" << (out / std::to_string(i)).string()
        << "\"\n";
  }
  return run({"/usr/bin/curl", "--parallel", "--parallel-max", std::to_string(parallel), "-s", "-S",
              "--no-progress-meter", "--fail", "--noproxy", "*", "-K", config.string()},
             rss);
}

void Curl(benchmark::State& state, const std::vector<std::string>* urls) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path out = f.fresh("curl-out");
    state.ResumeTiming();
    if (curlAll(*urls, out, f.parallel) != 0) state.SkipWithError("curl failed");
  }
}

void Quarry(benchmark::State& state, const std::vector<std::string>* urls) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path root = f.fresh("cache");
    cache::FileCache c = cacheAt(root, f.parallel);
    state.ResumeTiming();
    if (!fetchAll(c, *urls)) state.SkipWithError("download failed");
  }
}

double seconds(const std::function<bool()>& run) {
  auto t0 = std::chrono::steady_clock::now();
  bool ok = run();
  auto t1 = std::chrono::steady_clock::now();
  return ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Rounds of curl then quarry, one after the other, so that both meet the same load on the
// shared machine; the medians of the rounds give the ratio.
void interleaved(const std::string& name, const std::vector<std::string>& urls, int rounds) {
  auto& f = fixture();
  std::vector<double> curl, ours;
  for (int r = 0; r < rounds; ++r) {
    fs::path out = f.fresh("curl-out");
    curl.push_back(seconds([&] { return curlAll(urls, out, f.parallel) == 0; }));
    fs::path root = f.fresh("cache");
    cache::FileCache c = cacheAt(root, f.parallel);
    std::uintmax_t bytes = 0;
    ours.push_back(seconds([&] { return fetchAll(c, urls, &bytes); }));
    // Both sides must have fetched the same bytes for the times to compare.
    if (bytes != folderBytes(out))
      std::fprintf(stderr, "%s: quarry fetched %ju bytes, curl %ju\n", name.c_str(), bytes,
                   folderBytes(out));
  }
  double mc = median(curl), mq = median(ours);
  std::printf("%-6s quarry / curl wall time: %.2f (medians of %d rounds: %.0f ms / %.0f ms)\n",
              name.c_str(), mq / mc, rounds, mq * 1000, mc * 1000);
}

// The peak resident memory of a process while it runs, from its VmHWM (its own address space,
// not the one it was started from), in KiB.
long peakOf(const std::vector<std::string>& args, int* rc) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  long peak = 0;
  std::string status = "/proc/" + std::to_string(pid) + "/status";
  while (true) {
    int st = 0;
    pid_t done = ::waitpid(pid, &st, WNOHANG);
    if (done == pid) {
      *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      return peak;
    }
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::stol(line.substr(6)));
    ::usleep(2000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The child of the memory measurement: one download of the 500 MB file into a fresh cache.
  if (argc == 4 && std::string(argv[1]) == "--rss-child")
    return fetchAll(cacheAt(argv[2], cache::CacheDefaults::concurrentDownloadCount()), {argv[3]})
               ? 0
               : 1;

  Fixture& f = fixture();
  // Only our side of the small files, for a profiler: --profile-small <rounds>.
  if (argc == 3 && std::string(argv[1]) == "--profile-small") {
    for (int r = 0; r < std::atoi(argv[2]); ++r) {
      cache::FileCache c = cacheAt(f.fresh("cache"), f.parallel);
      struct rusage a {
      }, b{};
      ::getrusage(RUSAGE_SELF, &a);
      double wall = seconds([&] { return fetchAll(c, f.small); });
      ::getrusage(RUSAGE_SELF, &b);
      auto cpu = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
      std::printf("%.0f ms wall, %.0f ms user, %.0f ms system\n", wall * 1000,
                  cpu(b.ru_utime) - cpu(a.ru_utime), cpu(b.ru_stime) - cpu(a.ru_stime));
    }
    return 0;
  }
  // One interleaved comparison alone: --compare all|small|large <rounds>.
  if (argc == 4 && std::string(argv[1]) == "--compare") {
    std::string which = argv[2];
    interleaved(which,
                which == "all"     ? f.all
                : which == "small" ? f.small
                                   : f.large,
                std::atoi(argv[3]));
    return 0;
  }
  for (const auto& [name, urls] :
       std::vector<std::pair<std::string, const std::vector<std::string>*>>{
           {"all", &f.all}, {"small", &f.small}, {"large", &f.large}}) {
    benchmark::RegisterBenchmark(("Curl/" + name).c_str(), Curl, urls)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark(("Quarry/" + name).c_str(), Quarry, urls)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\nparallel transfers: %d\n", f.parallel);
  interleaved("all", f.all, 9);
  interleaved("small", f.small, 9);
  interleaved("large", f.large, 9);

  char self[4096] = {0};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    int rc = -1, crc = -1;
    fs::path root = f.fresh("rss-cache");
    long ours = peakOf({self, "--rss-child", root.string(), f.huge}, &rc);
    fs::path out = f.fresh("rss-curl");
    fs::path config = f.work / "rss.curlrc";
    std::ofstream(config) << "url = \"" << f.huge << "\"\noutput = \"" << (out / "huge").string()
                          << "\"\n";
    long theirs = peakOf(
        {"/usr/bin/curl", "-s", "-S", "--fail", "--noproxy", "*", "-K", config.string()}, &crc);
    std::printf("peak RSS downloading 500 MB: quarry %.1f MiB%s, curl %.1f MiB%s\n", ours / 1024.0,
                rc == 0 ? "" : " (failed)", theirs / 1024.0, crc == 0 ? "" : " (failed)");
  }
  return 0;
}
