/*
 * Resolves relocations within one module while the table is built, so that later questions are
 * plain scans of finished ends. targetOf decides which relocations qualify, and with copies the
 * base, adds the new ones and works out every end again. relocates and standsFor read the ends
 * alone, so a loop counts as no relocation.
 */
#include "resolver/engine/Relocations.h"

namespace quarry::core::rules {

using version::VersionConstraint;
using version::VersionConstraintPtr;

const VersionConstraintPtr* SameModuleRelocations::targetOf(const CacheKey& key,
                                                            const Project& project) {
  // The stub's own dependencies, if any, do not count: they are not followed.
  const DependencyPtr* to = project.relocation();
  if (!to) return nullptr;
  const Dependency& target = **to;
  if (!(*target.module() == *key.first)) return nullptr;
  const VersionConstraintPtr& c = target.versionConstraint();
  const std::string& text = c->asString();
  // A target equal to the key's own version would be a loop of length one.
  if (text.empty() || text.find('$') != std::string::npos || *c == *key.second) return nullptr;
  return &c;
}

std::shared_ptr<const SameModuleRelocations> SameModuleRelocations::with(
    const std::shared_ptr<const SameModuleRelocations>& base, std::vector<Relocation> added) {
  if (added.empty()) return base;
  // The base is copied rather than extended, since other holders may share it.
  auto out = std::make_shared<SameModuleRelocations>();
  if (base) out->relocations_ = base->relocations_;
  // The target of version c of module m, as its descriptor gives it.
  auto direct = [&out](const Module& m, const VersionConstraint& c) -> const VersionConstraintPtr* {
    for (const auto& [key, to] : out->relocations_)
      if (*key.first == m && *key.second == c) return &to;
    return nullptr;
  };
  const std::size_t before = out->relocations_.size();
  // direct also sees what this loop has pushed, so the first target wins within added too.
  for (auto& r : added)
    if (!direct(*r.first.first, *r.first.second)) out->relocations_.push_back(std::move(r));
  if (out->relocations_.size() == before) return base;
  // With 1 -> 2 and 2 -> debian, key 1 meets 1, then 2, and ends at debian. With 1 -> 2 and 2 -> 1
  // the walk returns to a met version, and neither key gets an end.
  for (const auto& [key, to] : out->relocations_) {
    std::vector<const VersionConstraint*> met{key.second.get()};
    const VersionConstraintPtr* at = &to;
    bool loops = false;
    for (;;) {
      for (const auto* m : met) loops = loops || *m == **at;
      if (loops) break;
      const VersionConstraintPtr* next = direct(*key.first, **at);
      if (!next) break;
      met.push_back(at->get());
      at = next;
    }
    if (!loops) out->ends_.push_back(End{key.first, key.second, *at});
  }
  return out;
}

bool SameModuleRelocations::relocates(const Module& module) const {
  for (const auto& e : ends_)
    if (*e.module == module) return true;
  return false;
}

const VersionConstraintPtr* SameModuleRelocations::standsFor(const Module& module,
                                                             const VersionConstraint& c) const {
  for (const auto& e : ends_)
    if (*e.module == module && *e.from == c) return &e.to;
  return nullptr;
}

}  // namespace quarry::core::rules
