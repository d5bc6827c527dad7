#pragma once
// What the children of one step's merged dependencies bring, for a later step to start from:
// the children list each merged dependency gave, by its address, and how many children of
// those lists have each version-cleared form. The lists keep their children, and with them
// the cleared forms, alive. Most steps change few of the lists, so the counts are a table
// shared with earlier steps, immutable, and this step's changes to it; once the changes grow
// large they are folded into a table of the step's own.
#include <memory>
#include <vector>

#include "resolver/core/Dependency.h"
#include "resolver/engine/detail/PointerSet.h"

namespace quarry::core::detail {

struct BroughtChildren {
  PointerIndex parents;
  // Null where the derivation failed.
  std::vector<std::shared_ptr<const std::vector<DependencyPtr>>> lists;
  std::shared_ptr<const PointerCounts> counts;
  PointerCounts changes;  // wrapping below zero where a count went down

  // Whether some child of the lists has this cleared form. The sum of a count and its change,
  // wrapping, is the number of children of these lists with the form at that address, never
  // below zero; and it is zero at an address whose form is gone (its children left, and took
  // their counts with them), also when another form has taken the address since.
  [[gnu::always_inline]] bool brings(const void* form) const {
    return counts->count(form) + changes.count(form) != 0;
  }

  // The list the dependency at this address gave, when it was one of the merged ones.
  const std::shared_ptr<const std::vector<DependencyPtr>>* listOf(const Dependency* d) const {
    const std::uint32_t* i = parents.find(d);
    return i ? &lists[*i] : nullptr;
  }
};

}  // namespace quarry::core::detail
