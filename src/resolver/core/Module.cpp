/*
 * Builds module values and the texts, flags and hashes derived from them. Module::apply checks the
 * organization and name, constructs a record and hands it to the shared cache, whose result the
 * caller gets. trim goes back through apply, so a cleaned-up module is validated and cached like
 * any other. hashOf and holdsProperties serve the constructor, which stores their results with the
 * record.
 */
#include "resolver/core/Module.h"

#include <algorithm>
#include <vector>

#include "lib/base/Text.h"
#include "resolver/core/Validation.h"
#include "resolver/util/Cache.h"

namespace quarry::core {

namespace {

auto& moduleCache() {
  static const auto table = util::Cache::createCache<Module>();
  return *table;
}

std::string trimControl(const std::string& s) { return std::string(zarn::base::trimControl(s)); }

bool hasDollar(const std::string& s) { return s.find('$') != std::string::npos; }

}  // namespace

ModulePtr Module::apply(Organization organization, ModuleName name, AttributeMap attributes) {
  Validation::assertValid(organization.value(), "organization");
  Validation::assertValid(name.value(), "module name");
  auto record = std::make_shared<const Module>(Private{}, std::move(organization), std::move(name),
                                               std::move(attributes));
  return util::Cache::cacheMethod(moduleCache(), std::move(record));
}

std::string Module::attributesStr() const {
  // The map iterates in std::string order, while the text must follow compareUtf16, so pointers to
  // the entries are sorted, which copies no strings.
  std::vector<const std::pair<const std::string, std::string>*> entries;
  for (const auto& e : attributes_) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](auto* a, auto* b) { return compareUtf16(a->first, b->first) < 0; });
  std::string out;
  for (const auto* e : entries) {
    // Every entry adds at least "=", so out is empty only before the first one, even when a key
    // and value are both empty.
    if (!out.empty()) out += ";";
    out += e->first + "=" + e->second;
  }
  return out;
}

std::string Module::nameWithAttributes() const {
  if (attributes_.empty()) return name_.value();
  return name_.value() + ";" + attributesStr();
}

ModulePtr Module::trim() const {
  return apply(Organization(trimControl(organization_.value())),
               ModuleName(trimControl(name_.value())), attributes_);
}

// Runs in the constructor's initializer list, as hashOf does, before the parts are moved into
// their fields. hash_ and props_ must therefore stay declared ahead of those fields.
bool Module::holdsProperties(const Organization& organization, const ModuleName& name,
                             const AttributeMap& attributes) {
  bool r = hasDollar(organization.value()) || hasDollar(name.value());
  for (const auto& [k, v] : attributes) r = r || hasDollar(k) || hasDollar(v);
  return r;
}

bool Module::operator==(const Module& o) const {
  if (this == &o) return true;
  return organization_ == o.organization_ && name_ == o.name_ && attributes_ == o.attributes_;
}

std::size_t Module::hashOf(const Organization& organization, const ModuleName& name,
                           const AttributeMap& attributes) {
  std::hash<std::string> hs;
  std::size_t a = 0;
  // The multiplier makes key and value count differently: a plain xor would give 0 for any
  // attribute whose key equals its value. With no attributes the sum stays 0.
  for (const auto& [k, v] : attributes) a += hs(k) ^ (hs(v) * 0x9e3779b97f4a7c15ULL);
  return (organization.hashCode() * 31 + name.hashCode()) * 31 + a;
}

}  // namespace quarry::core
