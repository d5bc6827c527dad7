#pragma once
// Merging the wanted versions of each module into one: the rule a state's version conflicts
// come from. A pure function of its arguments.
#include <cstddef>
#include <vector>

#include "resolver/engine/ReconciledConstraints.h"
#include "resolver/engine/ResolutionTypes.h"

namespace quarry::core::rules {

struct MergeResult {
  std::vector<DependencyPtr> conflicting;
  std::vector<DependencyPtr> merged;
  ReconciledConstraints retained;
};
MergeResult merge0(const std::vector<DependencyPtr>& dependencies,
                   const ModuleConstraints& forceVersions,
                   const ReconciliationChooser& reconciliation, bool preserveOrder);
// merge0 of the ranges one after the other.
struct DependencyRange {
  const DependencyPtr* data;
  std::size_t size;
};
MergeResult mergeRanges(const std::vector<DependencyRange>& ranges,
                        const ModuleConstraints& forceVersions,
                        const ReconciliationChooser& reconciliation,
                        detail::SharedMemo* memo = nullptr);

}  // namespace quarry::core::rules
