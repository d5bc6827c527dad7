#pragma once
// What the front end's tests build their requests from.
#include <string>

#include "resolver/api/Package.h"

namespace apitest {

inline quarry::core::DependencyPtr dep(const std::string& org, const std::string& name,
                                       const std::string& version) {
  using namespace quarry;
  return core::Dependency::apply(core::Module::apply(Organization(org), ModuleName(name), {}),
                                 VersionConstraint::lazy(version));
}

}  // namespace apitest
