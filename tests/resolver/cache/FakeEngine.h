#pragma once
// A download engine for tests: serves URLs of the form "<scheme>://<host>/<path>" from the files
// below a local directory (the path part), writing through the cache's layout exactly as a real
// engine must: the per-URL lock, the file lock, a partial file opened and moved under the
// structure lock. Policies: LocalOnly only looks, ForceDownload always fetches, every other
// policy fetches what is missing.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "resolver/cache/DownloadEngine.h"

namespace quarry::cache::testing {

class FakeEngine final : public DownloadEngine {
 public:
  explicit FakeEngine(std::string sourceRoot) : source_(std::move(sourceRoot)) {}

  util::Task<std::vector<internal::DownloadResult>> download(
      const internal::DownloadRequest& request) const override;

  // Called after half of a file's bytes went into its partial file (tests stall or die there).
  std::function<void(const paths::File& part)> midWrite;
  // Bytes per write, so that transfers take several steps.
  std::size_t chunk = 4096;
  mutable std::atomic<int> fetches{0};

 private:
  std::string source_;
};

// The source file of a fake URL.
std::string fakeSourcePath(const std::string& sourceRoot, const std::string& url);

}  // namespace quarry::cache::testing
