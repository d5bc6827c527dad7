#pragma once
// One fetched module descriptor (POM, ivy.xml or Gradle module metadata), whatever its format:
// an immutable value with copies that replace one field, and members computed once.
#include <atomic>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "lib/base/OnceFlag.h"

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

  // A list or map of the fields that copies share: a prepared descriptor keeps the fetched
  // one's when it changes nothing in it. It is copied only when a shared one is changed.
  // One word, the count in the value's block: a descriptor holds seven of these, and every
  // prepared descriptor is fresh memory.
  template <class T>
  class Shared {
   public:
    Shared() = default;
    Shared(T v)  // NOLINT: converts implicitly, as the value it stands for
        : v_(v.empty() ? nullptr : new Box(std::move(v))) {}
    Shared& operator=(T v) { return *this = Shared(std::move(v)); }
    // A braced list of entries, as for the value itself, even a list of one.
    Shared& operator=(std::initializer_list<typename T::value_type> entries) {
      return *this = Shared(T(entries));
    }
    Shared(const Shared& o) noexcept : v_(o.v_) {
      if (v_) v_->count.fetch_add(1, std::memory_order_relaxed);
    }
    Shared(Shared&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
    Shared& operator=(const Shared& o) noexcept {
      Shared(o).swap(*this);
      return *this;
    }
    Shared& operator=(Shared&& o) noexcept {
      Shared(std::move(o)).swap(*this);
      return *this;
    }
    ~Shared() { release(); }

    const T& get() const noexcept { return v_ ? v_->value : empty_; }
    operator const T&() const noexcept { return get(); }  // NOLINT
    auto begin() const noexcept { return get().begin(); }
    auto end() const noexcept { return get().end(); }
    std::size_t size() const noexcept { return get().size(); }
    bool empty() const noexcept { return get().empty(); }
    template <class K>
    auto find(const K& k) const {
      return get().find(k);
    }
    template <class K>
    std::size_t count(const K& k) const {
      return get().count(k);
    }
    template <class K>
    const auto& at(const K& k) const {
      return get().at(k);
    }

    template <class K, class V>
    void insert_or_assign(const K& k, V&& v) {
      mutableValue().insert_or_assign(k, std::forward<V>(v));
    }
    template <class... A>
    void emplace(A&&... args) {
      mutableValue().emplace(std::forward<A>(args)...);
    }
    template <class... A>
    void emplace_back(A&&... args) {
      mutableValue().emplace_back(std::forward<A>(args)...);
    }
    template <class... A>
    void push_back(A&&... args) {
      mutableValue().push_back(std::forward<A>(args)...);
    }
    // Inserts before `at`, a position in this value (kept across the copy made first).
    template <class It>
    void insert(typename T::const_iterator at, It first, It last) {
      auto offset = at - get().begin();
      T& v = mutableValue();
      v.insert(v.begin() + offset, first, last);
    }
    void clear() noexcept { Shared().swap(*this); }

    bool operator==(const Shared& o) const { return v_ == o.v_ || get() == o.get(); }

   private:
    struct Box {
      explicit Box(T v) : value(std::move(v)) {}
      std::atomic<std::size_t> count{1};
      T value;
    };
    void swap(Shared& o) noexcept { std::swap(v_, o.v_); }
    void release() noexcept {
      // The last holder's release sees every change made before the others let go.
      if (v_ && v_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete v_;
    }
    T& mutableValue() {
      // Changed in place only while unshared: this holder is then its only owner.
      if (!v_) {
        v_ = new Box(T());
      } else if (v_->count.load(std::memory_order_acquire) > 1) {
        Box* own = new Box(T(v_->value));
        release();
        v_ = own;
      }
      return v_->value;
    }
    static inline const T empty_{};
    Box* v_ = nullptr;  // never changed while shared
  };
  using Configurations = Shared<ConfigurationMap>;
  using PropertyList = std::vector<std::pair<std::string, std::string>>;
  using Publications = std::vector<std::pair<Configuration, PublicationPtr>>;
  using VariantMap = std::map<Variant::Attributes, AttributeMap>;
  using VariantPublicationMap = std::map<Variant::Attributes, std::vector<VariantPublication>>;

  // The fields the resolution reads, held in every descriptor.
  struct Common {
    ModulePtr module;
    version::Version version0;
    Shared<VariantDependencies> dependencies0;
    Configurations configurations;
    std::optional<std::pair<ModulePtr, version::Version>> parent0;
    VariantDependencies dependencyManagement0;
    Shared<PropertyList> properties;
    Shared<std::vector<Profile>> profiles;
    std::optional<Type> packagingOpt;
    bool relocated = false;
    std::optional<version::Version> actualVersionOpt0;
    Shared<Publications> publications0;
    Overrides overrides = Overrides::empty();
    Shared<VariantMap> variants;
    Shared<VariantPublicationMap> variantPublications;
  };
  // The descriptive fields: large, mostly empty, and never changed by the resolution, so a
  // descriptor and the copies made from it share one immutable block of them, or none.
  struct Descriptive {
    std::optional<Versions> versions;
    std::optional<SnapshotVersioning> snapshotVersioning;
    Info info;
    bool operator==(const Descriptive&) const = default;
  };
  // Every field, as the descriptor readers fill them.
  struct Fields : Common, Descriptive {};

  explicit Project(const Fields& fields)
      : f_(static_cast<const Common&>(fields)),
        descriptive_(shareDescriptive(static_cast<const Descriptive&>(fields))) {}
  explicit Project(Fields&& fields)
      : f_(std::move(static_cast<Common&>(fields))),
        descriptive_(shareDescriptive(std::move(static_cast<Descriptive&>(fields)))) {}
  // The fields `make` returns, built in place.
  template <class Make>
  Project(std::in_place_t, Make&& make) : Project(Fields(std::forward<Make>(make)())) {}
  // The common fields `make` returns, built in place, with the descriptive ones of `from`.
  template <class Make>
  Project(std::in_place_t, const Project& from, Make&& make)
      : f_(std::forward<Make>(make)()), descriptive_(from.descriptive_) {
    takeParentConstraint(from);
  }
  Project(const Project& o) : f_(o.f_), descriptive_(o.descriptive_) {}
  Project& operator=(const Project& o) {
    if (this != &o) {
      f_ = o.f_;
      descriptive_ = o.descriptive_;
      std::destroy_at(&cache_);
      std::construct_at(&cache_);
    }
    return *this;
  }

  // Every field, as one record.
  Fields fields() const {
    Fields out;
    static_cast<Common&>(out) = f_;
    static_cast<Descriptive&>(out) = descriptive();
    return out;
  }
  const Common& common() const noexcept { return f_; }
  const Descriptive& descriptive() const noexcept {
    return descriptive_ ? *descriptive_ : emptyDescriptive();
  }

#define QUARRY_PROJECT_FIELD(NAME, WITH)                                  \
  const decltype(Common::NAME)& NAME() const noexcept { return f_.NAME; } \
  Project WITH(decltype(Common::NAME) v) const {                          \
    Common f = f_;                                                        \
    f.NAME = std::move(v);                                                \
    return Project(std::in_place, *this, [&] { return std::move(f); });   \
  }
  QUARRY_PROJECT_FIELD(module, withModule)
  QUARRY_PROJECT_FIELD(version0, withVersion0)
  QUARRY_PROJECT_FIELD(parent0, withParent0)
  QUARRY_PROJECT_FIELD(dependencyManagement0, withDependencyManagement0)
  QUARRY_PROJECT_FIELD(packagingOpt, withPackagingOpt)
  QUARRY_PROJECT_FIELD(relocated, withRelocated)
  QUARRY_PROJECT_FIELD(actualVersionOpt0, withActualVersionOpt0)
  QUARRY_PROJECT_FIELD(overrides, withOverrides)
#undef QUARRY_PROJECT_FIELD
  // The fields copies share: read as the plain value.
#define QUARRY_PROJECT_SHARED_FIELD(NAME, WITH, TYPE)                   \
  const TYPE& NAME() const noexcept { return f_.NAME.get(); }           \
  Project WITH(TYPE v) const {                                          \
    Common f = f_;                                                      \
    f.NAME = std::move(v);                                              \
    return Project(std::in_place, *this, [&] { return std::move(f); }); \
  }
  QUARRY_PROJECT_SHARED_FIELD(dependencies0, withDependencies0, VariantDependencies)
  QUARRY_PROJECT_SHARED_FIELD(configurations, withConfigurations, ConfigurationMap)
  QUARRY_PROJECT_SHARED_FIELD(properties, withProperties, PropertyList)
  QUARRY_PROJECT_SHARED_FIELD(profiles, withProfiles, std::vector<Profile>)
  QUARRY_PROJECT_SHARED_FIELD(publications0, withPublications0, Publications)
  QUARRY_PROJECT_SHARED_FIELD(variants, withVariants, VariantMap)
  QUARRY_PROJECT_SHARED_FIELD(variantPublications, withVariantPublications, VariantPublicationMap)
#undef QUARRY_PROJECT_SHARED_FIELD
  // The descriptive fields, read in the shared block; a copy that replaces one gets its own.
#define QUARRY_PROJECT_DESCRIPTIVE_FIELD(NAME, WITH)                                      \
  const decltype(Descriptive::NAME)& NAME() const noexcept { return descriptive().NAME; } \
  Project WITH(decltype(Descriptive::NAME) v) const {                                     \
    Fields f = fields();                                                                  \
    f.NAME = std::move(v);                                                                \
    return Project(std::move(f));                                                         \
  }
  QUARRY_PROJECT_DESCRIPTIVE_FIELD(versions, withVersions)
  QUARRY_PROJECT_DESCRIPTIVE_FIELD(snapshotVersioning, withSnapshotVersioning)
  QUARRY_PROJECT_DESCRIPTIVE_FIELD(info, withInfo)
#undef QUARRY_PROJECT_DESCRIPTIVE_FIELD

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
  // The dependency a relocated descriptor without variants (a POM) relocates to: its first,
  // which the POM reader puts ahead of the declared ones; null for any other descriptor.
  const DependencyPtr* relocation() const noexcept {
    if (!f_.relocated || !f_.variants.empty() || f_.dependencies0.empty()) return nullptr;
    return &f_.dependencies0.get().front().second;
  }

  // An override table the resolver derives from this descriptor's own and from nothing else,
  // one per kind: made by `make` on the first request, then kept.
  enum class DerivedOverrides { staticProperties, allProperties };
  template <class Make>
  const Overrides& derivedOverrides(DerivedOverrides kind, Make&& make) const {
    Rare::Derived& slot = rare().derived[static_cast<std::size_t>(kind)];
    slot.once.call([&] { slot.table = std::forward<Make>(make)(); });
    return *slot.table;
  }
  // The table of the own dependency-management section, later entries of a key completing
  // the first or not: made by `make` on the first request and kept for that kind. A
  // resolution asks for one kind only; the other is made again on each request.
  template <class Make>
  Overrides ownManagement(bool completeEntries, Make&& make) const {
    Rare::Own& slot = rare().own;
    slot.once.call([&] {
      slot.table = std::forward<Make>(make)();
      slot.completeEntries = completeEntries;
    });
    if (slot.completeEntries != completeEntries) return std::forward<Make>(make)();
    return *slot.table;
  }

  // The constraint naming exactly the parent's version, by which the parent is cached; only
  // with a parent. Made on the first request, then kept; a form made from this descriptor
  // with the same parent starts with it.
  const version::VersionConstraintPtr& parentConstraint() const;

  // Whether an entry of the dependencies or of the dependency management may import a bill of
  // materials, by the resolver's `test` (the same on every call): asked on the first request,
  // then kept, so that preparing a descriptor and asking what it needs first walk them once.
  template <class Test>
  bool mayImport(Test&& test) const {
    cache_.importOnce.call([&] {
      auto any = [&](const VariantDependencies& entries) {
        for (const auto& e : entries)
          if (test(e)) return true;
        return false;
      };
      cache_.mayImport = any(f_.dependencies0.get()) || any(f_.dependencyManagement0);
    });
    return cache_.mayImport;
  }

  bool operator==(const Project& o) const;
  std::size_t hashCode() const;
  std::string toString() const;

 private:
  // The members few descriptors ever compute: the resolution prepares one descriptor from each
  // fetched one and asks these of the few that are parents or bills of materials only, and
  // hashes none.
  struct Rare {
    ::zarn::base::OnceFlag hashOnce, configsOnce, equivalentOnce;
    std::size_t hash = 0;
    std::map<Configuration, std::set<Configuration>> configs;
    std::map<Variant::Attributes, Configuration> equivalent;
    struct Derived {
      ::zarn::base::OnceFlag once;
      std::optional<Overrides> table;
    } derived[2];
    struct Own {
      ::zarn::base::OnceFlag once;
      bool completeEntries = false;
      std::optional<Overrides> table;
    } own;
  };
  // What nearly every descriptor is asked, held in place, and the rest, made on the first
  // request of one: a prepared descriptor is then a few cache lines smaller, fresh memory each.
  struct Cache {
    ::zarn::base::OnceFlag importOnce, parentOnce, rareOnce;
    bool mayImport = false;
    version::VersionConstraintPtr parentConstraint;
    std::unique_ptr<Rare> rare;
  };
  Rare& rare() const {
    cache_.rareOnce.call([this] { cache_.rare = std::make_unique<Rare>(); });
    return *cache_.rare;
  }
  void takeParentConstraint(const Project& from);
  // None when every descriptive field is empty, so that such descriptors share nothing.
  static std::shared_ptr<const Descriptive> shareDescriptive(const Descriptive& d) {
    return d == emptyDescriptive() ? nullptr : std::make_shared<const Descriptive>(d);
  }
  static std::shared_ptr<const Descriptive> shareDescriptive(Descriptive&& d) {
    return d == emptyDescriptive() ? nullptr : std::make_shared<const Descriptive>(std::move(d));
  }
  static const Descriptive& emptyDescriptive() {
    static const Descriptive e{};
    return e;
  }
  Common f_;
  std::shared_ptr<const Descriptive> descriptive_;
  // Held in place: a descriptor costs one allocation less. Copies start with an empty one.
  mutable Cache cache_;
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::Project> {
  std::size_t operator()(const quarry::core::Project& p) const { return p.hashCode(); }
};
