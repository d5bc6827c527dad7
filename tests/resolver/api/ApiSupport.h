#pragma once
// What the front end's tests build their requests from.
#include <string>

#include "resolver/core/Dependency.h"
#include "resolver/version/VersionConstraint.h"

namespace apitest {

inline quarry::core::DependencyPtr dep(const std::string& org, const std::string& name,
                                       const std::string& version) {
  using namespace quarry;
  return core::Dependency::apply(
      core::Module::apply(core::Organization(org), core::ModuleName(name), {}),
      version::VersionConstraint::lazy(version));
}

}  // namespace apitest
