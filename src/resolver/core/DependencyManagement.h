#pragma once
// The key and the managed values of dependency-management entries. Header-only for the same
// reason as the exclusions: the dependency record uses them.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/TextForms.h"
#include "resolver/core/Coordinates.h"
#include "resolver/core/MinimizedExclusions.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::core {

struct DependencyManagement {
  struct Key {
    Organization organization;
    ModuleName name;
    Type type;
    Classifier classifier;

    bool operator==(const Key&) const = default;
    auto operator<=>(const Key&) const = default;
    std::size_t hashCode() const noexcept {
      std::size_t h = 17 + std::hash<std::string>{}("Key");
      for (std::size_t x : {organization.hashCode(), name.hashCode(), type.hashCode(), classifier.hashCode()})
        h = 37 * h + x;
      return 37 * h;
    }
    std::string toString() const {
      return "Key(" + organization.toString() + ", " + name.toString() + ", " + type.toString() + ", " +
             classifier.toString() + ")";
    }
  };

  struct Values {
    Configuration config;
    version::VersionConstraintPtr versionConstraint = version::VersionConstraint::empty();
    MinimizedExclusions minimizedExclusions = MinimizedExclusions::none();
    bool optional = false;
    bool global = false;

    // Nothing managed: no configuration, an empty constraint text, no exclusions, not optional.
    bool isEmpty() const noexcept {
      return config.value().empty() && versionConstraint->asString().empty() && minimizedExclusions.isEmpty() &&
             !optional;
    }
    // The receiver completed from `other`: first wins, later completes.
    Values orElse(const Values& other) const {
      Configuration c = config.value().empty() ? other.config : config;
      version::VersionConstraintPtr v = versionConstraint->asString().empty() ? other.versionConstraint : versionConstraint;
      MinimizedExclusions x = other.minimizedExclusions.join(minimizedExclusions);
      bool o = optional || other.optional;
      if (c == config && *v == *versionConstraint && x == minimizedExclusions && o == optional) return *this;
      return Values{std::move(c), std::move(v), std::move(x), o, false};
    }

    bool operator==(const Values& o) const {
      return config == o.config && *versionConstraint == *o.versionConstraint &&
             minimizedExclusions == o.minimizedExclusions && optional == o.optional && global == o.global;
    }
    std::size_t hashCode() const {
      std::size_t h = 17 + std::hash<std::string>{}("Values");
      for (std::size_t x : {config.hashCode(), versionConstraint->hash(), minimizedExclusions.hashCode(),
                            std::size_t(optional ? 1231 : 1237), std::size_t(global ? 1231 : 1237)})
        h = 37 * h + x;
      return 37 * h;
    }
    std::string toString() const {
      return "Values(" + config.toString() + ", " + versionConstraint->toString() + ", " + minimizedExclusions.toString() +
             ", " + (optional ? "true" : "false") + (global ? ", true" : "") + ")";
    }
  };

  using Table = std::map<Key, Values>;

  // Merges tables in order; a key keeps its first values, completed by later ones when asked.
  static Table addAll(const Table& table, const std::vector<const Table*>& tables, bool completeEntries) {
    bool allEmpty = true;
    for (const Table* t : tables) allEmpty = allEmpty && t->empty();
    if (allEmpty) return table;
    Table m;
    for (const Table* t : tables) {
      for (const auto& [key, values] : *t) {
        auto it = m.find(key);
        const Values* earlier = nullptr;
        if (it != m.end()) {
          earlier = &it->second;
        } else if (auto jt = table.find(key); jt != table.end()) {
          earlier = &jt->second;
        }
        if (!earlier) {
          m.insert_or_assign(key, values);
        } else if (completeEntries) {
          Values merged = earlier->orElse(values);
          if (!(merged == *earlier)) m.insert_or_assign(key, std::move(merged));
        }
      }
    }
    if (m.empty()) return table;
    return m;
  }
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::DependencyManagement::Key> {
  std::size_t operator()(const quarry::core::DependencyManagement::Key& k) const noexcept { return k.hashCode(); }
};
