// A separate process that uses one cache root together with its siblings (started by the
// cache tests with fork and exec):
//   cache_worker fetch <cache> <source> <count> [stall]
//     fetches fake://repo/a/f<i>.bin for i < count with SHA-1 checking, then reads every file
//     back and checks its size and digest against the source; "stall" stops half-way through
//     the first partial file and waits to be killed.
//   cache_worker extract <archive-root> <cache> <source> <url> [stall]
//     gets the archive through the archive cache; "stall" stops inside the extraction.
//   cache_worker structure <cache> <witness> <threads> <holds>
//     takes the structure lock of the cache <holds> times on each of <threads> threads; each
//     action makes the witness file (exclusively) and deletes it again, so that two holders at
//     once, in any processes, find it there; prints the number of such overlaps.
//   cache_worker digest-at-exit <file>
//     prints the SHA-1 of the file, then leaves through exit(); a handler registered before
//     the first digest, as a pool thread still at work while the process ends, prints it again
//     (or the error it met) from among the clean-ups that exit() runs.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../FakeEngine.h"
#include "resolver/cache/ArchiveCache.h"
#include "resolver/cache/CacheChecksum.h"
#include "resolver/cache/CachePath.h"
#include "resolver/cache/FileCache.h"

using namespace quarry;
using namespace quarry::cache;

namespace {

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

FileCache makeCache(const std::string& root, std::shared_ptr<testing::FakeEngine> engine) {
  FileCache::Fields f;
  f.location = root;
  f.cachePolicies = {CachePolicy::FetchMissing};
  f.checksums = {std::string("SHA-1")};
  f.logger = CacheLogger::nop();
  f.pool = std::make_shared<util::FixedThreadPool>(6, std::chrono::milliseconds(60000));
  f.transfer.ttl = Duration::of(24, TimeUnit::Hours);
  f.transfer.maxRedirections = 20;
  return FileCache(f).withDownloadEngine(std::move(engine));
}

void stall(const char* what, const paths::File& p) {
  std::printf("%s %s\n", what, p.c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(120));
}

int fetch(int argc, char** argv) {
  std::string root = argv[2], source = argv[3];
  int count = std::stoi(argv[4]);
  bool stalling = argc > 5 && std::string(argv[5]) == "stall";
  auto engine = std::make_shared<testing::FakeEngine>(source);
  if (stalling) engine->midWrite = [](const paths::File& part) { stall("MIDWRITE", part); };
  FileCache cache = makeCache(root, engine);
  std::vector<util::Task<util::Either<ArtifactErrorPtr, paths::File>>> tasks;
  for (int i = 0; i < count; ++i) {
    std::string url = "fake://repo/a/f" + std::to_string(i) + ".bin";
    tasks.push_back(
        cache.file(util::Artifact::apply(url).withChecksumUrls({{"SHA-1", url + ".sha1"}})).run);
  }
  auto results = util::gather(tasks).unsafeRun(cache.ec());
  int bad = 0;
  for (int i = 0; i < count; ++i) {
    const auto& r = results[i];
    std::string name = "f" + std::to_string(i) + ".bin";
    if (r.isLeft()) {
      std::printf("FAIL %s %s\n", name.c_str(), r.leftValue()->message().c_str());
      ++bad;
      continue;
    }
    std::string got = slurp(r.rightValue().string());
    std::string want = slurp(source + "/a/" + name);
    std::string digest = FileCache::computeDigest("SHA-1", r.rightValue(), internal::Retry{});
    auto expected = CacheChecksum::parseRawChecksum(slurp(source + "/a/" + name + ".sha1"));
    if (got.size() != want.size() || !expected ||
        CacheChecksum::bytesToNumber(digest) != *expected) {
      std::printf("CORRUPT %s (%zu of %zu bytes)\n", name.c_str(), got.size(), want.size());
      ++bad;
    }
  }
  std::printf("DONE %d bad, %d fetched here\n", bad, engine->fetches.load());
  return bad == 0 ? 0 : 1;
}

class StallingUnArchiver final : public UnArchiver {
 public:
  void extract(const ArchiveType& type, const paths::File& archive, const paths::File& destination,
               bool overwrite) const override {
    inner_.extract(type, archive, destination, overwrite);
    stall("MIDEXTRACT", destination);
  }
  std::string toString() const override { return "StallingUnArchiver"; }

 private:
  UnArchiver::DefaultUnArchiver inner_;
};

int extract(int argc, char** argv) {
  std::string arcRoot = argv[2], root = argv[3], source = argv[4], url = argv[5];
  bool stalling = argc > 6 && std::string(argv[6]) == "stall";
  auto engine = std::make_shared<testing::FakeEngine>(source);
  FileCache cache = makeCache(root, engine).withChecksums({std::nullopt});
  ArchiveCache arc(arcRoot, cache, std::make_shared<UnArchiver::DefaultUnArchiver>(),
                   std::make_shared<UnArchiver::DefaultUnArchiver>());
  if (stalling) arc = arc.withUnArchiver(std::make_shared<StallingUnArchiver>());
  auto r = arc.get(util::Artifact::apply(url)).run.unsafeRun(cache.ec());
  if (r.isLeft()) {
    std::printf("FAIL %s\n", r.leftValue()->message().c_str());
    return 1;
  }
  std::printf("DIR %s\n", r.rightValue().c_str());
  return 0;
}

int structure(char** argv) {
  std::string root = argv[2], witness = argv[3];
  int threads = std::stoi(argv[4]), holds = std::stoi(argv[5]);
  std::atomic<int> overlaps{0};
  std::vector<std::thread> all;
  for (int t = 0; t < threads; ++t)
    all.emplace_back([&] {
      for (int i = 0; i < holds; ++i)
        paths::CachePath::withStructureLock(root, [&] {
          int fd = ::open(witness.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
          if (fd < 0) {
            overlaps++;
            return;
          }
          ::close(fd);
          ::unlink(witness.c_str());
        });
    });
  for (auto& t : all) t.join();
  std::printf("OVERLAPS %d\n", overlaps.load());
  return overlaps == 0 ? 0 : 1;
}

std::string digestOf(const char* file) {
  return CacheChecksum::bytesToNumber(FileCache::computeDigest("SHA-1", file, internal::Retry{}));
}

[[noreturn]] void digestAtExit(const char* file) {
  static const char* atExit = file;
  std::atexit([] {
    try {
      std::printf("AT EXIT %s\n", digestOf(atExit).c_str());
    } catch (const std::exception& e) {
      std::printf("AT EXIT ERROR %s\n", e.what());
    }
    std::fflush(stdout);
  });
  std::printf("DIGEST %s\n", digestOf(file).c_str());
  std::exit(0);
}

}  // namespace

// The pool's threads are still alive at the end; leave without running exit-time checks over
// the per-thread state libraries keep for them.
[[noreturn]] void leave(int code) {
  std::fflush(stdout);
  ::_exit(code);
}

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    if (argc >= 5 && std::string(argv[1]) == "fetch") leave(fetch(argc, argv));
    if (argc >= 6 && std::string(argv[1]) == "extract") leave(extract(argc, argv));
    if (argc >= 6 && std::string(argv[1]) == "structure") leave(structure(argv));
    if (argc >= 3 && std::string(argv[1]) == "digest-at-exit") digestAtExit(argv[2]);
  } catch (const std::exception& e) {
    std::printf("ERROR %s\n", e.what());
    leave(2);
  }
  std::fprintf(stderr, "usage: cache_worker fetch|extract|structure|digest-at-exit ...\n");
  return 2;
}
