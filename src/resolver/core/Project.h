#pragma once
// One fetched module descriptor (POM, ivy.xml or Gradle module metadata), whatever its format:
// an immutable value with copies that replace one field, and members computed once.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "resolver/version/internal/Once.h"

#include "resolver/core/Coordinates.h"
#include "resolver/core/Dependency.h"
#include "resolver/core/Info.h"
#include "resolver/core/Module.h"
#include "resolver/core/Overrides.h"
#include "resolver/core/Profile.h"
#include "resolver/core/Publication.h"
#include "resolver/core/SnapshotVersioning.h"
#include "resolver/core/Variant.h"
#include "resolver/core/VariantError.h"
#include "resolver/core/VariantSelector.h"
#include "resolver/util/Either.h"
#include "resolver/version/Version.h"
#include "resolver/version/Versions.h"

namespace quarry::core {

class Project {
 public:
  using VariantDependencies = std::vector<std::pair<Variant, DependencyPtr>>;
  using AttributeMap = std::map<std::string, std::string>;
  using VariantErrorPtr = std::shared_ptr<const error::VariantError>;

  using ConfigurationMap = std::map<Configuration, std::vector<Configuration>>;

  // Each configuration with those it extends. Copies share one immutable map, since a prepared
  // descriptor keeps the fetched one's; the map is copied only when a shared one is changed.
  class Configurations {
   public:
    Configurations() = default;
    Configurations(ConfigurationMap m)  // NOLINT: converts implicitly, as the map it stands for
        : map_(m.empty() ? nullptr : std::make_shared<ConfigurationMap>(std::move(m))) {}
    Configurations& operator=(ConfigurationMap m) { return *this = Configurations(std::move(m)); }
    Configurations(const Configurations&) = default;
    Configurations(Configurations&&) noexcept = default;
    Configurations& operator=(const Configurations&) = default;
    Configurations& operator=(Configurations&&) noexcept = default;

    const ConfigurationMap& get() const noexcept { return map_ ? *map_ : emptyMap(); }
    operator const ConfigurationMap&() const noexcept { return get(); }  // NOLINT
    ConfigurationMap::const_iterator begin() const noexcept { return get().begin(); }
    ConfigurationMap::const_iterator end() const noexcept { return get().end(); }
    ConfigurationMap::const_iterator find(const Configuration& c) const { return get().find(c); }
    std::size_t count(const Configuration& c) const { return get().count(c); }
    const std::vector<Configuration>& at(const Configuration& c) const { return get().at(c); }
    std::size_t size() const noexcept { return get().size(); }
    bool empty() const noexcept { return get().empty(); }

    template <class V>
    void insert_or_assign(const Configuration& c, V&& extended) {
      mutableMap().insert_or_assign(c, std::forward<V>(extended));
    }
    template <class... A>
    void emplace(A&&... args) {
      mutableMap().emplace(std::forward<A>(args)...);
    }
    void clear() noexcept { map_.reset(); }

    bool operator==(const Configurations& o) const { return map_ == o.map_ || get() == o.get(); }

   private:
    static const ConfigurationMap& emptyMap() noexcept;
    ConfigurationMap& mutableMap();
    std::shared_ptr<ConfigurationMap> map_;  // never changed while shared
  };

  struct Fields {
    ModulePtr module;
    version::Version version0;
    VariantDependencies dependencies0;
    Configurations configurations;
    std::optional<std::pair<ModulePtr, version::Version>> parent0;
    VariantDependencies dependencyManagement0;
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<Profile> profiles;
    std::optional<Versions> versions;
    std::optional<SnapshotVersioning> snapshotVersioning;
    std::optional<Type> packagingOpt;
    bool relocated = false;
    std::optional<version::Version> actualVersionOpt0;
    std::vector<std::pair<Configuration, PublicationPtr>> publications0;
    Info info;
    Overrides overrides = Overrides::empty();
    std::map<Variant::Attributes, AttributeMap> variants;
    std::map<Variant::Attributes, std::vector<VariantPublication>> variantPublications;
  };

  explicit Project(const Fields& fields) : f_(fields) {}
  explicit Project(Fields&& fields) : f_(std::move(fields)) {}
  Project(const Project& o) : f_(o.f_) {}
  Project& operator=(const Project& o) {
    if (this != &o) {
      f_ = o.f_;
      cache_.emplace();
    }
    return *this;
  }

  const Fields& fields() const noexcept { return f_; }

#define QUARRY_PROJECT_FIELD(NAME, WITH)                                  \
  const decltype(Fields::NAME)& NAME() const noexcept { return f_.NAME; } \
  Project WITH(decltype(Fields::NAME) v) const {                          \
    Fields f = f_;                                                        \
    f.NAME = std::move(v);                                                \
    return Project(std::move(f));                                         \
  }
  QUARRY_PROJECT_FIELD(module, withModule)
  QUARRY_PROJECT_FIELD(version0, withVersion0)
  QUARRY_PROJECT_FIELD(dependencies0, withDependencies0)
  QUARRY_PROJECT_FIELD(parent0, withParent0)
  QUARRY_PROJECT_FIELD(dependencyManagement0, withDependencyManagement0)
  QUARRY_PROJECT_FIELD(properties, withProperties)
  QUARRY_PROJECT_FIELD(profiles, withProfiles)
  QUARRY_PROJECT_FIELD(versions, withVersions)
  QUARRY_PROJECT_FIELD(snapshotVersioning, withSnapshotVersioning)
  QUARRY_PROJECT_FIELD(packagingOpt, withPackagingOpt)
  QUARRY_PROJECT_FIELD(relocated, withRelocated)
  QUARRY_PROJECT_FIELD(actualVersionOpt0, withActualVersionOpt0)
  QUARRY_PROJECT_FIELD(publications0, withPublications0)
  QUARRY_PROJECT_FIELD(info, withInfo)
  QUARRY_PROJECT_FIELD(overrides, withOverrides)
  QUARRY_PROJECT_FIELD(variants, withVariants)
  QUARRY_PROJECT_FIELD(variantPublications, withVariantPublications)
#undef QUARRY_PROJECT_FIELD
  const ConfigurationMap& configurations() const noexcept { return f_.configurations.get(); }
  Project withConfigurations(ConfigurationMap v) const {
    Fields f = f_;
    f.configurations = std::move(v);
    return Project(std::move(f));
  }

  // The version asked for when the descriptor was fetched, else the declared one.
  const version::Version& actualVersion0() const noexcept {
    return f_.actualVersionOpt0 ? *f_.actualVersionOpt0 : f_.version0;
  }
  // Each configuration with all it extends, transitively; computed once.
  const std::map<Configuration, std::set<Configuration>>& allConfigurations() const;
  // The configuration each named variant stands for under dependency management; computed once.
  const std::map<Variant::Attributes, Configuration>& depMgmtEquivalentConfigurations() const;

  // The one variant the selector designates, or why none can be chosen.
  util::Either<VariantErrorPtr, Variant::Attributes> variantFor(
      const VariantSelector::AttributesBased& selector) const;
  // The dependency a variant relocates to, when its "$relocated" attribute is "true".
  std::optional<DependencyPtr> isRelocatedVariant(const Variant::Attributes& variant) const;

  bool operator==(const Project& o) const;
  std::size_t hashCode() const;
  std::string toString() const;

 private:
  struct Cache {
    ::quarry::version::internal::Once hashOnce, configsOnce, equivalentOnce;
    std::size_t hash = 0;
    std::map<Configuration, std::set<Configuration>> configs;
    std::map<Variant::Attributes, Configuration> equivalent;
  };
  Fields f_;
  // Held in place: a descriptor costs one allocation less. Copies start with an empty one.
  mutable std::optional<Cache> cache_{std::in_place};
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::Project> {
  std::size_t operator()(const quarry::core::Project& p) const { return p.hashCode(); }
};
