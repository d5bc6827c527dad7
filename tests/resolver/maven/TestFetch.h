/*
 * Answers repository fetches from a map or from the local disk, and runs the resulting effects.
 * Both fetch functions build their answer through deferred, so lookup and recording wait until the
 * effect runs, for example through run. Content comes back as a Right and a failed lookup as a
 * Left with a text.
 */
#pragma once
// Fetch functions for the repository tests: one over files held in memory, one that reads a
// Maven-layout directory through "file:" URLs (a directory URL gives an HTML listing page).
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
#include "resolver/util/EitherT.h"

namespace testfetch {

using Result = quarry::util::Either<std::string, std::string>;
using ResultT = quarry::util::EitherT<std::string, std::string>;

// Reads happen when the effect runs, never when it is built.
inline ResultT deferred(std::function<Result()> read) {
  // A Left still travels in a successful future; failure is told by the Either alone.
  return ResultT(quarry::util::Task<Result>([read](const quarry::util::ExecutionContextPtr&) {
    return quarry::util::Future<Result>::successful(read());
  }));
}

// Copies share one store, so files put later are still seen by a fetch handed out earlier.
struct Memory {
  struct Store {
    std::mutex mutex;
    std::map<std::string, std::string> files;
    // Holds URLs in the order the effects ran, misses and repeats included.
    std::vector<std::string> fetched;
    std::vector<quarry::util::Artifact> artifacts;
  };
  std::shared_ptr<Store> store = std::make_shared<Store>();

  void put(const std::string& url, const std::string& text) {
    std::lock_guard lock(store->mutex);
    store->files[url] = text;
  }
  std::vector<std::string> fetched() const {
    std::lock_guard lock(store->mutex);
    return store->fetched;
  }
  // Needs at least one fetch to have run, since back() on an empty vector is undefined.
  quarry::util::Artifact lastArtifact() const {
    std::lock_guard lock(store->mutex);
    return store->artifacts.back();
  }
  quarry::core::Fetch fetch() const {
    // The lambda holds the store itself, so it may outlive this Memory.
    auto s = store;
    return [s](const quarry::util::Artifact& a) {
      return deferred([s, a]() -> Result {
        std::lock_guard lock(s->mutex);
        s->fetched.push_back(a.url);
        s->artifacts.push_back(a);
        auto it = s->files.find(a.url);
        if (it == s->files.end()) return Result::left("not found: " + a.url);
        return Result::right(it->second);
      });
    };
  }
};

// A path that cannot be opened reads as an empty text, just like an empty file.
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "file:///dir/" -> an HTML page linking the entries (directories with a trailing "/").
inline quarry::core::Fetch fileFetch() {
  return [](const quarry::util::Artifact& a) {
    return deferred([url = a.url]() -> Result {
      const std::string prefix = "file://";
      if (url.rfind(prefix, 0) != 0) return Result::left("not a file URL: " + url);
      std::filesystem::path p(url.substr(prefix.size()));
      // With an error code the queries do not throw; a failed one counts as "not found".
      std::error_code ec;
      if (!url.empty() && url.back() == '/') {
        if (!std::filesystem::is_directory(p, ec)) return Result::left("not found: " + url);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(p, ec))
          names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
        // Directory iteration has no fixed order; sorting makes the page repeatable.
        std::sort(names.begin(), names.end());
        std::string page = "<html><body><h1>Index</h1>\n<a href=\"../\">../</a>\n";
        for (const auto& n : names) page += "<a href=\"" + n + "\">" + n + "</a>\n";
        return Result::right(page + "</body></html>");
      }
      if (!std::filesystem::is_regular_file(p, ec)) return Result::left("not found: " + url);
      return Result::right(readFile(p));
    });
  };
}

template <class R>
quarry::util::Either<std::string, R> run(const quarry::util::EitherT<std::string, R>& e) {
  return e.run.unsafeRun(quarry::util::InlineExecutionContext::instance());
}

}  // namespace testfetch
