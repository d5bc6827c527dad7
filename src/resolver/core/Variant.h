/*
 * Models a variant identifier as a choice of one of two nested types, stored in a std::variant.
 * The active alternative decides which branch the hash, the text form and the emptiness test take.
 * The accessors that ask for one kind give null or nullopt when the other is held, so callers can
 * test and read in one step. VariantPublication is a separate plain record, and the std::hash
 * specialisations at the end forward to the members, so that these types can be keys of unordered
 * containers.
 */
#pragma once
// The identifier of one variant of a project: a named variant of a variant-based module, or a
// configuration of a POM- or Ivy-based one; and one file that a named variant publishes.
#include <optional>
#include <string>
#include <variant>

#include "resolver/core/Coordinates.h"

namespace quarry::core {

class Variant {
 public:
  struct Attributes {
    std::string variantName;
    bool operator==(const Attributes&) const = default;
    // Orders by compareUtf16 while equality compares the strings themselves, so the two agree only
    // if compareUtf16 gives 0 just for equal names.
    bool operator<(const Attributes& o) const noexcept {
      return compareUtf16(variantName, o.variantName) < 0;
    }
    // The added 1, against 2 in Configuration, keeps the kinds apart: with an inner hash of 10
    // they give 311 and 312.
    std::size_t hashCode() const noexcept { return std::hash<std::string>{}(variantName)*31 + 1; }
    std::string toString() const { return "Attributes(" + variantName + ")"; }
  };
  struct Configuration {
    // Qualified because inside Variant the plain name means the nested struct.
    core::Configuration configuration;
    bool operator==(const Configuration&) const = default;
    std::size_t hashCode() const noexcept { return configuration.hashCode() * 31 + 2; }
    std::string toString() const { return "Configuration(" + configuration.toString() + ")"; }
  };

  // Not explicit, so an Attributes or a Configuration can be passed where a Variant is expected.
  Variant(Attributes a) : v_(std::move(a)) {}
  Variant(Configuration c) : v_(std::move(c)) {}
  static Variant attributes(std::string name) { return Variant(Attributes{std::move(name)}); }
  static Variant configuration(core::Configuration c) {
    return Variant(Configuration{std::move(c)});
  }
  // The configuration variant of the empty configuration name.
  static const Variant& emptyConfiguration();

  bool isAttributes() const noexcept { return v_.index() == 0; }
  bool isConfiguration() const noexcept { return v_.index() == 1; }
  // The pointer leads into this Variant and must not outlive it.
  const Attributes* asAttributes() const noexcept { return std::get_if<0>(&v_); }
  const Configuration* asConfigurationVariant() const noexcept { return std::get_if<1>(&v_); }

  std::optional<core::Configuration> asConfiguration() const {
    if (auto c = std::get_if<1>(&v_)) return c->configuration;
    return std::nullopt;
  }
  bool isEmpty() const noexcept {
    if (auto a = std::get_if<0>(&v_)) return a->variantName.empty();
    return std::get<1>(v_).configuration.value().empty();
  }

  bool operator==(const Variant& o) const = default;
  bool operator==(const Attributes& a) const { return isAttributes() && std::get<0>(v_) == a; }
  std::size_t hashCode() const noexcept {
    return isAttributes() ? std::get<0>(v_).hashCode() : std::get<1>(v_).hashCode();
  }
  std::string toString() const {
    return isAttributes() ? std::get<0>(v_).toString() : std::get<1>(v_).toString();
  }

 private:
  // The order matters: the accessors above take index 0 as Attributes and 1 as Configuration.
  std::variant<Attributes, Configuration> v_;
};

struct VariantPublication {
  std::string name;
  std::string url;
  bool operator==(const VariantPublication&) const = default;
  std::size_t hashCode() const noexcept {
    return std::hash<std::string>{}(name)*31 + std::hash<std::string>{}(url);
  }
  std::string toString() const { return "VariantPublication(" + name + ", " + url + ")"; }
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::Variant> {
  std::size_t operator()(const quarry::core::Variant& v) const noexcept { return v.hashCode(); }
};
template <>
struct std::hash<quarry::core::Variant::Attributes> {
  std::size_t operator()(const quarry::core::Variant::Attributes& v) const noexcept {
    return v.hashCode();
  }
};
template <>
struct std::hash<quarry::core::VariantPublication> {
  std::size_t operator()(const quarry::core::VariantPublication& v) const noexcept {
    return v.hashCode();
  }
};
