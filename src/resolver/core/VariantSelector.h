#pragma once
// Which variant of a module a dependency wants: a configuration name, or a map from attribute
// name to a matcher of attribute values; with the translations between the two.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "resolver/core/Coordinates.h"
#include "resolver/version/Version.h"

namespace quarry::core {

// Map order by UTF-16 code unit, the order in which attribute selectors show their entries.
struct Utf16Less {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return compareUtf16(a, b) < 0;
  }
};

class VariantSelector {
 public:
  class VariantMatcher {
   public:
    enum class Kind { Api, Runtime, Equals, EndsWith, MinimumVersion, AnyOf };

    static const VariantMatcher& Api();
    static const VariantMatcher& Runtime();
    static VariantMatcher Equals(std::string value);
    static VariantMatcher EndsWith(std::string suffix);
    static VariantMatcher MinimumVersion(version::Version minimumVersion);
    static VariantMatcher AnyOf(std::vector<VariantMatcher> matchers);

    Kind kind() const noexcept { return kind_; }
    // Equals: the value; EndsWith: the suffix.
    const std::string& text() const noexcept { return text_; }
    const std::optional<version::Version>& minimumVersion() const noexcept { return version_; }
    const std::vector<VariantMatcher>& matchers() const noexcept { return alternatives_; }

    // A score when the value is accepted.
    std::optional<int> matches(std::string_view value) const;
    std::string repr() const;
    std::string toString() const;
    bool operator==(const VariantMatcher& o) const;
    std::size_t hashCode() const noexcept;

    // (name, matcher) of one attribute as variant metadata writes it.
    static std::pair<std::string, VariantMatcher> fromString(const std::string& name,
                                                             const std::string& value);

   private:
    explicit VariantMatcher(Kind k) : kind_(k) {}
    Kind kind_;
    std::string text_;
    std::optional<version::Version> version_;
    std::vector<VariantMatcher> alternatives_;
  };

  using Matchers = std::map<std::string, VariantMatcher, Utf16Less>;

  struct AttributesBased {
    Matchers matchers;
    bool operator==(const AttributesBased&) const = default;
    static const AttributesBased& empty();
    bool isEmpty() const noexcept { return matchers.empty(); }
    // "{ name=repr, ... }", entries sorted by name.
    std::string repr() const;
    std::string toString() const;
    std::optional<Configuration> equivalentConfiguration() const;
    // (count, score) when no present attribute is rejected.
    std::optional<std::pair<int, int>> matches(
        const std::map<std::string, std::string>& attributes) const;
    AttributesBased operator+(const AttributesBased& other) const;
    AttributesBased addAttributes(
        const std::vector<std::pair<std::string, VariantMatcher>>& pairs) const;
    std::size_t hashCode() const noexcept;
  };

  struct ConfigurationBased {
    Configuration configuration;
    bool operator==(const ConfigurationBased&) const = default;
    std::string toString() const { return "ConfigurationBased(" + configuration.toString() + ")"; }
    std::string repr() const { return configuration.value(); }
    bool isEmpty() const noexcept { return configuration.value().empty(); }
    // The attribute selector that the usual configurations stand for.
    std::optional<AttributesBased> equivalentAttributesSelector() const;
  };

  VariantSelector(ConfigurationBased c)
      : v_(c.isEmpty() ? emptyRep()
                       : std::make_shared<const Rep>(std::in_place_index<0>, std::move(c))),
        hash_(computeHash()) {}
  VariantSelector(AttributesBased a)
      : v_(std::make_shared<const Rep>(std::in_place_index<1>, std::move(a))),
        hash_(computeHash()) {}
  VariantSelector(const VariantSelector&) = default;
  VariantSelector& operator=(const VariantSelector&) = default;
  // The source is left the empty configuration's selector, its hash with it.
  VariantSelector(VariantSelector&& o) noexcept : v_(std::move(o.v_)), hash_(o.hash_) {
    o.v_ = emptyRep();
    o.hash_ = emptyHash();
  }
  VariantSelector& operator=(VariantSelector&& o) noexcept {
    if (this != &o) {
      v_ = std::move(o.v_);
      hash_ = o.hash_;
      o.v_ = emptyRep();
      o.hash_ = emptyHash();
    }
    return *this;
  }
  static VariantSelector configuration(Configuration c) {
    return VariantSelector(ConfigurationBased{std::move(c)});
  }
  // The configuration-based selector of the empty configuration name: a dependency's default.
  static const VariantSelector& emptyConfiguration();

  bool isConfigurationBased() const noexcept { return v_->index() == 0; }
  bool isAttributesBased() const noexcept { return v_->index() == 1; }
  const ConfigurationBased* asConfigurationBased() const noexcept {
    return std::get_if<0>(v_.get());
  }
  const AttributesBased* asAttributesBased() const noexcept { return std::get_if<1>(v_.get()); }

  std::optional<Configuration> asConfiguration() const {
    if (auto c = std::get_if<0>(v_.get())) return c->configuration;
    return std::nullopt;
  }
  bool isEmpty() const noexcept {
    return isConfigurationBased() ? std::get<0>(*v_).isEmpty() : std::get<1>(*v_).isEmpty();
  }
  std::string repr() const {
    return isConfigurationBased() ? std::get<0>(*v_).repr() : std::get<1>(*v_).repr();
  }
  std::string toString() const {
    return isConfigurationBased() ? std::get<0>(*v_).toString() : std::get<1>(*v_).toString();
  }
  // Unequal hashes settle most comparisons of unequal selectors without reading their texts;
  // copies share their value, which then needs no reading either.
  bool operator==(const VariantSelector& o) const {
    return hash_ == o.hash_ && (v_ == o.v_ || *v_ == *o.v_);
  }
  // Computed with the selector: every interning of a dependency asks for it.
  std::size_t hashCode() const noexcept { return hash_; }

 private:
  std::size_t computeHash() const noexcept;
  static std::size_t emptyHash() noexcept;

  using Rep = std::variant<ConfigurationBased, AttributesBased>;
  // The empty configuration's value, held by no count: it is never freed, so its copies cost
  // no shared count.
  static const std::shared_ptr<const Rep>& emptyRep() noexcept;

  // The value, immutable and shared by the copies of a selector: every dependency record
  // holds one, and records made from one another then share it instead of copying its text.
  std::shared_ptr<const Rep> v_;
  std::size_t hash_;
};

}  // namespace quarry::core
