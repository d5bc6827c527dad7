#pragma once
// Helpers of the JVM manager's tests: running tasks, failure texts, and stand-ins for the two
// seams (the index fetch of the resolver front end and the archive cache).
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jvm/Seams.h"
#include "lib/base/Exception.h"
#include "resolver/util/Task.h"

namespace jvm_test {

inline const quarry::util::ExecutionContextPtr& ec() {
  static const quarry::util::ExecutionContextPtr context =
      quarry::util::InlineExecutionContext::instance();
  return context;
}

// "<type>: <message>" of a failure, with " <- " and each cause after it.
inline std::string describe(const std::exception_ptr& p) {
  std::string out;
  std::exception_ptr c = p;
  while (c) {
    if (!out.empty()) out += " <- ";
    try {
      std::rethrow_exception(c);
    } catch (const zarn::base::Exception& e) {
      out += std::string(e.typeName()) + ": " + e.message();
      c = e.cause();
    } catch (const std::exception& e) {
      out += e.what();
      c = nullptr;
    }
  }
  return out;
}

// Runs the task and gives the failure's description, or "ok".
template <class T>
std::string failureOf(const quarry::util::Task<T>& task) {
  try {
    task.unsafeRun(ec());
  } catch (...) {
    return describe(std::current_exception());
  }
  return "ok";
}

// The front end's fetch: fixed files (or a failure), each call and report recorded.
class FixedFetcher final : public quarry::jvm::IndexFetcher {
 public:
  explicit FixedFetcher(std::vector<std::string> files,
                        std::optional<std::string> version = std::nullopt)
      : files_(std::move(files)), version_(std::move(version)) {}
  std::exception_ptr failure;
  mutable std::atomic<int> fetches{0};
  mutable std::mutex mutex;
  mutable std::vector<std::string> reports;
  mutable std::string lastModule, lastConstraint;

  quarry::util::Task<quarry::jvm::IndexFetchResult> fetch(
      const quarry::core::ModulePtr& module,
      const quarry::version::VersionConstraintPtr& constraint) const override {
    ++fetches;
    {
      std::lock_guard lock(mutex);
      lastModule = module->repr();
      lastConstraint = constraint->asString();
    }
    if (failure) return quarry::util::Task<quarry::jvm::IndexFetchResult>::fail(failure);
    return quarry::util::Task<quarry::jvm::IndexFetchResult>::point({files_, version_});
  }
  void reportPickedVersion(const std::string& module, const std::string& version) const override {
    std::lock_guard lock(mutex);
    reports.push_back(module + ":" + version);
  }

 private:
  std::vector<std::string> files_;
  std::optional<std::string> version_;
};

// The archive cache over directories prepared by the test: url -> unpacked directory. get()
// "installs" (marks the URL unpacked); getIfExists() gives only what is marked. Every request
// is recorded with the artifact's URL and changing flag.
class DirArchives final : public quarry::jvm::JdkArchives {
 public:
  std::map<std::string, std::string> dirs;           // url -> directory
  std::map<std::string, std::exception_ptr> errors;  // url -> the cache's error
  mutable std::map<std::string, bool> unpacked;
  mutable std::vector<std::string> requests;  // "get url" / "getIfExists url", "(changing)" added

  quarry::util::Task<quarry::util::Either<std::exception_ptr, Path>> get(
      const quarry::util::Artifact& a) const override {
    using R = quarry::util::Either<std::exception_ptr, Path>;
    return quarry::util::Task<R>::delay([this, a] {
      requests.push_back("get " + a.url + (a.changing ? " (changing)" : ""));
      if (auto e = errors.find(a.url); e != errors.end()) return R::left(e->second);
      auto d = dirs.find(a.url);
      if (d == dirs.end())
        return R::left(std::make_exception_ptr(zarn::base::Exception("not found: " + a.url)));
      unpacked[a.url] = true;
      return R::right(d->second);
    });
  }
  quarry::util::Task<quarry::util::Either<std::exception_ptr, std::optional<Path>>> getIfExists(
      const quarry::util::Artifact& a) const override {
    using R = quarry::util::Either<std::exception_ptr, std::optional<Path>>;
    return quarry::util::Task<R>::delay([this, a] {
      requests.push_back("getIfExists " + a.url + (a.changing ? " (changing)" : ""));
      if (auto e = errors.find(a.url); e != errors.end()) return R::left(e->second);
      auto d = dirs.find(a.url);
      if (d == dirs.end() || !unpacked[a.url]) return R::right(std::optional<Path>());
      return R::right(std::optional<Path>(d->second));
    });
  }
  bool equals(const JdkArchives& o) const override { return this == &o; }
  std::string toString() const override { return "DirArchives"; }
};

}  // namespace jvm_test
