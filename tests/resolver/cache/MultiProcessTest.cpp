// Several real processes (fork and exec of cache_worker) sharing one cache root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "TestSupport.h"
#include "resolver/cache/CacheChecksum.h"
#include "resolver/cache/FileCache.h"

namespace quarry::cache {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

Child start(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(CACHE_WORKER, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, ::fdopen(fds[0], "r")};
}

std::string readLine(FILE* f) {
  char buf[4096];
  if (!std::fgets(buf, sizeof buf, f)) return "";
  return buf;
}

std::string drain(FILE* f) {
  std::string all;
  for (std::string l = readLine(f); !l.empty(); l = readLine(f)) all += l;
  return all;
}

int finish(Child& c, std::string* output = nullptr) {
  std::string text = drain(c.out);
  std::fclose(c.out);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string sha1Hex(const std::string& data) {
  unsigned char md[20];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  return hex;
}

// A repository of count files of different sizes (up to about 300 KiB) with their .sha1 files.
void makeRepo(const fs::path& repo, int count) {
  for (int i = 0; i < count; ++i) {
    std::string data;
    std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(i + 1);
    std::size_t size = 1000 + (static_cast<std::size_t>(i) * 7919) % 300000;
    data.reserve(size);
    for (std::size_t k = 0; k < size; ++k) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      data += static_cast<char>(x);
    }
    std::string name = "f" + std::to_string(i) + ".bin";
    writeFile(repo / "a" / name, data);
    writeFile(repo / "a" / (name + ".sha1"), sha1Hex(data) + "  " + name + "\n");
  }
}

// Nothing but finished files: no partial file, no lock file, every file whole.
void expectCleanCache(const fs::path& cache, const fs::path& repo) {
  int files = 0;
  for (auto it = fs::recursive_directory_iterator(cache); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = it->path().filename().string();
    EXPECT_EQ(name.find(".part"), std::string::npos) << it->path();
    EXPECT_EQ(name.find(".lock"), std::string::npos) << it->path();
    if (!it->is_regular_file() || name.front() == '.') continue;
    fs::path rel = fs::relative(it->path(), cache / "fake/repo");
    EXPECT_EQ(readFile(it->path()), readFile(repo / rel)) << rel;
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST(MultiProcess, EightProcessesFetchTheSameArtifactsIntoAnEmptyCache) {
  TempDir cache, repo;
  makeRepo(repo.path, 200);
  std::vector<Child> children;
  for (int p = 0; p < 8; ++p)
    children.push_back(
        start({"cache_worker", "fetch", cache.path.string(), repo.path.string(), "200"}));
  int fetchedInAll = 0;
  for (auto& c : children) {
    std::string out;
    EXPECT_EQ(finish(c, &out), 0) << out;
    EXPECT_NE(out.find("DONE 0 bad"), std::string::npos) << out;
    std::size_t at = out.find("bad, ");
    if (at != std::string::npos) fetchedInAll += std::stoi(out.substr(at + 5));
  }
  // Every URL (200 files and 200 checksum files) was transferred exactly once in all.
  EXPECT_EQ(fetchedInAll, 400);
  expectCleanCache(cache.path, repo.path);
}

// Processes that take the structure lock of one cache from many threads each: the lock passes
// between the threads of a process and their actions run on each other's behalf, yet no two
// actions of any processes run at once, and no lock file stays behind.
TEST(MultiProcess, ProcessesAndTheirThreadsHoldTheStructureLockOneAtATime) {
  TempDir cache;
  std::string witness = (cache / "inside").string();
  std::vector<Child> children;
  for (int p = 0; p < 4; ++p)
    children.push_back(
        start({"cache_worker", "structure", cache.path.string(), witness, "4", "300"}));
  for (auto& c : children) {
    std::string out;
    EXPECT_EQ(finish(c, &out), 0) << out;
    EXPECT_EQ(out, "OVERLAPS 0\n");
  }
  EXPECT_FALSE(fs::exists(witness));
  EXPECT_FALSE(fs::exists(cache / ".structure.lock"));
}

TEST(MultiProcess, AProcessKilledWhileWritingLeavesNothingCorrupt) {
  TempDir cache, repo;
  makeRepo(repo.path, 20);
  Child victim =
      start({"cache_worker", "fetch", cache.path.string(), repo.path.string(), "20", "stall"});
  std::string line = readLine(victim.out);
  ASSERT_EQ(line.rfind("MIDWRITE ", 0), 0u) << line;
  fs::path part = line.substr(9, line.size() - 10);
  EXPECT_TRUE(fs::exists(part));
  ::kill(victim.pid, SIGKILL);
  EXPECT_EQ(finish(victim), 128 + SIGKILL);

  Child next = start({"cache_worker", "fetch", cache.path.string(), repo.path.string(), "20"});
  std::string out;
  EXPECT_EQ(finish(next, &out), 0) << out;
  EXPECT_FALSE(fs::exists(part));
  expectCleanCache(cache.path, repo.path);
}

TEST(MultiProcess, AProcessKilledWhileExtractingIsFollowedByACompleteExtraction) {
  TempDir arc, cache, repo;
  std::vector<testing::Entry> entries;
  for (int i = 0; i < 50; ++i)
    entries.push_back({"d/f" + std::to_string(i), std::string(1000 + i, 'a' + i % 26)});
  testing::buildArchive(repo / "a.tar.gz", testing::Format::Tar, testing::Filter::Gzip, entries);
  std::string url = "fake://repo/a.tar.gz";
  Child victim = start({"cache_worker", "extract", arc.path.string(), cache.path.string(),
                        repo.path.string(), url, "stall"});
  std::string line = readLine(victim.out);
  ASSERT_EQ(line.rfind("MIDEXTRACT ", 0), 0u) << line;
  ::kill(victim.pid, SIGKILL);
  finish(victim);
  fs::path dir = arc / "fake/repo/a.tar.gz";
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(arc / "fake/repo/.a.tar.gz.part"));

  // Two processes at once after the crash: one extracts, the other finds the result.
  Child a = start(
      {"cache_worker", "extract", arc.path.string(), cache.path.string(), repo.path.string(), url});
  Child b = start(
      {"cache_worker", "extract", arc.path.string(), cache.path.string(), repo.path.string(), url});
  std::string outA, outB;
  EXPECT_EQ(finish(a, &outA), 0) << outA;
  EXPECT_EQ(finish(b, &outB), 0) << outB;
  EXPECT_EQ(outA, "DIR " + dir.string() + "\n");
  EXPECT_EQ(outB, outA);
  EXPECT_FALSE(fs::exists(arc / "fake/repo/.a.tar.gz.part"));
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir / "d")) {
    std::string name = e.path().filename().string();
    int i = std::stoi(name.substr(1));
    EXPECT_EQ(readFile(e.path()), std::string(1000 + i, 'a' + i % 26));
    ++n;
  }
  EXPECT_EQ(n, 50);
}

// A digest still being made while the process ends (a pool thread at work as main returns)
// finds the TLS library's state as it was: nothing in a program that uses the cache frees it
// at exit, whatever that program's main does.
TEST(MultiProcess, ADigestMadeWhileTheProcessExitsFindsTheLibraryUp) {
  TempDir dir;
  const fs::path file = dir / "f.bin";
  writeFile(file, std::string(100000, 'x'));
  const std::string expected = CacheChecksum::bytesToNumber(
      FileCache::computeDigest("SHA-1", file.string(), internal::Retry{}));
  Child c = start({CACHE_WORKER, "digest-at-exit", file.string()});
  std::string out;
  EXPECT_EQ(finish(c, &out), 0) << out;
  EXPECT_EQ(out, "DIGEST " + expected + "\nAT EXIT " + expected + "\n");
}

}  // namespace
}  // namespace quarry::cache
