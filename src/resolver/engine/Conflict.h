#pragma once
// Version conflicts: places where a module asks for another one with a constraint that the
// version kept for it does not meet, found on the first level of the reverse module trees and
// each rendered as a header (module, kept version, wanted constraint) over the tree of the
// modules that want it, up to the roots.
#include <string>
#include <vector>

#include "resolver/core/Module.h"
#include "resolver/engine/ReverseModuleTree.h"
#include "resolver/util/Print.h"
#include "resolver/version/Version.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::graph {

struct Conflict {
  core::ModulePtr module;
  version::Version version0;
  version::VersionConstraintPtr wantedVersionConstraint;
  bool wasExcluded = false;
  core::ModulePtr dependeeModule;
  version::VersionConstraintPtr dependeeVersionConstraint;

  bool operator==(const Conflict& o) const;
  std::size_t hashCode() const;
  // "Conflict(" the six fields joined by ", " ")".
  std::string toString() const;

  class Conflicted;

  // The dependees whose wish the kept version does not meet, for every module of the
  // resolution's minimised dependencies. With semVer, a plain preferred version is met by any
  // version that shares its first two items.
  static std::vector<Conflicted> conflicted(const core::ResolutionPtr& resolution,
                                            bool withExclusions, bool semVer);
  // Whether the kept version meets the wanted constraint, as the search judges it.
  static bool compatible(const version::VersionConstraint& wanted, const version::Version& kept,
                         bool semVer);
};

class Conflict::Conflicted {
 public:
  explicit Conflicted(ReverseModuleTree::Node tree) : tree_(std::move(tree)) {}
  const ReverseModuleTree::Node& tree() const noexcept { return tree_; }

  Conflict conflict() const;
  // The text block, coloured when the colour switch says so (read at every call).
  std::string repr() const;
  std::string repr(const util::Print::Colors& colors) const;

  bool operator==(const Conflicted& o) const { return tree_ == o.tree_; }
  std::string toString() const { return "Conflicted(" + tree_.toString() + ")"; }

 private:
  ReverseModuleTree::Node tree_;
};

}  // namespace quarry::graph
