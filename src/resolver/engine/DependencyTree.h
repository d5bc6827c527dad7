#pragma once
// A resolution read as a forest: one node per root dependency, and below each node the
// dependencies the resolution derives for its module, computed when asked for. A node knows the
// dependency it stands for once relocations are followed, the constraint the resolution
// reconciled for its module and the version it kept; its children can also show what the
// parent's exclusions removed and what came in through its global overrides. A graph with
// cycles gives an infinite tree: walkers stop at nodes they have seen.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "resolver/core/Dependency.h"
#include "resolver/engine/Resolution.h"
#include "resolver/version/Version.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::graph {

class DependencyTree {
 public:
  class Node;
  // One node per root dependency of the resolution, in order.
  static std::vector<Node> apply(const core::ResolutionPtr& resolution, bool withExclusions);

  // A relocation walk follows at most this many relocations; a chain that comes back to a
  // dependency it has met stops there.
  static constexpr std::size_t kMaxRelocations = 1000;
};

class DependencyTree::Node {
 public:
  Node(core::DependencyPtr initialDependency, bool excluded, bool endorsed,
       core::ResolutionPtr resolution, bool withExclusions);

  const core::DependencyPtr& initialDependency() const noexcept { return initialDependency_; }
  bool excluded() const noexcept { return excluded_; }
  bool endorsed() const noexcept { return endorsed_; }
  const core::ResolutionPtr& resolution() const noexcept { return resolution_; }
  bool withExclusions() const noexcept { return withExclusions_; }

  // The dependency once relocations are followed (only on a finished resolution without
  // conflicts and errors); computed once per node. Throws "Cannot find ... in reconciled
  // versions" or "Cannot find ...:... in project cache" on an inconsistent resolution.
  const core::DependencyPtr& dependency() const;
  const version::VersionConstraintPtr& reconciledVersionConstraint() const;
  // The version kept for the module; the empty version when there is none.
  version::Version retainedVersion0() const;
  // The regular children, sorted by organisation, name and constraint; then the endorsed
  // ones; then, with exclusions, the excluded ones. New nodes at every call.
  std::vector<Node> children() const;

  bool operator==(const Node& o) const;
  std::size_t hashCode() const noexcept { return hash_; }
  // "Node(" the five fields joined by "," ")".
  std::string toString() const;

 private:
  // Whether the nodes of a resolution follow relocations; the children of a node inherit what
  // their parent found, so the resolution is asked once per tree.
  enum class Relocates : std::uint8_t { Unknown, No, Yes };
  struct Lazy {
    std::mutex mutex;
    core::DependencyPtr dependency;
    bool relocates = false;  // set with dependency
  };
  Node(core::DependencyPtr initialDependency, bool excluded, bool endorsed,
       const core::ResolutionPtr& resolution, bool withExclusions, Relocates relocates);
  // Once dependency() has succeeded on a node that is not excluded.
  Relocates relocatesKnown() const;

  core::DependencyPtr initialDependency_;
  bool excluded_;
  bool endorsed_;
  bool withExclusions_;
  Relocates relocates_;
  core::ResolutionPtr resolution_;
  std::size_t hash_;
  // The dependency once relocations are followed; none when that is the initial dependency
  // by construction (an excluded node, or a resolution that relocates nothing).
  std::shared_ptr<Lazy> lazy_;
};

}  // namespace quarry::graph

template <>
struct std::hash<quarry::graph::DependencyTree::Node> {
  std::size_t operator()(const quarry::graph::DependencyTree::Node& n) const noexcept {
    return n.hashCode();
  }
};
