#pragma once
// How compound parsers combine values, chosen at compile time from the shapes of the parts:
// sequences drop no-value sides and flatten tuples on the left (up to 22 values), repetitions
// collect into a list, optionals wrap into an optional.
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/parsing/ParsingRun.h"

namespace wendlar::Implicits {

template <class T>
struct TupleSize : std::integral_constant<std::size_t, 0> {};
template <class... Ts>
struct TupleSize<std::tuple<Ts...>> : std::integral_constant<std::size_t, sizeof...(Ts)> {};

template <class L, class R>
struct Sequencer {
  static auto apply(L l, R r) {
    if constexpr (std::is_same_v<L, Unit>) {
      return r;
    } else if constexpr (std::is_same_v<R, Unit>) {
      return l;
    } else if constexpr (TupleSize<L>::value >= 2 && TupleSize<L>::value <= 21) {
      return std::tuple_cat(std::move(l), std::tuple<R>(std::move(r)));
    } else {
      return std::tuple<L, R>(std::move(l), std::move(r));
    }
  }
  using type = decltype(apply(std::declval<L>(), std::declval<R>()));
};

template <class T>
struct Repeater {
  using Accumulator = std::vector<T>;
  using type = std::vector<T>;
  static Accumulator initial() {
    Accumulator a;
    a.reserve(16);
    return a;
  }
  static void accumulate(T item, Accumulator& acc) { acc.push_back(std::move(item)); }
  static type result(Accumulator& acc) { return std::move(acc); }
};

// Repeating a no-value parser yields no value.
template <>
struct Repeater<Unit> {
  using Accumulator = Unit;
  using type = Unit;
  static Accumulator initial() { return {}; }
  static void accumulate(Unit, Accumulator&) {}
  static type result(Accumulator&) { return {}; }
};

template <class T>
struct Optioner {
  using type = std::optional<T>;
  static type none() { return std::nullopt; }
  static type some(T v) { return type(std::move(v)); }
};

template <>
struct Optioner<Unit> {
  using type = Unit;
  static type none() { return {}; }
  static type some(Unit) { return {}; }
};

}  // namespace wendlar::Implicits
