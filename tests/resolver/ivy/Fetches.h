#pragma once
// Fetch functions for the Ivy tests: one over the files of a directory tree (file: URLs, with
// ".links" requests answered by listing the directory), one over texts held in memory. Both do
// their work only when the returned task runs, and record every request.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "resolver/core/Repository.h"
#include "resolver/util/Sync.h"
#include "resolver/util/ThreadPool.h"

namespace quarry::ivy::testing {

struct Requests {
  std::mutex mutex;
  std::vector<util::Artifact> artifacts;

  void add(const util::Artifact& a) {
    std::lock_guard<std::mutex> lock(mutex);
    artifacts.push_back(a);
  }
  std::vector<std::string> urls() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto& a : artifacts) out.push_back(a.url);
    return out;
  }
};

using Text = util::Either<std::string, std::string>;

inline core::Fetch deferred(std::shared_ptr<Requests> requests,
                            std::function<Text(const util::Artifact&)> answer) {
  return [requests, answer](const util::Artifact& a) {
    return util::EitherT<std::string, std::string>(util::Task<Text>::delay([requests, answer, a] {
      requests->add(a);
      return answer(a);
    }));
  };
}

// file:///dir/ listings answer "name/" for directories and "name" for files, sorted.
inline core::Fetch fileFetch(std::shared_ptr<Requests> requests) {
  return deferred(std::move(requests), [](const util::Artifact& a) -> Text {
    namespace fs = std::filesystem;
    const std::string scheme = "file://";
    if (!a.url.starts_with(scheme)) return util::Left("not a file URL: " + a.url);
    std::string path = a.url.substr(scheme.size());
    if (path.ends_with("/.links")) {
      fs::path dir = path.substr(0, path.size() - std::string(".links").size());
      std::error_code ec;
      if (!fs::is_directory(dir, ec)) return util::Left("not found: " + a.url);
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
      std::sort(names.begin(), names.end());
      std::string text;
      for (const auto& n : names) text += n + "\n";
      return util::Right(text);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return util::Left("not found: " + a.url);
    std::ostringstream s;
    s << in.rdbuf();
    return util::Right(s.str());
  });
}

inline core::Fetch mapFetch(std::shared_ptr<Requests> requests,
                            std::map<std::string, std::string> files) {
  return deferred(std::move(requests), [files](const util::Artifact& a) -> Text {
    auto it = files.find(a.url);
    if (it == files.end()) return util::Left("not found: " + a.url);
    return util::Right(it->second);
  });
}

// Runs the lookup on a pool of its own and waits for its outcome.
template <class R>
util::Either<std::string, R> run(const util::EitherT<std::string, R>& lookup) {
  static const auto pool = util::Sync::fixedThreadPool(2);
  util::ExecutionContextPtr ec = pool;
  return lookup.run.unsafeRun(ec);
}

}  // namespace quarry::ivy::testing
