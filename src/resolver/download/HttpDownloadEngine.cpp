#include "resolver/download/HttpDownloadEngine.h"

#include "resolver/download/Downloader.h"

namespace quarry::cache {

util::Task<std::vector<internal::DownloadResult>> HttpDownloadEngine::download(
    const internal::DownloadRequest& request) const {
  return internal::Downloader::apply(request).download();
}

const std::shared_ptr<const HttpDownloadEngine>& HttpDownloadEngine::instance() {
  // The HTTP library is opened by the first connection, not here: a run that installs the
  // engine may make no HTTP(S) transfer at all.
  static const std::shared_ptr<const HttpDownloadEngine> engine =
      std::make_shared<const HttpDownloadEngine>();
  return engine;
}

void HttpDownloadEngine::install() { DownloadEngine::install(instance()); }

FileCache HttpDownloadEngine::fileCache() {
  return FileCache::apply().withDownloadEngine(instance());
}

FileCache HttpDownloadEngine::fileCache(const paths::File& location) {
  return FileCache::apply(location).withDownloadEngine(instance());
}

}  // namespace quarry::cache
