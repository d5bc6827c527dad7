/*
 * Turns a forward dependency tree into a list of top nodes whose children are the modules asking
 * for them. One breadth-first walk fills two tables, dependees by module and versions by module,
 * and a third holds the constraints the root dependencies ask for. The tables are then frozen
 * behind shared pointers to const, and the nodes of one build share them. Nothing below the top
 * nodes is built up front: a node derives its children from the tables when asked, and each child
 * carries the tables on, except for root leaves, which get empty ones.
 */
#include "resolver/engine/ReverseModuleTree.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "resolver/core/Records.h"

namespace quarry::graph {

using core::ModulePtr;
using version::VersionConstraintPtr;

namespace {

// The address test is a shortcut for shared objects. Otherwise both sides are dereferenced, so
// neither may be null unless both are.
bool sameConstraint(const VersionConstraintPtr& a, const VersionConstraintPtr& b) {
  return a == b || *a == *b;
}
bool sameModule(const ModulePtr& a, const ModulePtr& b) { return a == b || *a == *b; }

bool sameDependee(const ReverseModuleTree::Dependee& a, const ReverseModuleTree::Dependee& b) {
  return sameModule(std::get<0>(a), std::get<0>(b)) &&
         sameConstraint(std::get<1>(a), std::get<1>(b)) && std::get<2>(a) == std::get<2>(b) &&
         std::get<3>(a) == std::get<3>(b);
}

struct DependeeHash {
  std::size_t operator()(const ReverseModuleTree::Dependee& d) const {
    // Hashes the pointed-to values rather than the addresses, to agree with sameDependee. The two
    // flags add 0 to 3, a different amount for each combination: excluded alone adds 2, endorsed
    // alone 1, both 3.
    return ((std::get<0>(d)->hashCode() * 31 + std::get<1>(d)->hash()) * 31 +
            (std::get<2>(d) ? 2 : 0) + (std::get<3>(d) ? 1 : 0));
  }
};
struct DependeeEq {
  bool operator()(const ReverseModuleTree::Dependee& a,
                  const ReverseModuleTree::Dependee& b) const {
    return sameDependee(a, b);
  }
};

// Order of dependee modules: organisation, then name, then name with attributes.
bool byDependeeModule(const ReverseModuleTree::Dependee& a, const ReverseModuleTree::Dependee& b) {
  // Constraints and flags are not looked at, so two entries of one module compare as equivalent
  // and their order is left to the sort.
  const auto& x = *std::get<0>(a);
  const auto& y = *std::get<0>(b);
  if (auto c = x.organization() <=> y.organization(); c != 0) return c < 0;
  if (auto c = x.name() <=> y.name(); c != 0) return c < 0;
  return core::compareUtf16(x.nameWithAttributes(), y.nameWithAttributes()) < 0;
}

// One shared empty table serves the root leaves, so comparing two of them ends at the address test
// in sameMap.
const std::shared_ptr<const ReverseModuleTree::ModuleMap>& emptyDependees() {
  static const auto m = std::make_shared<const ReverseModuleTree::ModuleMap>();
  return m;
}
const std::shared_ptr<const ReverseModuleTree::RootConstraints>& emptyRoots() {
  static const auto m = std::make_shared<const ReverseModuleTree::RootConstraints>();
  return m;
}

// Iteration order does not matter. Keys are unique, so equal sizes plus every key of a being found
// in b leave no room for an extra key in b.
template <class Map, class SameValue>
bool sameMap(const std::shared_ptr<const Map>& a, const std::shared_ptr<const Map>& b,
             SameValue same) {
  if (a == b) return true;
  if (a->size() != b->size()) return false;
  for (const auto& [k, v] : *a) {
    auto it = b->find(k);
    if (it == b->end() || !same(v, it->second)) return false;
  }
  return true;
}

// Position counts here: the same entries in another order make a different list.
template <class T, class Same>
bool sameList(const std::vector<T>& a, const std::vector<T>& b, Same same) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

std::string show(const VersionConstraintPtr& c) { return c->toString(); }

}  // namespace

std::vector<ReverseModuleTree::Node> ReverseModuleTree::apply(
    const core::ResolutionPtr& resolution, const std::optional<std::vector<ModulePtr>>& roots,
    bool withExclusions) {
  auto trees = DependencyTree::apply(resolution, withExclusions);
  std::vector<ModulePtr> rootModules;
  if (roots) {
    rootModules = *roots;
  } else {
    for (const auto& d : resolution->minimizedDependencies(true, false, true, true))
      rootModules.push_back(d->module());
  }
  // Filled from every root dependency, whichever roots were requested, since a module met further
  // up the reverse tree may also be a root dependency.
  RootConstraints rootConstraints;
  for (const auto& d : resolution->rootDependencies()) {
    auto& list = rootConstraints[d->module()];
    // Repeats are dropped by value and the first-met order is kept: 1.0, 1.2, 1.0 for one module
    // gives 1.0, 1.2, hence two leaves later.
    bool known = std::any_of(list.begin(), list.end(), [&](const VersionConstraintPtr& c) {
      return sameConstraint(c, d->versionConstraint());
    });
    if (!known) list.push_back(d->versionConstraint());
  }
  return fromDependencyTree(rootModules, trees, std::move(rootConstraints));
}

std::vector<ReverseModuleTree::Node> ReverseModuleTree::fromDependencyTree(
    const std::vector<ModulePtr>& roots, const std::vector<DependencyTree::Node>& trees,
    RootConstraints rootDependencies) {
  // The list keeps the order in which dependees were met, which the set cannot do; the set only
  // decides whether an entry is new.
  struct DependeeSet {
    std::vector<Dependee> list;
    std::unordered_set<Dependee, DependeeHash, DependeeEq> seen;
  };
  std::unordered_map<ModulePtr, DependeeSet, core::ValueHash<core::Module>,
                     core::ValueEq<core::Module>>
      dependees;
  auto versions = std::make_shared<Versions>();
  // A node already queued is not queued again: expanding it twice would add nothing.
  std::unordered_set<DependencyTree::Node> queued(trees.begin(), trees.end());
  std::deque<DependencyTree::Node> queue(trees.begin(), trees.end());
  while (!queue.empty()) {
    DependencyTree::Node n = std::move(queue.front());
    queue.pop_front();
    // This is a reference into what n holds, so n must stay alive until the end of the iteration.
    // If several nodes share a module, the last one walked sets its versions entry.
    const ModulePtr& module = n.dependency()->module();
    (*versions)[module] = {n.reconciledVersionConstraint(), n.retainedVersion0()};
    std::vector<DependencyTree::Node> children = n.children();
    for (const auto& ch : children)
      if (queued.insert(ch).second) queue.push_back(ch);
    // Runs over every child, including those not queued again. If A and B both lead to an equal
    // node C, C is expanded once, yet both A and B must be recorded as its dependees.
    for (const auto& ch : children) {
      const auto& d = ch.dependency();
      Dependee entry{module, d->versionConstraint(), ch.excluded(), ch.endorsed()};
      DependeeSet& set = dependees[d->module()];
      // The set takes a copy, so the entry can still be moved into the list afterwards.
      if (set.seen.insert(entry).second) set.list.push_back(std::move(entry));
    }
  }
  auto all = std::make_shared<ModuleMap>();
  for (auto& [module, set] : dependees) {
    // The sort is stable so that several entries of one dependee, say with different constraints,
    // stay in the order the walk met them. It has to happen before the table becomes const and
    // shared.
    std::stable_sort(set.list.begin(), set.list.end(), byDependeeModule);
    all->emplace(module, std::move(set.list));
  }
  std::shared_ptr<const ModuleMap> allDependees = std::move(all);
  std::shared_ptr<const Versions> sharedVersions = std::move(versions);
  auto sharedRoots = std::make_shared<const RootConstraints>(std::move(rootDependencies));
  std::vector<Node> out;
  for (const auto& m : roots) {
    auto it = sharedVersions->find(m);
    // A requested root that the walk never met has no version to show and yields no node.
    if (it == sharedVersions->end()) continue;
    const auto& [c, v] = it->second;
    // A top node has nothing below it that it was reached from, so it stands as its own depends-on
    // module, with its own constraint and version and both flags false.
    out.emplace_back(m, c, v, m, c, v, false, false, allDependees, sharedVersions, sharedRoots);
  }
  return out;
}

// The hash is computed once, from the members, because the parameters have been moved from by
// then. Both modules and both constraints are dereferenced here and must not be null.
ReverseModuleTree::Node::Node(ModulePtr module, VersionConstraintPtr reconciledVersionConstraint,
                              version::Version retainedVersion0, ModulePtr dependsOnModule,
                              VersionConstraintPtr dependsOnVersionConstraint,
                              version::Version dependsOnRetainedVersion0, bool excludedDependsOn,
                              bool endorsedDependsOn, std::shared_ptr<const ModuleMap> allDependees,
                              std::shared_ptr<const Versions> versions,
                              std::shared_ptr<const RootConstraints> rootDependencies)
    : module_(std::move(module)),
      reconciled_(std::move(reconciledVersionConstraint)),
      retained_(std::move(retainedVersion0)),
      dependsOn_(std::move(dependsOnModule)),
      dependsOnConstraint_(std::move(dependsOnVersionConstraint)),
      dependsOnRetained_(std::move(dependsOnRetainedVersion0)),
      excluded_(excludedDependsOn),
      endorsed_(endorsedDependsOn),
      allDependees_(std::move(allDependees)),
      versions_(std::move(versions)),
      rootDependencies_(std::move(rootDependencies)) {
  using core::RecordHash;
  // The shared tables take no part: equal nodes of one build share them.
  hash_ = RecordHash("Node")
              .add(RecordHash::fold(module_->hashCode()))
              .add(RecordHash::fold(reconciled_->hash()))
              .add(RecordHash::fold(retained_.hash()))
              .add(RecordHash::fold(dependsOn_->hashCode()))
              .add(RecordHash::fold(dependsOnConstraint_->hash()))
              .add(RecordHash::fold(dependsOnRetained_.hash()))
              .add(RecordHash::of(excluded_))
              .add(RecordHash::of(endorsed_))
              .result();
}

// Builds fresh nodes on each call and keeps none, so a walker that needs the children twice should
// hold on to the result.
std::vector<ReverseModuleTree::Node> ReverseModuleTree::Node::dependees() const {
  std::vector<Node> out = dependeesFromRoot();
  std::vector<Node> actual = actualDependees();
  out.insert(out.end(), std::make_move_iterator(actual.begin()),
             std::make_move_iterator(actual.end()));
  return out;
}

std::vector<ReverseModuleTree::Node> ReverseModuleTree::Node::dependeesFromRoot() const {
  std::vector<Node> out;
  auto constraints = rootDependencies_->find(module_);
  auto version = versions_->find(module_);
  if (constraints == rootDependencies_->end() || version == versions_->end()) return out;
  // The leaf repeats this module, with the wanted constraint k in place of the reconciled one. Its
  // dependee and root tables are empty so that its own dependees() returns nothing; with the full
  // tables it would list itself again without end.
  for (const auto& k : constraints->second)
    out.emplace_back(module_, k, version->second.second, module_, k, retained_, false, false,
                     emptyDependees(), versions_, emptyRoots());
  return out;
}

std::vector<ReverseModuleTree::Node> ReverseModuleTree::Node::actualDependees() const {
  std::vector<Node> out;
  auto entries = allDependees_->find(module_);
  if (entries == allDependees_->end()) return out;
  // The roles shift by one level. If this node is C, kept at 1.2, and B asks for C at 1.0, the
  // child has module B with B's own versions entry, and depends on C with constraint 1.0 and kept
  // version 1.2.
  for (const auto& [d, wanted, excluded, endorsed] : entries->second) {
    auto version = versions_->find(d);
    // fromDependencyTree gives every dependee it records a versions entry, so this skip matters
    // only for nodes constructed with other tables.
    if (version == versions_->end()) continue;
    const auto& [c, v] = version->second;
    out.emplace_back(d, c, v, module_, wanted, retained_, excluded, endorsed, allDependees_,
                     versions_, rootDependencies_);
  }
  return out;
}

bool ReverseModuleTree::Node::operator==(const Node& o) const {
  auto sameVersions = [](const std::pair<VersionConstraintPtr, version::Version>& a,
                         const std::pair<VersionConstraintPtr, version::Version>& b) {
    return sameConstraint(a.first, b.first) && a.second == b.second;
  };
  auto sameDependees = [](const std::vector<Dependee>& a, const std::vector<Dependee>& b) {
    return sameList(a, b, sameDependee);
  };
  auto sameConstraints = [](const std::vector<VersionConstraintPtr>& a,
                            const std::vector<VersionConstraintPtr>& b) {
    return sameList(a, b, sameConstraint);
  };
  // Cheap tests come first: the stored hash rejects most unequal nodes, and the tables are
  // compared last. Nodes of one build usually share those, so sameMap returns at once; across
  // builds they are compared by content.
  return hash_ == o.hash_ && excluded_ == o.excluded_ && endorsed_ == o.endorsed_ &&
         sameModule(module_, o.module_) && sameModule(dependsOn_, o.dependsOn_) &&
         sameConstraint(reconciled_, o.reconciled_) &&
         sameConstraint(dependsOnConstraint_, o.dependsOnConstraint_) && retained_ == o.retained_ &&
         dependsOnRetained_ == o.dependsOnRetained_ &&
         sameMap(allDependees_, o.allDependees_, sameDependees) &&
         sameMap(versions_, o.versions_, sameVersions) &&
         sameMap(rootDependencies_, o.rootDependencies_, sameConstraints);
}

// Writes out the three tables in full for each node. Their entries follow the hash maps' iteration
// order, which is not sorted, so equal nodes from separate builds may print differently.
std::string ReverseModuleTree::Node::toString() const {
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  std::string deps = "Map(";
  bool first = true;
  for (const auto& [m, list] : *allDependees_) {
    if (!first) deps += ", ";
    first = false;
    deps += m->repr() + " -> List(";
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& [d, c, x, e] = list[i];
      deps += (i ? ", (" : "(") + d->repr() + "," + show(c) + "," + flag(x) + "," + flag(e) + ")";
    }
    deps += ")";
  }
  deps += ")";
  std::string vers = "Map(";
  // The flag is shared by the three loops and must be reset before each, or the next map would
  // open with a comma.
  first = true;
  for (const auto& [m, cv] : *versions_) {
    if (!first) vers += ", ";
    first = false;
    vers += m->repr() + " -> (" + show(cv.first) + "," + cv.second.toString() + ")";
  }
  vers += ")";
  std::string roots = "Map(";
  first = true;
  for (const auto& [m, list] : *rootDependencies_) {
    if (!first) roots += ", ";
    first = false;
    roots += m->repr() + " -> List(";
    for (std::size_t i = 0; i < list.size(); ++i) roots += (i ? ", " : "") + show(list[i]);
    roots += ")";
  }
  roots += ")";
  return "Node(" + module_->repr() + "," + show(reconciled_) + "," + retained_.toString() + "," +
         dependsOn_->repr() + "," + show(dependsOnConstraint_) + "," +
         dependsOnRetained_.toString() + "," + flag(excluded_) + "," + flag(endorsed_) + "," +
         deps + "," + vers + "," + roots + ")";
}

}  // namespace quarry::graph
