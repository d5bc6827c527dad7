#pragma once
// The merge a fixed-point step makes of its roots and its dependencies' children: merge0 of
// them, taken over in part from the latest merge of the resolution when that one fits.
#include <memory>
#include <vector>

#include "resolver/engine/Relocations.h"
#include "resolver/engine/Resolution.h"
#include "resolver/engine/detail/SharedMemo.h"

namespace quarry::core::detail {

// The merge of the roots and the children lists, from the memo's latest merge when it fits;
// `relocations` (none when null) are the relocated versions of the state's project cache.
std::shared_ptr<const Resolution::NextDependencies> mergeStep(
    const std::vector<DependencyPtr>& roots, const std::vector<Children>& lists,
    const ModuleConstraints& forceVersions, const ReconciliationChooser& reconciliation,
    SharedMemo* memo,
    const std::shared_ptr<const rules::SameModuleRelocations>& relocations = nullptr);

}  // namespace quarry::core::detail
