#pragma once
// Versions of a module that their descriptors relocate to another version of the same module,
// such as the numbered stubs Debian keeps for the "debian" version of a library. A relocation
// says "use that instead": in the merge such a version stands for the version its relocations
// end at. Kept as a version of its own, a stub would win over its target whenever it orders
// higher, and the module would resolve to a descriptor without artifacts or dependencies.
#include <memory>
#include <utility>
#include <vector>

#include "resolver/engine/ResolutionTypes.h"

namespace quarry::core::rules {

class SameModuleRelocations {
 public:
  using Relocation = std::pair<CacheKey, version::VersionConstraintPtr>;

  // The version that the descriptor cached under `key` relocates the key's module to, when
  // it relocates it to another version of that module (its relocation is on that module, at
  // a version without property references), or null.
  static const version::VersionConstraintPtr* targetOf(const CacheKey& key, const Project& project);
  // `base` (null for none) with the relocations added: `base` itself when there are none, and
  // null when the table would be empty. A key given again keeps its first target.
  static std::shared_ptr<const SameModuleRelocations> with(
      const std::shared_ptr<const SameModuleRelocations>& base, std::vector<Relocation> added);

  // Whether some version of the module is relocated.
  bool relocates(const Module& module) const;
  // The version that version c of the module stands for: where its relocations end, or null
  // when c is no relocated version. Relocations that lead back to a version met on the way
  // stand for nothing: their versions stay as they are.
  const version::VersionConstraintPtr* standsFor(const Module& module,
                                                 const version::VersionConstraint& c) const;

 private:
  std::vector<Relocation> relocations_;  // as added
  struct End {
    ModulePtr module;
    version::VersionConstraintPtr from, to;
  };
  std::vector<End> ends_;  // of the relocations that end
};

}  // namespace quarry::core::rules
