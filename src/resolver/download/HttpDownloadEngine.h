#pragma once
// The download engine the file cache drives: every plan runs through the connections of this
// folder (HTTP and HTTPS over libcurl, "file:" URLs, registered protocol handlers).
//
//   quarry::cache::FileCache cache = quarry::cache::HttpDownloadEngine::fileCache();
//
// gives a file cache with every default of the cache that downloads through this engine;
// HttpDownloadEngine::install() makes it the engine of every file cache of the process that
// was given none.
#include <memory>
#include <vector>

#include "resolver/cache/DownloadEngine.h"
#include "resolver/cache/FileCache.h"

namespace quarry::cache {

class HttpDownloadEngine final : public DownloadEngine {
 public:
  util::Task<std::vector<internal::DownloadResult>> download(
      const internal::DownloadRequest& request) const override;

  static const std::shared_ptr<const HttpDownloadEngine>& instance();
  static void install();
  // FileCache::apply() (or apply(location)) downloading through this engine.
  static FileCache fileCache();
  static FileCache fileCache(const paths::File& location);
};

}  // namespace quarry::cache
