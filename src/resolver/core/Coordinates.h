/*
 * Gives each string type its storage, comparison, hash and text form through one shared template,
 * to which the derived classes add a prefix and, in some cases, constants. Equality compares
 * bytes, while ordering goes through compareUtf16. The std::hash specializations at the end
 * forward to hashCode, so that the types can be keys of unordered containers.
 */
#pragma once
// One value type per role of a coordinate text (organisation, module name, artifact type,
// classifier, extension, configuration), so that one can never be passed for another, with
// the well-known constants of each.
#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace quarry::core {

// Order of two texts by UTF-16 code unit, a proper prefix first.
int compareUtf16(std::string_view a, std::string_view b) noexcept;

namespace detail {

// Self is the derived class itself. The operators take Self, so values of two different roles do
// not compare with each other, and toString needs Self::prefix, which every derived class has to
// declare.
template <class Self>
class StringValue {
 public:
  StringValue() = default;
  // Explicit, so that a plain string never turns into one of these types unasked.
  explicit StringValue(std::string value) : value_(std::move(value)) {}

  const std::string& value() const noexcept { return value_; }
  bool isEmpty() const noexcept { return value_.empty(); }
  bool nonEmpty() const noexcept { return !value_.empty(); }

  // Leaves this value as it is and wraps the result of f, which has to be convertible to
  // std::string, in the same type.
  template <class F>
  Self map(F&& f) const {
    return Self(std::string(f(value_)));
  }

  friend bool operator==(const Self& a, const Self& b) noexcept { return a.value_ == b.value_; }
  // Differs from byte order past the basic plane: U+1F600 comes before U+FF5E here, as its high
  // surrogate is smaller than 0xFF5E, though its UTF-8 form starts with the larger byte.
  friend std::strong_ordering operator<=>(const Self& a, const Self& b) noexcept {
    int c = compareUtf16(a.value_, b.value_);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
  }
  std::size_t hashCode() const noexcept { return std::hash<std::string>{}(value_); }
  std::string toString() const { return std::string(Self::prefix) + "(" + value_ + ")"; }

 private:
  std::string value_;
};

}  // namespace detail

class Organization : public detail::StringValue<Organization> {
 public:
  using StringValue::StringValue;
  static constexpr std::string_view prefix = "Organization";
};

class ModuleName : public detail::StringValue<ModuleName> {
 public:
  using StringValue::StringValue;
  static constexpr std::string_view prefix = "ModuleName";
};

class Type : public detail::StringValue<Type> {
 public:
  using StringValue::StringValue;
  static constexpr std::string_view prefix = "Type";
  // The constants are functions, each making its object on the first call, so they can be used
  // while other static objects are still being initialised.
  static const Type& jar();
  static const Type& testJar();
  static const Type& bundle();
  static const Type& doc();
  static const Type& source();
  static const Type& javadoc();
  static const Type& javaSource();
  static const Type& ivy();
  static const Type& pom();
  static const Type& empty();
  static const Type& all();
};

class Classifier : public detail::StringValue<Classifier> {
 public:
  using StringValue::StringValue;
  static constexpr std::string_view prefix = "Classifier";
  static const Classifier& empty();
  static const Classifier& tests();
  static const Classifier& javadoc();
  static const Classifier& sources();
};

class Extension : public detail::StringValue<Extension> {
 public:
  using StringValue::StringValue;
  static constexpr std::string_view prefix = "Extension";
  static const Extension& jar();
  static const Extension& pom();
  static const Extension& empty();
};

class Configuration : public detail::StringValue<Configuration> {
 public:
  using StringValue::StringValue;
  static constexpr std::string_view prefix = "Configuration";
  static const Configuration& empty();
  static const Configuration& compile();
  static const Configuration& runtime();
  static const Configuration& test();
  // The underscore is needed because default is a keyword.
  static const Configuration& default_();  // "default"
  static const Configuration& defaultCompile();
  static const Configuration& defaultRuntime();
  static const Configuration& provided();
  static const Configuration& import_();  // "import"
  static const Configuration& optional();
  static const Configuration& all();
};

}  // namespace quarry::core

// Has to stand outside the namespace and after the classes, whose hashCode it calls. A new value
// type needs its own line below before it can be a key in an unordered container.
#define QUARRY_CORE_STRING_VALUE_HASH(T)                                                     \
  template <>                                                                                \
  struct std::hash<quarry::core::T> {                                                        \
    std::size_t operator()(const quarry::core::T& v) const noexcept { return v.hashCode(); } \
  };
QUARRY_CORE_STRING_VALUE_HASH(Organization)
QUARRY_CORE_STRING_VALUE_HASH(ModuleName)
QUARRY_CORE_STRING_VALUE_HASH(Type)
QUARRY_CORE_STRING_VALUE_HASH(Classifier)
QUARRY_CORE_STRING_VALUE_HASH(Extension)
QUARRY_CORE_STRING_VALUE_HASH(Configuration)
#undef QUARRY_CORE_STRING_VALUE_HASH
