#pragma once
// The shared state of a download plan: its fields and what is derived from them once.
#include <memory>
#include <mutex>
#include <optional>

#include "resolver/download/Blocking.h"
#include "resolver/download/Downloader.h"

namespace quarry::cache::internal {

struct Downloader::Impl {
  Fields f;
  Retry retry;
  CachePolicy effective = CachePolicy::FetchMissing;
  bool cacheErrorsDeclared = false;

  mutable std::once_flag referenceOnce;
  mutable std::optional<paths::File> referenceFile;
  mutable std::once_flag blockingOnce;
  mutable std::unique_ptr<Blocking> blocking;
};

}  // namespace quarry::cache::internal
