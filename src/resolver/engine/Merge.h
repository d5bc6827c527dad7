#pragma once
// Merging the wanted versions of each module into one: the rule a state's version conflicts
// come from. A pure function of its arguments.
#include <cstddef>
#include <vector>

#include "resolver/engine/ReconciledConstraints.h"
#include "resolver/engine/ResolutionTypes.h"

namespace quarry::core::rules {

class SameModuleRelocations;

struct MergeResult {
  std::vector<DependencyPtr> conflicting;
  std::vector<DependencyPtr> merged;
  ReconciledConstraints retained;
};
// A version that `relocations` (none when null) relocates to another version of its module
// stands for that version.
MergeResult merge0(const std::vector<DependencyPtr>& dependencies,
                   const ModuleConstraints& forceVersions,
                   const ReconciliationChooser& reconciliation, bool preserveOrder,
                   const SameModuleRelocations* relocations = nullptr);
// merge0 of the ranges one after the other.
struct DependencyRange {
  const DependencyPtr* data;
  std::size_t size;
};
MergeResult mergeRanges(const std::vector<DependencyRange>& ranges,
                        const ModuleConstraints& forceVersions,
                        const ReconciliationChooser& reconciliation,
                        detail::SharedMemo* memo = nullptr,
                        const SameModuleRelocations* relocations = nullptr);

}  // namespace quarry::core::rules
