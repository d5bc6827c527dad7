#pragma once
// The download benchmarks' cache: a fresh artifact cache at a folder, fetching through the
// real download engine on a pool of its own, and a fetch of a list of URLs through it, all at
// once, as a resolution hands its files to the cache.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "resolver/cache/FileCache.h"
#include "resolver/download/HttpDownloadEngine.h"

namespace zarn::bench {

// FetchMissing, no checksums: every file is one transfer. threads is the pool's size, which is
// also how many transfers run at once.
inline quarry::cache::FileCache cacheAt(const std::filesystem::path& root, int threads) {
  using namespace quarry::cache;
  FileCache::Fields f;
  f.location = root;
  f.cachePolicies = {CachePolicy::FetchMissing};
  f.checksums = {std::nullopt};
  f.logger = CacheLogger::nop();
  f.pool = internal::ThreadUtil::fixedThreadPool(static_cast<std::size_t>(threads));
  f.transfer.ttl = Duration::of(24, TimeUnit::Hours);
  f.transfer.maxRedirections = 20;
  return FileCache(std::move(f)).withDownloadEngine(HttpDownloadEngine::instance());
}

// Every URL through the cache; false (with the errors on standard error) when any fails. The
// sizes of the files got are added to bytes when it is given.
inline bool fetchAll(const quarry::cache::FileCache& c, const std::vector<std::string>& urls,
                     std::uintmax_t* bytes = nullptr) {
  std::vector<quarry::util::Task<quarry::cache::FileCache::FileResult::Value>> tasks;
  tasks.reserve(urls.size());
  for (const auto& u : urls) tasks.push_back(c.file(quarry::util::Artifact::apply(u)).run);
  bool ok = true;
  for (const auto& r : quarry::util::gather(std::move(tasks)).unsafeRun(c.ec())) {
    if (r.isLeft()) {
      std::fprintf(stderr, "%s\n", r.leftValue()->message().c_str());
      ok = false;
    } else if (bytes) {
      *bytes += std::filesystem::file_size(r.rightValue());
    }
  }
  return ok;
}

}  // namespace zarn::bench
