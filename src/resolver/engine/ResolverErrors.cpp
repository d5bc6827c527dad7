/*
 * Builds the message texts of the resolution and fetch errors and puts the error objects together.
 * Helpers in the unnamed namespace produce the text and the cause, and the constructors call them
 * in the base initializer, before their arguments are moved into the members. A conflict message
 * takes the longest path: the conflicting modules are collected and sorted, ReverseModuleTree
 * finds what depends on them, and block() renders one tree for each root it returns.
 * ResolutionError::from flattens several errors into one.
 */
#include "resolver/engine/ResolverErrors.h"

#include <algorithm>
#include <set>

#include "resolver/engine/ReverseModuleTree.h"
#include "resolver/engine/detail/TreeBudget.h"
#include "resolver/maven/ColoredOutput.h"
#include "resolver/util/Tree.h"
#include "resolver/version/CompatibleVersions.h"

namespace quarry::error {

using core::ResolutionPtr;
namespace Print = util::Print;
using version::VersionConstraintPtr;

namespace {

// Lines of a repository's error are indented by two spaces, including those after a line feed
// inside it: {"a\nb", "c"} becomes "  a\n  b\n  c" below the heading. Without repository errors
// the text is just the heading and its line feed.
std::string cantDownloadMessage(const core::Module& module, const version::VersionConstraint& c,
                                const std::vector<std::string>& perRepository) {
  std::string out = "Error downloading " + module.repr() + ":" + c.asString() + "\n";
  for (std::size_t i = 0; i < perRepository.size(); ++i) {
    if (i) out += "\n";
    out += "  ";
    for (char ch : perRepository[i]) {
      out += ch;
      if (ch == '\n') out += "  ";
    }
  }
  return out;
}

// One message per line, head first and without a final line feed; head must not be null.
std::string severalMessage(const SimplePtr& head, const std::vector<SimplePtr>& tail) {
  std::string out = head->message();
  for (const auto& e : tail) out += "\n" + e->message();
  return out;
}

std::string fetchMessage(const std::vector<FetchError::DownloadingArtifacts::Failure>& errors) {
  std::string out = "Error fetching artifacts:\n";
  // User info in the URL is masked, since this text can end up in logs and on consoles.
  for (const auto& [artifact, error] : errors)
    out += util::maskUserInfo(artifact.url) + ": " + error->message() + "\n";
  return out;
}

// Gives the first failure as an exception_ptr, or null for an empty list. Throwing through raise()
// and catching lets the pointer hold the object raise() throws, where std::make_exception_ptr on
// the base reference would copy just the static type.
std::exception_ptr firstCause(
    const std::vector<FetchError::DownloadingArtifacts::Failure>& errors) {
  if (errors.empty()) return nullptr;
  try {
    errors.front().second->raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Same technique for a violation. UnsatisfiedRule::raise() is [[noreturn]], so the last return is
// not reached.
std::exception_ptr violationCause(const ViolationPtr& violation) {
  try {
    violation->raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Organization first, then name; the form with attributes decides only between modules equal in
// both. Must stay a strict ordering, as std::sort requires.
bool byModuleOrder(const core::ModulePtr& a, const core::ModulePtr& b) {
  if (auto c = a->organization() <=> b->organization(); c != 0) return c < 0;
  if (auto c = a->name() <=> b->name(); c != 0) return c < 0;
  return core::compareUtf16(a->nameWithAttributes(), b->nameWithAttributes()) < 0;
}

// The version a wanted constraint sorts by: its preferred version, else its lower bound, else
// the empty version.
const version::Version& sortVersion(const version::VersionConstraint& c) {
  // Static because a reference to it is returned.
  static const version::Version empty("");
  if (c.preferred()) return *c.preferred();
  if (c.interval().from) return *c.interval().from;
  return empty;
}

// The text for one conflicting module: a heading with the distinct constraints wanted, then the
// tree of its dependees, then an empty line.
std::string block(const graph::ReverseModuleTree::Node& root,
                  const ResolutionError::ModuleVersionRenderer& render,
                  const Print::Colors& colors) {
  using Node = graph::ReverseModuleTree::Node;
  std::vector<Node> dependees = root.dependees();
  std::vector<VersionConstraintPtr> wanted;
  for (const auto& n : dependees) {
    const auto& c = n.dependsOnVersionConstraint();
    bool known = std::any_of(wanted.begin(), wanted.end(),
                             [&](const VersionConstraintPtr& w) { return *w == *c; });
    if (!known) wanted.push_back(c);
  }
  // Constraints with a preferred version come first, then those without, each group by
  // sortVersion: 1.2, [1.1,2.0) and 1.0 give "1.0 or 1.2 or [1.1,2.0)". Being stable, the sort
  // keeps the order of first appearance for ties.
  std::stable_sort(wanted.begin(), wanted.end(),
                   [](const VersionConstraintPtr& a, const VersionConstraintPtr& b) {
                     bool na = !a->preferred(), nb = !b->preferred();
                     if (na != nb) return !na;
                     return sortVersion(*a).compare(sortVersion(*b)) < 0;
                   });
  std::string versions;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (i) versions += " or ";
    versions += wanted[i]->asString();
  }
  // One budget spans the whole tree of this module. Both lambdas below hold it by reference, so it
  // must outlive the rendering.
  graph::detail::TreeBudget budget;
  auto line = [&](const Node& n) {
    budget.line();
    const std::string& wants = n.dependsOnVersionConstraint()->asString();
    const std::string endorsed = n.endorsedDependsOn() ? " (endorsed dependency)" : "";
    // A direct dependee of the conflicting module: the heading already names that module, so just
    // the wanted constraint follows.
    if (*n.dependsOnModule() == *root.module()) {
      // A module listed as its own dependee with an empty retained version has no version to show;
      // its reconciled constraint stands in, and the line is yellow without a compatibility check.
      bool self = n.retainedVersion0().repr().empty() && *n.module() == *n.dependsOnModule();
      std::string v =
          self ? n.reconciledVersionConstraint()->asString() : n.retainedVersion0().repr();
      bool ok = self || Print::compatibleVersions(*n.dependsOnVersionConstraint(),
                                                  n.dependsOnRetainedVersion0());
      return render(*n.module(), v) + " " + (ok ? colors.yellow : colors.red) + "wants " + wants +
             endorsed + colors.reset;
    }
    // Further from the conflict, a dependency that got exactly what it asked for needs no remark.
    // Wanting 1.0 with 1.0 retained prints just the dependee; with 1.1 retained, "wants
    // org:name:1.0" is added, yellow if compatible and red if not.
    if (wants == n.dependsOnRetainedVersion0().repr())
      return render(*n.module(), n.retainedVersion0().repr());
    bool ok =
        Print::compatibleVersions(*n.dependsOnVersionConstraint(), n.dependsOnRetainedVersion0());
    return render(*n.module(), n.retainedVersion0().repr()) + " " +
           (ok ? colors.yellow : colors.red) + "wants " + render(*n.dependsOnModule(), wants) +
           endorsed + colors.reset;
  };
  // Moves dependees away, so wanted has to be complete by now. Endorsed dependees are dropped
  // below the first level, which is why the endorsed suffix can appear on first-level entries
  // only.
  util::Tree<Node> tree(std::move(dependees), [&](const Node& n) {
    return budget.children<Node>([&] {
      std::vector<Node> out;
      for (auto& d : n.dependees())
        if (!d.endorsedDependsOn()) out.push_back(std::move(d));
      return out;
    });
  });
  // The empty separator line after every entry ends the text with a line feed.
  std::string text = tree.customRender(false, "  ", std::string(), line);
  if (budget.cut()) text += std::string("  ") + graph::detail::TreeBudget::kMore + "\n";
  return render(*root.module(), versions) + " wanted by\n\n" + text + "\n";
}

}  // namespace

const ResolutionError::ModuleVersionRenderer& ResolutionError::defaultRenderer() {
  static const ModuleVersionRenderer r = [](const core::Module& m, const std::string& v) {
    return m.repr() + ":" + v;
  };
  return r;
}

std::string ResolutionError::conflictingDependenciesErrorMessage(
    const ResolutionPtr& resolution, const ModuleVersionRenderer& renderer,
    const Print::Colors& colors) {
  std::vector<core::ModulePtr> modules;
  for (const auto& d : resolution->conflicts()) {
    // Modules are compared by value, so several conflicts on one module give it one place in the
    // list.
    bool known = std::any_of(modules.begin(), modules.end(),
                             [&](const core::ModulePtr& m) { return *m == *d->module(); });
    if (!known) modules.push_back(d->module());
  }
  // Sorted so that the order in which conflicts() yields its dependencies does not show in the
  // list handed to the tree.
  std::sort(modules.begin(), modules.end(), byModuleOrder);
  std::string out = "Conflicting dependencies:\n";
  auto roots = graph::ReverseModuleTree::apply(resolution, modules, false);
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i) out += "\n";
    out += block(roots[i], renderer, colors);
  }
  return out;
}

// A Several is replaced by its parts, so the result never nests: Several(a; b, c) with d gives
// Several(a; b, c, d).
ResolutionError::Ptr ResolutionError::from(const Ptr& first, const std::vector<Ptr>& more) {
  std::vector<SimplePtr> simple;
  auto collect = [&](const Ptr& e) {
    if (auto several = std::dynamic_pointer_cast<const Several>(e)) {
      simple.push_back(several->head());
      simple.insert(simple.end(), several->tail().begin(), several->tail().end());
    } else {
      // Relies on an error that is not a Several being a Simple; a new direct subclass of
      // ResolutionError would enter the list as null.
      simple.push_back(std::dynamic_pointer_cast<const Simple>(e));
    }
  };
  collect(first);
  for (const auto& e : more) collect(e);
  if (simple.size() == 1) return simple.front();
  // Copied out before the erase, which destroys the first element.
  SimplePtr head = simple.front();
  simple.erase(simple.begin());
  return std::make_shared<const Several>(std::move(head), std::move(simple));
}

ResolutionError::CantDownloadModule::CantDownloadModule(
    ResolutionPtr resolution, core::ModulePtr module, VersionConstraintPtr versionConstraint,
    std::vector<std::string> perRepositoryErrors)
    : Simple(cantDownloadMessage(*module, *versionConstraint, perRepositoryErrors),
             std::move(resolution)),
      module_(std::move(module)),
      constraint_(std::move(versionConstraint)),
      perRepository_(std::move(perRepositoryErrors)) {}

// The resolution is copied, not moved, into the base: the message argument reads it too, and the
// order in which arguments are evaluated is not fixed.
ResolutionError::ConflictingDependencies::ConflictingDependencies(
    ResolutionPtr resolution, core::DependencyHashSet dependencies, ModuleVersionRenderer renderer)
    : Simple(conflictingDependenciesErrorMessage(resolution, renderer,
                                                 core::compatibility::coloredOutput()
                                                     ? Print::Colors::colored()
                                                     : Print::Colors::plain()),
             resolution),
      dependencies_(std::move(dependencies)),
      renderer_(std::move(renderer)) {}

// The resolution of the head stands for the whole list; those of the tail are not consulted.
ResolutionError::Several::Several(SimplePtr head, std::vector<SimplePtr> tail)
    : ResolutionError(severalMessage(head, tail), head->resolution()),
      head_(std::move(head)),
      tail_(std::move(tail)) {}

namespace conflict {

UnsatisfiedRule::UnsatisfiedRule(RulePtr rule, std::string detail)
    : Exception("Unsatisfied rule " + rule->toString() + ": " + detail),
      rule_(std::move(rule)),
      detail_(std::move(detail)) {}

// Rule and violation are passed as copies because the message and the cause, in the same argument
// list, still read them.
StrictRule::StrictRule(ResolutionPtr resolution, RulePtr rule, ViolationPtr violation)
    : UnsatisfiableRule("Rule " + rule->toString() + " not satisfied: " + violation->toString(),
                        std::move(resolution), rule, violation, violationCause(violation)) {}

}  // namespace conflict

// Message and cause are taken from the list before it moves into errors_, since the base is
// initialized before the members.
FetchError::DownloadingArtifacts::DownloadingArtifacts(std::vector<Failure> errors)
    : FetchError(fetchMessage(errors), firstCause(errors)), errors_(std::move(errors)) {}

}  // namespace quarry::error
