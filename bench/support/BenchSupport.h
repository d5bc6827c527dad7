#pragma once
// What several benchmarks set up: files of reproducible random bytes, and a pseudo-terminal
// whose other end is drained as a terminal would show it.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace zarn::bench {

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

}  // namespace zarn::bench
