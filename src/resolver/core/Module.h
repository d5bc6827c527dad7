#pragma once
// A module independently of its version: organisation, name and extra attributes. Made only
// by Module::apply, which validates it and returns the one shared instance of that value.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include "lib/base/OnceFlag.h"

#include "resolver/core/Coordinates.h"

namespace quarry::core {

class Module;
using ModulePtr = std::shared_ptr<const Module>;

class Module {
  struct Private {};

 public:
  using AttributeMap = std::map<std::string, std::string>;

  // Throws AssertionError when the organisation or the name holds "/" or "\".
  static ModulePtr apply(Organization organization, ModuleName name, AttributeMap attributes = {});

  Module(Private, Organization organization, ModuleName name, AttributeMap attributes)
      : hash_(hashOf(organization, name, attributes)),
        props_(holdsProperties(organization, name, attributes)),
        organization_(std::move(organization)),
        name_(std::move(name)),
        attributes_(std::move(attributes)) {}

  const Organization& organization() const noexcept { return organization_; }
  const ModuleName& name() const noexcept { return name_; }
  const AttributeMap& attributes() const noexcept { return attributes_; }

  ModulePtr withOrganization(Organization o) const {
    return apply(std::move(o), name_, attributes_);
  }
  ModulePtr withName(ModuleName n) const { return apply(organization_, std::move(n), attributes_); }
  ModulePtr withAttributes(AttributeMap a) const {
    return apply(organization_, name_, std::move(a));
  }

  // "key=value" entries sorted by key, joined by ";".
  std::string attributesStr() const;
  std::string nameWithAttributes() const;
  // "organization:name", then ";" and the attributes when there are any.
  std::string repr() const { return organization_.value() + ":" + nameWithAttributes(); }
  std::string toString() const { return repr(); }
  // Blanks and control characters removed from both ends of organisation and name.
  ModulePtr trim() const;
  // Whether some part still holds an unsubstituted property reference ("$").
  bool hasProperties() const noexcept { return props_; }

  // A value made from the module alone, built by make() (a shared pointer to it) on first use
  // and kept with the module; one kind of value per program (the dependency-management key of
  // the module's plain artifact, which every dependency on the module asks for).
  template <class T, class Make>
  std::shared_ptr<const T> keptValue(Make&& make) const {
    keptOnce_.call([&] { kept_ = std::shared_ptr<const T>(make()); });
    return std::static_pointer_cast<const T>(kept_);
  }

  bool operator==(const Module& o) const;
  // Computed with the record: every lookup of a module's coordinates asks for it.
  std::size_t hashCode() const noexcept { return hash_; }

 private:
  static std::size_t hashOf(const Organization& organization, const ModuleName& name,
                            const AttributeMap& attributes);
  static bool holdsProperties(const Organization& organization, const ModuleName& name,
                              const AttributeMap& attributes);

  // First, next to the reference counts that a lookup's handle touches anyway. Whether a part
  // holds a property reference is found with the hash, while the texts are at hand: a new
  // dependency asks it of a module it otherwise reads no further than its handle.
  std::size_t hash_;
  bool props_;
  Organization organization_;
  ModuleName name_;
  AttributeMap attributes_;
  mutable ::zarn::base::OnceFlag keptOnce_;
  mutable std::shared_ptr<const void> kept_;
};

// Hash and equality of shared records by value.
template <class T>
struct ValueHash {
  std::size_t operator()(const std::shared_ptr<const T>& p) const { return p ? p->hashCode() : 0; }
};
template <class T>
struct ValueEq {
  bool operator()(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) const {
    return a == b || (a && b && *a == *b);
  }
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::Module> {
  std::size_t operator()(const quarry::core::Module& m) const { return m.hashCode(); }
};
