// One process of the multi-process download test: fetches <count> files "<base><i>.jar" into
// the cache at <root> through the real engine, all at once, and exits with 0 when every one
// arrived.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resolver/cache/FileCache.h"
#include "resolver/download/HttpDownloadEngine.h"

using namespace quarry;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: download_worker <root> <base url> <count>\n");
    return 2;
  }
  cache::FileCache::Fields f;
  f.location = argv[1];
  f.cachePolicies = {cache::CachePolicy::FetchMissing};
  f.checksums = {std::nullopt};
  f.logger = cache::CacheLogger::nop();
  f.pool = cache::internal::ThreadUtil::fixedThreadPool(6);
  f.transfer.ttl = cache::Duration::of(24, cache::TimeUnit::Hours);
  f.transfer.maxRedirections = 20;
  cache::FileCache fc =
      cache::FileCache(std::move(f)).withDownloadEngine(cache::HttpDownloadEngine::instance());
  std::vector<util::Task<cache::FileCache::FileResult::Value>> tasks;
  int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i)
    tasks.push_back(
        fc.file(util::Artifact::apply(std::string(argv[2]) + std::to_string(i) + ".jar")).run);
  int failed = 0;
  try {
    for (const auto& r : util::gather(std::move(tasks)).unsafeRun(fc.ec()))
      if (r.isLeft()) {
        std::fprintf(stderr, "%s\n", r.leftValue()->message().c_str());
        ++failed;
      }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failure: %s\n", e.what());
    return 1;
  }
  return failed == 0 ? 0 : 1;
}
