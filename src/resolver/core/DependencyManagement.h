#pragma once
// The key and the managed values of dependency-management entries, and the tables built from
// them. One rule runs through every merge: the first entry of a key wins and later entries
// only complete it. Header-only for the most part because the dependency record holds them.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/TextForms.h"
#include "resolver/core/Coordinates.h"
#include "resolver/core/MinimizedExclusions.h"
#include "resolver/core/Module.h"
#include "resolver/core/Records.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::core {

class Dependency;

struct DependencyManagement {
  // The fields are set once, when the key is built: its hash is computed then.
  struct Key {
    Organization organization;
    ModuleName name;
    Type type;
    Classifier classifier;

    Key() : hash_(computeHash()) {}
    Key(const Organization& o, const ModuleName& n, const Type& t, const Classifier& c)
        : organization(o), name(n), type(t), classifier(c), hash_(computeHash()) {}
    Key(Organization&& o, ModuleName&& n, Type&& t, Classifier&& c)
        : organization(std::move(o)),
          name(std::move(n)),
          type(std::move(t)),
          classifier(std::move(c)),
          hash_(computeHash()) {}

    // The key with its four texts rewritten by f.
    template <class F>
    Key map(F&& f) const {
      std::string o(f(organization.value())), n(f(name.value())), t(f(type.value())),
          c(f(classifier.value()));
      if (o == organization.value() && n == name.value() && t == type.value() &&
          c == classifier.value())
        return *this;
      return Key{Organization(std::move(o)), ModuleName(std::move(n)), Type(std::move(t)),
                 Classifier(std::move(c))};
    }
    // The module of the key, without attributes; fails as Module::apply does.
    ModulePtr fakeModule() const { return Module::apply(organization, name); }

    bool operator==(const Key& o) const {
      return hash_ == o.hash_ && name == o.name && organization == o.organization &&
             type == o.type && classifier == o.classifier;
    }
    std::strong_ordering operator<=>(const Key& o) const {
      if (auto c = organization <=> o.organization; c != 0) return c;
      if (auto c = name <=> o.name; c != 0) return c;
      if (auto c = type <=> o.type; c != 0) return c;
      return classifier <=> o.classifier;
    }
    std::size_t hashCode() const noexcept { return hash_; }
    std::string toString() const {
      return "Key(" + organization.toString() + ", " + name.toString() + ", " + type.toString() +
             ", " + classifier.toString() + ")";
    }
    static constexpr std::string_view productPrefix() noexcept { return "Key"; }
    static std::string_view productElementName(int n) {
      static constexpr std::string_view names[] = {"organization", "name", "type", "classifier"};
      if (n < 0 || n > 3) throw IndexOutOfBounds(n);
      return names[n];
    }

   private:
    std::uint32_t computeHash() const noexcept {
      return RecordHash("Key")
          .add(RecordHash::fold(organization.hashCode()))
          .add(RecordHash::fold(name.hashCode()))
          .add(RecordHash::fold(type.hashCode()))
          .add(RecordHash::fold(classifier.hashCode()))
          .result();
    }
    std::uint32_t hash_;
  };

  struct Values {
    Configuration config;
    version::VersionConstraintPtr versionConstraint = version::VersionConstraint::empty();
    MinimizedExclusions minimizedExclusions = MinimizedExclusions::none();
    bool optional = false;
    bool global = false;

    // Nothing managed: no configuration, an empty constraint text, no exclusions, not optional.
    bool isEmpty() const noexcept {
      return config.value().empty() && versionConstraint->asString().empty() &&
             minimizedExclusions.isEmpty() && !optional;
    }
    // The receiver completed from `other`: first wins, later completes. The receiver itself
    // (its global mark included) when `other` adds nothing; a completed entry is not global.
    Values orElse(const Values& other) const {
      const Configuration& c = config.value().empty() ? other.config : config;
      const version::VersionConstraintPtr& v =
          versionConstraint->asString().empty() ? other.versionConstraint : versionConstraint;
      MinimizedExclusions x = other.minimizedExclusions.join(minimizedExclusions);
      bool o = optional || other.optional;
      if (c == config && *v == *versionConstraint && x == minimizedExclusions && o == optional)
        return *this;
      return Values{c, v, std::move(x), o, false};
    }
    // The constraint text rewritten by f; parsed on first use when it changed.
    template <class F>
    Values mapVersion(F&& f) const {
      std::string t(f(versionConstraint->asString()));
      if (t == versionConstraint->asString()) return *this;
      Values r = *this;
      r.versionConstraint = version::VersionConstraint::lazy(std::move(t));
      return r;
    }
    // The configuration and exclusion texts rewritten by f; a changed entry is not global.
    template <class F>
    Values mapButVersion(F&& f) const {
      Configuration c(std::string(f(config.value())));
      MinimizedExclusions x = minimizedExclusions.map(f);
      if (c == config && x == minimizedExclusions) return *this;
      return Values{std::move(c), versionConstraint, std::move(x), optional, false};
    }
    Values withVersionConstraint(version::VersionConstraintPtr v) const {
      Values r = *this;
      r.versionConstraint = std::move(v);
      return r;
    }
    Values withGlobal(bool g) const {
      Values r = *this;
      r.global = g;
      return r;
    }
    // The dependency that the entry (key, this) stands for; fails as Module::apply does.
    std::shared_ptr<const Dependency> fakeDependency(const Key& key) const;

    bool operator==(const Values& o) const {
      return config == o.config &&
             (versionConstraint == o.versionConstraint ||
              *versionConstraint == *o.versionConstraint) &&
             minimizedExclusions == o.minimizedExclusions && optional == o.optional &&
             global == o.global;
    }
    std::size_t hashCode() const {
      return RecordHash("Values")
          .add(RecordHash::fold(config.hashCode()))
          .add(RecordHash::fold(versionConstraint->hash()))
          .add(RecordHash::fold(minimizedExclusions.hashCode()))
          .add(RecordHash::of(optional))
          .add(RecordHash::of(global))
          .result();
    }
    std::string toString() const {
      return "Values(" + config.toString() + ", " + versionConstraint->toString() + ", " +
             minimizedExclusions.toString() + ", " + (optional ? "true" : "false") +
             (global ? ", true" : "") + ")";
    }
    static constexpr std::string_view productPrefix() noexcept { return "Values"; }
    static std::string_view productElementName(int n) {
      static constexpr std::string_view names[] = {"config", "versionConstraint",
                                                   "minimizedExclusions", "optional", "global"};
      if (n < 0 || n > 4) throw IndexOutOfBounds(n);
      return names[n];
    }
  };

  using Table = std::map<Key, Values>;
  using Entry = std::pair<Key, Values>;

  // Adds the entries in order; a key keeps its first values, completed by later ones when
  // completeEntries is set. The starting table itself when there are no entries.
  static Table add(const Table& table, const std::vector<Entry>& entries, bool completeEntries) {
    if (entries.empty()) return table;
    Table m = table;
    for (const auto& [key, values] : entries) {
      auto it = m.find(key);
      if (it == m.end()) {
        m.emplace(key, values);
      } else if (completeEntries) {
        it->second = it->second.orElse(values);
      }
    }
    return m;
  }

  // Merges tables in order; a key keeps its first values, completed by later ones when asked.
  static Table addAll(const Table& table, const std::vector<const Table*>& tables,
                      bool completeEntries) {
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

  // The entry a dependency of a dependency-management section stands for.
  static Entry entry(const Configuration& config, const Dependency& dependency);
  // add of the entries of the dependencies, in order: within one list the first of a key wins.
  static Table addDependencies(
      const Table& table,
      const std::vector<std::pair<Configuration, std::shared_ptr<const Dependency>>>& deps,
      bool completeEntries);
  // The entries of addDependencies({}, deps, completeEntries), built without a tree: ordered
  // by key hash, and keys sharing a hash by key, so that a hash table filled in this order
  // comes out as when filled in key order.
  static std::vector<Entry> entriesByHash(
      const std::vector<std::pair<Configuration, std::shared_ptr<const Dependency>>>& deps,
      bool completeEntries);
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::DependencyManagement::Key> {
  std::size_t operator()(const quarry::core::DependencyManagement::Key& k) const noexcept {
    return k.hashCode();
  }
};
