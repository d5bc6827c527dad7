#pragma once
// Pinning the language's own modules, and full cross-version names, to one language version:
// factories of the dependency rewrites a resolution maps its children through.
#include <functional>
#include <string>

#include "resolver/core/Dependency.h"
#include "resolver/core/Module.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::core::rules {

// Gives the language's own modules of the organisation the version.
std::function<DependencyPtr(const DependencyPtr&)> overrideScalaModule(
    const version::VersionConstraintPtr& version, const Organization& organization);
// Renames a module whose name ends in a full cross-version suffix of another version of the
// same compatibility version so that it names this version.
std::function<DependencyPtr(const DependencyPtr&)> overrideFullSuffix(const std::string& version);

}  // namespace quarry::core::rules
