/*
 * Computes a descriptor's derived values, picks the variant a selector designates, and compares,
 * hashes and prints descriptors. Derived values are filled through once flags, either directly in
 * cache_ or in the block behind rare(), so later calls return the stored result. Variant selection
 * filters by the selector, may retry with another category, then ranks the matches, and reports
 * failure as a returned error value. Equality, hashing and printing cover the same fields and
 * leave the cached values out, so a field added to the descriptor has to be added to all three.
 */
#include "resolver/core/Project.h"

#include "lib/base/TextForms.h"
#include "resolver/core/Orders.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::core {

using Matcher = VariantSelector::VariantMatcher;
using zarn::base::show;

namespace {

constexpr std::string_view kCategory = "org.gradle.category";

// Order matters: the same entries in another order are unequal. Equal pointers settle a pair
// without a deep comparison; otherwise both must be non-null with equal values, so null matches
// only null.
bool sameDeps(const Project::VariantDependencies& a, const Project::VariantDependencies& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].first == b[i].first)) return false;
    if (a[i].second != b[i].second && !(a[i].second && b[i].second && *a[i].second == *b[i].second))
      return false;
  }
  return true;
}

// Two null modules are equal; a null and a non-null one are not.
bool sameModule(const ModulePtr& a, const ModulePtr& b) { return a == b || (a && b && *a == *b); }

// Matching variants in visiting order, with their (count, score).
std::vector<std::pair<Variant::Attributes, std::pair<int, int>>> retained(
    const std::map<Variant::Attributes, Project::AttributeMap>& variants,
    const VariantSelector::AttributesBased& s) {
  std::vector<std::pair<Variant::Attributes, std::pair<int, int>>> out;
  for (const auto& [name, attrs] : variants) {
    // A variant that does not match is left out, so an empty result means that nothing matched.
    if (auto m = s.matches(attrs)) out.emplace_back(name, *m);
  }
  return out;
}

}  // namespace

const version::VersionConstraintPtr& Project::parentConstraint() const {
  cache_.parentOnce.call([this] {
    // The parent is dereferenced unchecked, so callers must first make sure there is one.
    cache_.parentConstraint = version::VersionConstraint::lazy(f_.parent0->second.repr());
  });
  return cache_.parentConstraint;
}

// Called while a copy is being built from another descriptor. If the source has not made its
// constraint yet, nothing is taken and the copy makes its own on request.
void Project::takeParentConstraint(const Project& from) {
  // Read only once made: it is never changed afterwards.
  if (!f_.parent0 || !from.f_.parent0 || !from.cache_.parentOnce.done()) return;
  // The constraint is built from this text alone, so the text decides whether it can be reused; a
  // different parent module does not matter.
  if (f_.parent0->second.repr() != from.f_.parent0->second.repr()) return;
  // Filling it through this object's own flag makes a later parentConstraint() return it instead
  // of building another.
  cache_.parentOnce.call([&] { cache_.parentConstraint = from.cache_.parentConstraint; });
}

// The returned reference lasts until this descriptor is assigned to or destroyed, since assignment
// rebuilds the cache.
const std::map<Configuration, std::set<Configuration>>& Project::allConfigurations() const {
  Rare& r = rare();
  r.configsOnce.call([&] { r.configs = Orders::allConfigurations0(f_.configurations); });
  return r.configs;
}

const std::map<Variant::Attributes, Configuration>& Project::depMgmtEquivalentConfigurations()
    const {
  Rare& r = rare();
  r.equivalentOnce.call([&] {
    // Each variant's attributes are turned into a selector, which is then asked for its equivalent
    // configuration.
    for (const auto& [name, attrs] : f_.variants) {
      VariantSelector::AttributesBased s;
      for (const auto& [k, v] : attrs) {
        auto [n, m] = Matcher::fromString(k, v);
        s.matchers.insert_or_assign(std::move(n), std::move(m));
      }
      auto cat = s.matchers.find(kCategory);
      // A platform variant is looked up as if it were a library, so it gets the configuration that
      // a library variant with the same other attributes would get.
      if (cat != s.matchers.end() && cat->second == Matcher::Equals("platform"))
        cat->second = Matcher::Equals("library");
      // Variants without an equivalent configuration are absent from the map, so callers must
      // handle a missing key.
      if (auto c = s.equivalentConfiguration()) r.equivalent.emplace(name, *c);
    }
  });
  return r.equivalent;
}

util::Either<Project::VariantErrorPtr, Variant::Attributes> Project::variantFor(
    const VariantSelector::AttributesBased& selector) const {
  using Result = util::Either<VariantErrorPtr, Variant::Attributes>;
  auto r = retained(f_.variants, selector);
  // s2 is the selector last tried; both errors below report it, so after a retry they show the
  // platform category instead of the requested one.
  VariantSelector::AttributesBased s2 = selector;
  if (r.empty()) {
    // Taken for a bill of materials when it has variants and manages versions, by its own section
    // or by overrides, but declares no dependencies.
    bool bom = f_.dependencies0.empty() &&
               (!f_.dependencyManagement0.empty() || f_.overrides.nonEmpty()) &&
               !f_.variants.empty();
    auto cat = selector.matchers.find(kCategory);
    // The retry is made only when the request was exactly for a library; any other category, or
    // none, goes straight to the error.
    if (bom && cat != selector.matchers.end() && cat->second == Matcher::Equals("library")) {
      s2 = selector.addAttributes({{std::string(kCategory), Matcher::Equals("platform")}});
      r = retained(f_.variants, s2);
    }
  }
  // The variants map is ordered by name already.
  if (r.empty()) {
    std::vector<error::VariantError::Candidate> all(f_.variants.begin(), f_.variants.end());
    return Result::left(std::make_shared<const error::VariantError::NoVariantFound>(
        f_.module, actualVersion0(), s2, std::move(all)));
  }
  std::pair<int, int> best = r.front().second;
  // Pairs compare by count first and by score only on equal counts: (3, 1) beats (2, 9), but loses
  // to (3, 4).
  for (const auto& [n, p] : r) best = std::max(best, p);
  std::vector<Variant::Attributes> tied;
  for (const auto& [n, p] : r)
    if (p == best) tied.push_back(n);
  // Two variants sharing the best pair are not separated by name or order; the choice is reported
  // as ambiguous.
  if (tied.size() == 1) return Result::right(tied.front());
  std::vector<error::VariantError::Candidate> listed;
  for (const auto& e : f_.variants) {
    // Walks the full map again to recover the attributes, listing only the tied variants and not
    // the lower-ranked matches.
    if (std::find(tied.begin(), tied.end(), e.first) != tied.end()) listed.push_back(e);
  }
  return Result::left(std::make_shared<const error::VariantError::FoundTooManyVariants>(
      f_.module, actualVersion0(), s2, std::move(listed)));
}

// Gives nothing for an unknown variant, for an attribute other than exactly "true", and for a
// variant that does not have exactly one dependency.
std::optional<DependencyPtr> Project::isRelocatedVariant(const Variant::Attributes& variant) const {
  auto it = f_.variants.find(variant);
  if (it == f_.variants.end()) return std::nullopt;
  auto rel = it->second.find("$relocated");
  if (rel == it->second.end() || rel->second != "true") return std::nullopt;
  std::optional<DependencyPtr> found;
  for (const auto& [v, d] : f_.dependencies0) {
    if (!(v == variant)) continue;
    if (found) return std::nullopt;  // a second one: not a relocation
    found = d;
  }
  return found;
}

bool Project::operator==(const Project& o) const {
  if (this == &o) return true;
  const Common& a = f_;
  const Common& b = o.f_;
  auto sameParent = [](const auto& x, const auto& y) {
    if (x.has_value() != y.has_value()) return false;
    // When both are absent this is true without reading either; otherwise modules compare by value
    // and versions by their own equality.
    return !x || (sameModule(x->first, y->first) && x->second == y->second);
  };
  auto samePubs = [](const auto& x, const auto& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!(x[i].first == y[i].first) ||
          !(x[i].second == y[i].second || *x[i].second == *y[i].second))
        return false;
    }
    return true;
  };
  // Evaluation stops at the first difference, so a differing module or version avoids walking the
  // lists. Copies that share one descriptive block pass that test by pointer alone.
  return sameModule(a.module, b.module) && a.version0 == b.version0 &&
         sameDeps(a.dependencies0, b.dependencies0) && a.configurations == b.configurations &&
         sameParent(a.parent0, b.parent0) &&
         sameDeps(a.dependencyManagement0, b.dependencyManagement0) &&
         a.properties == b.properties && a.profiles == b.profiles &&
         (descriptive_ == o.descriptive_ || descriptive() == o.descriptive()) &&
         a.packagingOpt == b.packagingOpt && a.relocated == b.relocated &&
         a.actualVersionOpt0 == b.actualVersionOpt0 &&
         samePubs(a.publications0.get(), b.publications0.get()) && a.overrides == b.overrides &&
         a.variants == b.variants && a.variantPublications == b.variantPublications;
}

// Computed on the first request and kept. Every field that equality compares is mixed in, in a
// fixed order.
std::size_t Project::hashCode() const {
  Rare& r = rare();
  r.hashOnce.call([&] {
    std::hash<std::string> hs;
    const Common& f = f_;
    const Descriptive& d = descriptive();
    std::size_t h = 17;
    // Each step depends on the steps before it, so order counts: from 17, mixing 2 gives 17 * 31 +
    // 2 = 529. Unsigned overflow simply wraps.
    auto mix = [&](std::size_t x) { h = h * 31 + x; };
    mix(f.module ? f.module->hashCode() : 0);
    mix(f.version0.hash());
    for (const auto& [v, d] : f.dependencies0) mix(v.hashCode() * 7 + (d ? d->hashCode() : 0));
    // Keys and list entries are mixed flat, without lengths, so a configuration A extending B
    // hashes like A and B each extending nothing. Equality tells them apart.
    for (const auto& [c, l] : f.configurations) {
      mix(c.hashCode());
      for (const auto& e : l) mix(e.hashCode());
    }
    if (f.parent0)
      mix((f.parent0->first ? f.parent0->first->hashCode() : 0) * 7 + f.parent0->second.hash());
    for (const auto& [v, d] : f.dependencyManagement0)
      mix(v.hashCode() * 7 + (d ? d->hashCode() : 0));
    for (const auto& [k, v] : f.properties) mix(hs(k) * 7 + hs(v));
    for (const auto& p : f.profiles) mix(p.hashCode());
    // An absent optional still mixes a constant, so each field keeps its step in the sequence.
    mix(d.versions ? d.versions->hash() : 1);
    mix(d.snapshotVersioning ? d.snapshotVersioning->hashCode() : 2);
    mix(f.packagingOpt ? f.packagingOpt->hashCode() : 3);
    mix(f.relocated ? 1231 : 1237);
    mix(f.actualVersionOpt0 ? f.actualVersionOpt0->hash() : 4);
    for (const auto& [c, p] : f.publications0) mix(c.hashCode() * 7 + (p ? p->hashCode() : 0));
    mix(d.info.hashCode());
    mix(f.overrides.hashCode());
    for (const auto& [n, attrs] : f.variants) {
      mix(n.hashCode());
      for (const auto& [k, v] : attrs) mix(hs(k) * 7 + hs(v));
    }
    for (const auto& [n, pubs] : f.variantPublications) {
      mix(n.hashCode());
      for (const auto& p : pubs) mix(p.hashCode());
    }
    r.hash = h;
  });
  return r.hash;
}

// Built anew on every call, unlike the hash. Shared fields are unwrapped with get() so that show
// receives the plain list or map.
std::string Project::toString() const {
  const Common& f = f_;
  const Descriptive& d = descriptive();
  return "Project(" + show(f.module) + ", " + f.version0.toString() + ", " +
         show(f.dependencies0.get()) + ", " + show(f.configurations.get()) + ", " +
         show(f.parent0) + ", " + show(f.dependencyManagement0) + ", " + show(f.properties.get()) +
         ", " + show(f.profiles.get()) + ", " + show(d.versions) + ", " +
         show(d.snapshotVersioning) + ", " + show(f.packagingOpt) + ", " + show(f.relocated) +
         ", " + show(f.actualVersionOpt0) + ", " + show(f.publications0.get()) + ", " +
         d.info.toString() + ", " + f.overrides.toString() + ", " + show(f.variants.get()) + ", " +
         show(f.variantPublications.get()) + ")";
}

}  // namespace quarry::core
