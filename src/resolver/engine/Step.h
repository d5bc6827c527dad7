#pragma once
// What the fixed-point step records of its own; the step itself is a member of the state
// (Resolution.h).
#include <string>
#include <vector>

namespace quarry::core::rules {

// The text recorded for the modules of a run of steps that comes back to a state it has been
// in, whose versions are pinned; `kept` is the module and version kept.
std::string cycleMessage(const std::vector<std::string>& modules, const std::string& kept);

}  // namespace quarry::core::rules
