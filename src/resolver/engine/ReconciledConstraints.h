#pragma once
// The constraint each module a merge reconciled without conflict was merged to: the third
// result of a merge and the reconciled versions of a state.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "resolver/engine/ResolutionTypes.h"

namespace quarry::core {

// The entries come in the order of the merge's groups. Most merges are never asked for the
// map: it is built on first need, sized for the groups and filled in order like a map filled
// during the merge, so that it iterates alike. Reading it from several threads at once is safe.
class ReconciledConstraints {
 public:
  using Entry = std::pair<ModulePtr, version::VersionConstraintPtr>;
  using const_iterator = ModuleConstraints::const_iterator;

  ReconciledConstraints() = default;
  ReconciledConstraints(const ReconciledConstraints& o)
      : entries_(o.entries_), groups_(o.groups_) {}
  ReconciledConstraints(ReconciledConstraints&& o) noexcept
      : entries_(std::move(o.entries_)), groups_(o.groups_) {}
  ReconciledConstraints& operator=(ReconciledConstraints o) noexcept {
    entries_ = std::move(o.entries_);
    groups_ = o.groups_;
    map_.reset();
    built_.store(false, std::memory_order_relaxed);
    return *this;
  }

  // Room for a merge of this many groups.
  void reserve(std::size_t groups) {
    groups_ = groups;
    entries_.reserve(groups);
  }
  // The entry of the next group; its place in entries().
  std::size_t add(ModulePtr module, version::VersionConstraintPtr constraint) {
    entries_.emplace_back(std::move(module), std::move(constraint));
    return entries_.size() - 1;
  }
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  const ModuleConstraints& map() const;

  const_iterator begin() const { return map().begin(); }
  const_iterator end() const { return map().end(); }
  const_iterator find(const ModulePtr& m) const { return map().find(m); }
  std::size_t count(const ModulePtr& m) const { return map().count(m); }
  const version::VersionConstraintPtr& at(const ModulePtr& m) const { return map().at(m); }
  // Groups have distinct modules, so there is one entry per module.
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
  std::optional<std::size_t> groups_;
  mutable std::mutex lock_;
  mutable std::atomic<bool> built_{false};
  mutable std::optional<ModuleConstraints> map_;
};

}  // namespace quarry::core
