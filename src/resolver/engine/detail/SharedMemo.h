#pragma once
// Results the states of one resolution ask for again and again, kept once for all of them.
// Each is a pure function of its inputs, so a state gets from here exactly what it would
// compute itself: the reconciled constraint of a module for the same constraints, a
// dependency rewritten to a reconciled constraint, the property map of a cached descriptor.
// Lookups compare inputs by identity (dependencies, modules, constraints and descriptors are
// shared immutable objects), and every entry holds its inputs, so an address is never reused
// while its entry exists. The states of a resolution may be read by several threads, so the
// memo has a lock.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "resolver/core/Dependency.h"
#include "resolver/core/Module.h"
#include "resolver/core/Project.h"
#include "resolver/core/Repository.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::core::detail {

struct MergeRecord;

class SharedMemo {
 public:
  using ConstraintPtr = version::VersionConstraintPtr;

  // The borrowed constraints as a list of their own.
  static std::vector<ConstraintPtr> listOf(const std::vector<const ConstraintPtr*>& borrowed) {
    std::vector<ConstraintPtr> out;
    out.reserve(borrowed.size());
    for (const ConstraintPtr* c : borrowed) out.push_back(*c);
    return out;
  }

  // The reconciliation of these constraints for the module, when the module was last
  // reconciled from the very same constraints; else compute(inputs) gives it and it is kept.
  // The constraints are borrowed from their owners (pointers to the owners' handles), so that
  // a hit touches none of the constraints themselves; compute is handed them as a list.
  template <class Compute>
  std::optional<ConstraintPtr> reconciled(const ModulePtr& module,
                                          const std::vector<const ConstraintPtr*>& constraints,
                                          Compute&& compute) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      auto it = reconciled_.find(module.get());
      if (it != reconciled_.end() && sameInputs(it->second.inputs, constraints))
        return it->second.result;
    }
    std::vector<ConstraintPtr> inputs = listOf(constraints);
    std::optional<ConstraintPtr> r = compute(inputs);
    std::lock_guard<std::mutex> g(mutex_);
    reconciled_[module.get()] = Reconciled{module, std::move(inputs), r};
    return r;
  }

  // The dependency with the constraint, made once per pair.
  template <class Make>
  DependencyPtr rewritten(const DependencyPtr& d, const ConstraintPtr& c, Make&& make) {
    Key k{d.get(), c.get()};
    {
      std::lock_guard<std::mutex> g(mutex_);
      auto it = rewrites_.find(k);
      if (it != rewrites_.end()) return it->second.result;
    }
    DependencyPtr r = make();
    std::lock_guard<std::mutex> g(mutex_);
    rewrites_.emplace(k, Rewrite{d, c, r});
    return r;
  }

  // The property map of a descriptor, kept with the ancestors it was built from.
  template <class Make>
  std::shared_ptr<const std::map<std::string, std::string>> properties(
      const ProjectPtr& project, const std::vector<ProjectPtr>& parents, Make&& make) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      auto it = properties_.find(project.get());
      if (it != properties_.end() && it->second.parents == parents) return it->second.map;
    }
    auto m = std::make_shared<const std::map<std::string, std::string>>(make());
    std::lock_guard<std::mutex> g(mutex_);
    properties_[project.get()] = Properties{project, parents, m};
    return m;
  }

  // The record of the latest merge of a state's dependencies, which the next merge starts from.
  std::shared_ptr<const MergeRecord> latestMerge() {
    std::lock_guard<std::mutex> g(mutex_);
    return latestMerge_;
  }
  void setLatestMerge(std::shared_ptr<const MergeRecord> record) {
    std::lock_guard<std::mutex> g(mutex_);
    latestMerge_.swap(record);
  }

 private:
  static bool sameInputs(const std::vector<ConstraintPtr>& kept,
                         const std::vector<const ConstraintPtr*>& asked) noexcept {
    if (kept.size() != asked.size()) return false;
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (kept[i].get() != asked[i]->get()) return false;
    return true;
  }
  struct Reconciled {
    ModulePtr module;
    std::vector<ConstraintPtr> inputs;
    std::optional<ConstraintPtr> result;
  };
  struct Key {
    const Dependency* dependency;
    const version::VersionConstraint* constraint;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<const void*>{}(k.dependency) * 31 + std::hash<const void*>{}(k.constraint);
    }
  };
  struct Rewrite {
    DependencyPtr original;
    ConstraintPtr constraint;
    DependencyPtr result;
  };
  struct Properties {
    ProjectPtr project;
    std::vector<ProjectPtr> parents;
    std::shared_ptr<const std::map<std::string, std::string>> map;
  };

  std::mutex mutex_;
  std::unordered_map<const Module*, Reconciled> reconciled_;
  std::unordered_map<Key, Rewrite, KeyHash> rewrites_;
  std::unordered_map<const Project*, Properties> properties_;
  std::shared_ptr<const MergeRecord> latestMerge_;
};

}  // namespace quarry::core::detail
