/*
 * Builds readable text for a value by choosing its form from the type at compile time. show() is
 * the entry: it tests the type against one ordered chain of cases, helped by the traits in detail,
 * and the forms for containers and wrappers call show() again on what they hold, so nested values
 * work to any depth. Nothing is shared between calls; each one returns a new string.
 */
#pragma once
// The shared text forms of values: "Some(x)", "None", "List(a, b)", "Map(k -> v)",
// "Set(a, b)", "(a,b)". A type takes part by a toString() member or a free toString(const T&)
// found by argument-dependent lookup.
#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zarn::base {

// Declared ahead of showSeq and showMap, which call it and are called by it. Argument-dependent
// lookup alone would not find it for an int or a std::string.
template <class T>
std::string show(const T& v);

namespace detail {
template <class T>
concept HasMemberToString = requires(const T& t) {
  { t.toString() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasFreeToString = requires(const T& t) {
  { toString(t) } -> std::convertible_to<std::string>;
};
// These traits match the exact standard template only: a class derived from std::vector is not
// IsVector.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class T>
struct IsSet : std::false_type {};
template <class K, class C, class A>
struct IsSet<std::set<K, C, A>> : std::true_type {};
template <class K, class H, class E, class A>
struct IsSet<std::unordered_set<K, H, E, A>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

// "<prefix>(a, b, c)" over any range, each element shown with showElement.
template <class Range, class ShowElement>
std::string showSeqWith(std::string_view prefix, const Range& r, ShowElement&& showElement,
                        std::string_view sep = ", ") {
  std::string out(prefix);
  out += '(';
  bool first = true;
  for (const auto& e : r) {
    // The separator goes before every element but the first, so an empty range gives "List()" and
    // 1, 2 gives "List(1, 2)".
    if (!first) out += sep;
    first = false;
    out += showElement(e);
  }
  out += ')';
  return out;
}

// "<prefix>(a, b, c)" over any range, each element shown with show().
template <class Range>
std::string showSeq(std::string_view prefix, const Range& r, std::string_view sep = ", ") {
  // Wrapped in a lambda because the name of a template cannot be deduced as an argument.
  return showSeqWith(
      prefix, r, [](const auto& e) { return show(e); }, sep);
}

// "Map(k1 -> v1, k2 -> v2)" over any range of pairs.
template <class Range>
std::string showMap(const Range& r, std::string_view prefix = "Map") {
  std::string out(prefix);
  out += '(';
  bool first = true;
  // Entries come in the range's own order, which for an unordered map is unspecified.
  for (const auto& [k, v] : r) {
    if (!first) out += ", ";
    first = false;
    out += show(k);
    out += " -> ";
    out += show(v);
  }
  out += ')';
  return out;
}

template <class T>
std::string show(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    return std::string(v);
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    // The pointer must not be null.
    return std::string(v);
  } else if constexpr (std::is_array_v<U>) {
    // A string literal arrives here: "abc" is a char[4], read up to its null.
    return std::string(v);
  } else if constexpr (std::is_same_v<U, bool>) {
    // bool and char are integral too, so they must be tested before that case: true would
    // otherwise show as "1" and 'a' as "97".
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<U, char>) {
    return std::string(1, v);
  } else if constexpr (std::is_integral_v<U>) {
    return std::to_string(v);
  } else if constexpr (detail::HasMemberToString<U>) {
    return v.toString();
  } else if constexpr (detail::HasFreeToString<U>) {
    return toString(v);
  } else if constexpr (detail::IsOptional<U>::value) {
    return v ? "Some(" + show(*v) + ")" : std::string("None");
  } else if constexpr (detail::IsSharedPtr<U>::value) {
    return v ? show(*v) : std::string("null");
  } else if constexpr (detail::IsPair<U>::value) {
    // No blank after the comma, unlike in the sequences.
    return "(" + show(v.first) + "," + show(v.second) + ")";
  } else if constexpr (detail::IsMap<U>::value) {
    return showMap(v);
  } else if constexpr (detail::IsSet<U>::value) {
    return showSeq("Set", v);
  } else if constexpr (detail::IsVector<U>::value) {
    return showSeq("List", v);
  } else {
    // Depends on U, so that it fires only for a type that reaches this branch.
    static_assert(sizeof(U) == 0, "no text form for this type");
  }
}

}  // namespace zarn::base
