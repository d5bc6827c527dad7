/*
 * Turns a resolution into a list of unmet wishes and lets each be read in two forms. The search
 * passes the first-level dependees of the reverse trees through compatible, and those that fail
 * are moved into Conflicted objects, which own their tree node. From that node comes either a flat
 * record to compare and hash, or a text block. The search and the text judge versions by different
 * functions: compatible decides what is listed, Print::compatibleVersions only picks yellow or
 * red.
 */
#include "resolver/engine/Conflict.h"

#include <algorithm>

#include "resolver/core/Records.h"
#include "resolver/engine/detail/TreeBudget.h"
#include "resolver/maven/ColoredOutput.h"
#include "resolver/util/Tree.h"
#include "resolver/version/CompatibleVersions.h"

namespace quarry::graph {

namespace Print = util::Print;
using version::Version;
using version::VersionConstraint;

bool Conflict::compatible(const VersionConstraint& wanted, const Version& kept, bool semVer) {
  if (wanted.asString() == kept.repr()) return true;
  // An interval that bounds anything decides alone; the preferred version counts only when the
  // interval is unbounded.
  if (!(wanted.interval() == version::VersionInterval::unbounded()))
    return wanted.interval().contains(kept);
  const auto& preferred = wanted.preferred();
  // With neither bounds nor a preferred version, only the equal text tested above could have
  // matched.
  if (!preferred) return false;
  if (!semVer) return *preferred == kept;
  const auto& a = preferred->items();
  const auto& b = kept.items();
  // The first two items of each (all of them when there are fewer), as sequences.
  std::size_t n = std::min<std::size_t>(2, a.size());
  // The compared lengths must agree, which also keeps the loop inside b: items 1 against 1, 2 fail
  // here, while 1, 2, 3 against 1, 2, 9 go on and match.
  if (std::min<std::size_t>(2, b.size()) != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

std::vector<Conflict::Conflicted> Conflict::conflicted(const core::ResolutionPtr& resolution,
                                                       bool withExclusions, bool semVer) {
  std::vector<Conflicted> out;
  for (const auto& top : ReverseModuleTree::apply(resolution, std::nullopt, withExclusions)) {
    for (auto& n : top.dependees()) {
      // Excluded dependees are skipped even when withExclusions is set, so that flag changes the
      // trees walked but lists no excluded wish.
      if (n.dependsOnVersionConstraint()->asString().empty() || n.excludedDependsOn()) continue;
      if (compatible(*n.dependsOnVersionConstraint(), n.dependsOnRetainedVersion0(), semVer))
        continue;
      out.emplace_back(std::move(n));
    }
  }
  return out;
}

// Compares what the pointers refer to, so none of the four may be null.
bool Conflict::operator==(const Conflict& o) const {
  return *module == *o.module && version0 == o.version0 &&
         *wantedVersionConstraint == *o.wantedVersionConstraint && wasExcluded == o.wasExcluded &&
         *dependeeModule == *o.dependeeModule &&
         *dependeeVersionConstraint == *o.dependeeVersionConstraint;
}

// Hashes the same six fields as operator==, through the pointers too, so that equal conflicts get
// equal hashes.
std::size_t Conflict::hashCode() const {
  using core::RecordHash;
  return RecordHash("Conflict")
      .add(RecordHash::fold(module->hashCode()))
      .add(RecordHash::fold(version0.hash()))
      .add(RecordHash::fold(wantedVersionConstraint->hash()))
      .add(RecordHash::of(wasExcluded))
      .add(RecordHash::fold(dependeeModule->hashCode()))
      .add(RecordHash::fold(dependeeVersionConstraint->hash()))
      .result();
}

std::string Conflict::toString() const {
  return "Conflict(" + module->repr() + ", " + version0.toString() + ", " +
         wantedVersionConstraint->toString() + ", " + (wasExcluded ? "true" : "false") + ", " +
         dependeeModule->repr() + ", " + dependeeVersionConstraint->toString() + ")";
}

// The node is the dependee: what it depends on fills the first fields, its own module and
// reconciled constraint the last two.
Conflict Conflict::Conflicted::conflict() const {
  return Conflict{tree_.dependsOnModule(),
                  tree_.dependsOnRetainedVersion0(),
                  tree_.dependsOnVersionConstraint(),
                  tree_.excludedDependsOn(),
                  tree_.module(),
                  tree_.reconciledVersionConstraint()};
}

std::string Conflict::Conflicted::repr() const {
  return repr(core::compatibility::coloredOutput() ? Print::Colors::colored()
                                                   : Print::Colors::plain());
}

std::string Conflict::Conflicted::repr(const Print::Colors& colors) const {
  const auto& n = tree_;
  const std::string& marker =
      Print::compatibleVersions(*n.dependsOnVersionConstraint(), n.dependsOnRetainedVersion0())
          ? colors.yellow
          : colors.red;
  // Both callbacks below share this one budget, so cut() is asked only after the rendering has
  // run.
  detail::TreeBudget budget;
  auto line = [&](const ReverseModuleTree::Node& m) {
    budget.line();
    std::string self = m.module()->repr() + ":" + m.retainedVersion0().repr();
    if (m.excludedDependsOn()) return colors.yellow + "(excluded by)" + colors.reset + " " + self;
    // Only a differing text earns a "wants" note, so a range that the kept version meets is still
    // shown.
    if (m.dependsOnVersionConstraint()->asString() == m.dependsOnRetainedVersion0().repr())
      return self;
    const std::string& colour =
        Print::compatibleVersions(*m.dependsOnVersionConstraint(), m.dependsOnRetainedVersion0())
            ? colors.yellow
            : colors.red;
    return self + " " + colour + "wants " + m.dependsOnModule()->repr() + ":" +
           m.dependsOnVersionConstraint()->asString() + colors.reset;
  };
  // The dependee itself is the single root, and its own dependees are looked up through the budget
  // as the tree grows.
  util::Tree<ReverseModuleTree::Node> tree({n}, [&](const ReverseModuleTree::Node& m) {
    return budget.children<ReverseModuleTree::Node>([&] { return m.dependees(); });
  });
  std::string text = tree.customRender(true, "", std::nullopt, line);
  if (budget.cut()) text += std::string("\n") + detail::TreeBudget::kMore;
  return "\n" + n.dependsOnModule()->repr() + ":" + marker + n.dependsOnRetainedVersion0().repr() +
         colors.reset + " (" + n.dependsOnVersionConstraint()->asString() + " wanted)\n" + text;
}

}  // namespace quarry::graph
