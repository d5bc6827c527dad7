#pragma once
// Who wants a module, and at which version. The dependency tree of a resolution is walked once
// and inverted: for every module, the constraint reconciled for it and the version kept, and
// the modules that depend on it with the constraint each asks for. A node's children are the
// dependees of its module, their children the dependees of those, up to the root dependencies;
// with cycles in the graph the tree repeats, so walkers stop at repeated nodes.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "resolver/core/Module.h"
#include "resolver/engine/DependencyTree.h"
#include "resolver/engine/Resolution.h"
#include "resolver/version/Version.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::graph {

class ReverseModuleTree {
 public:
  class Node;

  // (dependee module, wanted constraint, excluded, endorsed).
  using Dependee = std::tuple<core::ModulePtr, version::VersionConstraintPtr, bool, bool>;
  using ModuleMap = std::unordered_map<core::ModulePtr, std::vector<Dependee>,
                                       core::ValueHash<core::Module>, core::ValueEq<core::Module>>;
  using Versions = std::unordered_map<core::ModulePtr,
                                      std::pair<version::VersionConstraintPtr, version::Version>,
                                      core::ValueHash<core::Module>, core::ValueEq<core::Module>>;
  using RootConstraints =
      std::unordered_map<core::ModulePtr, std::vector<version::VersionConstraintPtr>,
                         core::ValueHash<core::Module>, core::ValueEq<core::Module>>;

  // The top nodes, one per root module that the resolution's dependency tree reaches; without
  // roots, the modules of the resolution's minimised dependencies.
  static std::vector<Node> apply(const core::ResolutionPtr& resolution,
                                 const std::optional<std::vector<core::ModulePtr>>& roots,
                                 bool withExclusions);
  static std::vector<Node> fromDependencyTree(const std::vector<core::ModulePtr>& roots,
                                              const std::vector<DependencyTree::Node>& trees,
                                              RootConstraints rootDependencies);
};

class ReverseModuleTree::Node {
 public:
  Node(core::ModulePtr module, version::VersionConstraintPtr reconciledVersionConstraint,
       version::Version retainedVersion0, core::ModulePtr dependsOnModule,
       version::VersionConstraintPtr dependsOnVersionConstraint,
       version::Version dependsOnRetainedVersion0, bool excludedDependsOn, bool endorsedDependsOn,
       std::shared_ptr<const ModuleMap> allDependees, std::shared_ptr<const Versions> versions,
       std::shared_ptr<const RootConstraints> rootDependencies);

  const core::ModulePtr& module() const noexcept { return module_; }
  const version::VersionConstraintPtr& reconciledVersionConstraint() const noexcept {
    return reconciled_;
  }
  const version::Version& retainedVersion0() const noexcept { return retained_; }
  const core::ModulePtr& dependsOnModule() const noexcept { return dependsOn_; }
  const version::VersionConstraintPtr& dependsOnVersionConstraint() const noexcept {
    return dependsOnConstraint_;
  }
  const version::Version& dependsOnRetainedVersion0() const noexcept { return dependsOnRetained_; }
  bool excludedDependsOn() const noexcept { return excluded_; }
  bool endorsedDependsOn() const noexcept { return endorsed_; }
  const std::shared_ptr<const ModuleMap>& allDependees() const noexcept { return allDependees_; }
  const std::shared_ptr<const Versions>& versions() const noexcept { return versions_; }
  const std::shared_ptr<const RootConstraints>& rootDependencies() const noexcept {
    return rootDependencies_;
  }

  // dependeesFromRoot, then actualDependees: the node's children in every rendering.
  std::vector<Node> dependees() const;
  // One leaf per constraint a root dependency asks for this module with.
  std::vector<Node> dependeesFromRoot() const;
  // One node per module that depends on this one and has a versions entry.
  std::vector<Node> actualDependees() const;

  bool operator==(const Node& o) const;
  std::size_t hashCode() const noexcept { return hash_; }
  // "Node(" the eleven fields joined by "," ")".
  std::string toString() const;

 private:
  core::ModulePtr module_;
  version::VersionConstraintPtr reconciled_;
  version::Version retained_;
  core::ModulePtr dependsOn_;
  version::VersionConstraintPtr dependsOnConstraint_;
  version::Version dependsOnRetained_;
  bool excluded_;
  bool endorsed_;
  std::shared_ptr<const ModuleMap> allDependees_;
  std::shared_ptr<const Versions> versions_;
  std::shared_ptr<const RootConstraints> rootDependencies_;
  std::size_t hash_;
};

}  // namespace quarry::graph
