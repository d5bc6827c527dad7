#pragma once
// The values a resolution state and its rules hand each other: the key a descriptor is cached
// under, the children a derivation gives, the function-valued settings, property lists and the
// per-module version maps. Nothing here computes; the state (Resolution.h) and each rule's
// header build on these.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "resolver/core/Dependency.h"
#include "resolver/core/Module.h"
#include "resolver/core/Project.h"
#include "resolver/core/Repository.h"
#include "resolver/core/Variant.h"
#include "resolver/core/VariantError.h"
#include "resolver/util/Either.h"
#include "resolver/version/Version.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::core {

namespace detail {
// What the states of one resolution compute once for all of them (detail/SharedMemo.h); a
// rule handed one takes from it what it would compute again.
class SharedMemo;
}  // namespace detail

// (module, version constraint): the key under which a descriptor was asked for and is cached.
using CacheKey = std::pair<ModulePtr, version::VersionConstraintPtr>;
struct CacheKeyHash {
  std::size_t operator()(const CacheKey& k) const {
    return k.first->hashCode() * 31 + k.second->hash();
  }
};
struct CacheKeyEq {
  bool operator()(const CacheKey& a, const CacheKey& b) const {
    return (a.first == b.first || *a.first == *b.first) &&
           (a.second == b.second || *a.second == *b.second);
  }
};
using CacheKeySet = std::unordered_set<CacheKey, CacheKeyHash, CacheKeyEq>;
// "(" the module's text form "," the constraint's text form ")".
std::string showKey(const CacheKey& key);

// The cached descriptor of a key, or none.
using ProjectLookup = std::function<ProjectPtr(const CacheKey&)>;

using Children = std::shared_ptr<const std::vector<DependencyPtr>>;
// Why the children of a dependency cannot be derived: a variant error, or a descriptor whose
// substituted coordinates the data model refuses.
using DerivationError = std::shared_ptr<const error::DependencyError>;
using DerivedChildren = util::Either<DerivationError, Children>;

// The function-valued settings; a setting is equal only to itself.
using DependencyFilter = std::shared_ptr<const std::function<bool(const DependencyPtr&)>>;
using ReconciliationChooser =
    std::shared_ptr<const std::function<version::ConstraintReconciliation(const Module&)>>;
using DependencyMapper = std::shared_ptr<const std::function<DependencyPtr(const DependencyPtr&)>>;

using PropertyList = std::vector<std::pair<std::string, std::string>>;
using PropertyMap = std::map<std::string, std::string>;
using ModuleConstraints = std::unordered_map<ModulePtr, version::VersionConstraintPtr,
                                             ValueHash<Module>, ValueEq<Module>>;
using ModuleVersions =
    std::unordered_map<ModulePtr, version::Version, ValueHash<Module>, ValueEq<Module>>;

using VariantDependencies = Project::VariantDependencies;
using VariantFilter = std::function<bool(const Variant&)>;
using VariantErrorPtr = std::shared_ptr<const error::VariantError>;

}  // namespace quarry::core
