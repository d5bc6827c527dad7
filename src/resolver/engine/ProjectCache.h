#pragma once
// What the preparation of a fetched descriptor for the project cache asks of its entries; the
// cache additions themselves are members of the state (Resolution.h).
#include "resolver/core/Dependency.h"
#include "resolver/core/Variant.h"

namespace quarry::core::rules {

// Whether a (variant, dependency) entry of a descriptor imports dependency management.
bool isImport(const Variant& variant, const Dependency& dependency);

}  // namespace quarry::core::rules
