#include "resolver/api/Platform.h"

#include <chrono>
#include <mutex>

#include "resolver/api/detail/Store.h"
#include "resolver/cache/CacheEnv.h"
#include "resolver/cache/DownloadEngine.h"
#include "resolver/download/HttpDownloadEngine.h"
#include "resolver/util/ThreadPool.h"
#include "toolconfig/Keys.h"

namespace quarry {

const util::ExecutionContextPtr& Platform::globalExecutionContext() {
  // The work run here never waits: transfers and disk work go to the cache's pool. So one piece
  // runs at a time, on the thread that waits for the run when there is one, and no thread hands
  // a step to another. Never destroyed: work still queued when the process ends must not be
  // waited for.
  static const auto* ec = new util::ExecutionContextPtr(
      std::make_shared<util::SerialExecutionContext>(std::chrono::minutes(1)));
  return *ec;
}

void Platform::ensureInstalled() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!cache::DownloadEngine::installed()) cache::HttpDownloadEngine::install();
    cache::CacheEnv::installSharedConfigReader(&Platform::sharedConfigCredentials);
  });
}

std::vector<credentials::DirectCredentials> Platform::sharedConfigCredentials(
    const std::string& path) {
  auto db = detail::openStore(path);
  auto entries = detail::read(db, toolconfig::Keys::repositoryCredentials());
  std::vector<credentials::DirectCredentials> out;
  if (!entries) return out;
  for (const auto& c : *entries) {
    std::optional<std::string> user;
    if (c.user) user = c.user->get().value();
    std::optional<credentials::Password> password;
    if (c.password) password = credentials::Password(c.password->get().value());
    out.emplace_back(c.host, std::move(user), std::move(password), c.realm,
                     c.optional.value_or(true), c.matchHost.value_or(true),
                     c.httpsOnly.value_or(false), c.passOnRedirect.value_or(false));
  }
  return out;
}

}  // namespace quarry
