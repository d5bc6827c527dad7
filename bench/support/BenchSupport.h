#pragma once
// What several benchmarks set up: files of reproducible random bytes, a pseudo-terminal
// whose other end is drained as a terminal would show it, and the timing of two pieces of
// work in alternating rounds, and a reproducible set of doubles of every magnitude.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace zarn::bench {

// 10,000 finite, non-zero doubles from random bit patterns: every exponent, full-length digits.
inline const std::vector<double>& randomDoubles() {
  static const std::vector<double> v = [] {
    std::vector<double> out;
    std::mt19937_64 rng(7);
    while (out.size() < 10000) {
      double d = std::bit_cast<double>(rng());
      if (std::isfinite(d) && d != 0) out.push_back(d);
    }
    return out;
  }();
  return v;
}

// size bytes from a linear congruential sequence started at seed: the same file every run,
// which no transfer can compress.
inline void writeRandom(const std::filesystem::path& p, std::size_t size, unsigned seed) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(1 << 20);
  unsigned x = seed;
  for (std::size_t done = 0; done < size;) {
    for (auto& c : block) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 16);
    }
    std::size_t n = std::min(block.size(), size - done);
    out.write(block.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

// Writes go to slave; what arrives at master is read and thrown away.
struct Pty {
  int master = -1, slave = -1;
  std::thread drain;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    drain = std::thread([this] {
      char buf[65536];
      while (::read(master, buf, sizeof buf) > 0) {
      }
    });
  }
  ~Pty() {
    ::close(slave);
    drain.join();
    ::close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};

// The medians of the round times of each side, in seconds, and of the per-round ratios
// peer/ours (above 1: ours is faster).
struct Alternated {
  double ours = 0, peer = 0, ratio = 0;
};

// One benchmark iteration is one round of each side, the order flipped every round. The
// machine is shared and its speed moves from minute to minute: each side measured alone in
// its own stretch of time gives ratios that swing from run to run, while alternating rounds
// let the noise fall on both alike.
template <class Ours, class Peer>
Alternated alternate(benchmark::State& st, Ours&& ours, Peer&& peer) {
  auto seconds = [](auto& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<double> a, b, r;
  bool oursFirst = true;
  for (auto _ : st) {
    double ta = 0, tb = 0;
    if (oursFirst) ta = seconds(ours);
    tb = seconds(peer);
    if (!oursFirst) ta = seconds(ours);
    oursFirst = !oursFirst;
    a.push_back(ta);
    b.push_back(tb);
    r.push_back(tb / ta);
  }
  auto median = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
  };
  return {median(a), median(b), median(r)};
}

}  // namespace zarn::bench
