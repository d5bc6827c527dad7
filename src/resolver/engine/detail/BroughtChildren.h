#pragma once
// What the children of one step's merged dependencies bring, for a later step to start from:
// the children list each merged dependency gave, by its address, and how many children of
// those lists have each version-cleared form. The lists keep their children, and with them
// the cleared forms, alive.
#include <memory>
#include <vector>

#include "resolver/core/Dependency.h"
#include "resolver/engine/detail/PointerSet.h"

namespace quarry::core::detail {

struct BroughtChildren {
  PointerIndex parents;
  // Null where the derivation failed.
  std::vector<std::shared_ptr<const std::vector<DependencyPtr>>> lists;
  PointerCounts counts;

  // The list the dependency at this address gave, when it was one of the merged ones.
  const std::shared_ptr<const std::vector<DependencyPtr>>* listOf(const Dependency* d) const {
    const std::uint32_t* i = parents.find(d);
    return i ? &lists[*i] : nullptr;
  }
};

}  // namespace quarry::core::detail
