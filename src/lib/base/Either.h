#pragma once
// A value that is either an error or a failure text (left) or a result (right): what the
// resolver's steps, the readers of the argument parser and the tagged JSON forms hand back.
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/base/Exception.h"
#include "lib/base/TextForms.h"

namespace zarn::base {

template <class L>
struct LeftValue {
  L value;
};
template <class R>
struct RightValue {
  R value;
};

// Builders that convert to any Either with the matching side: Left(e), Right(v).
template <class L>
LeftValue<std::decay_t<L>> Left(L&& v) {
  return {std::forward<L>(v)};
}
template <class R>
RightValue<std::decay_t<R>> Right(R&& v) {
  return {std::forward<R>(v)};
}

template <class L, class R>
class Either {
 public:
  using left_type = L;
  using right_type = R;

  // A default left value, as records that hold an Either are first built empty.
  Either() requires std::is_default_constructible_v<L> : v_(std::in_place_index<0>) {}
  template <class U>
  requires std::is_constructible_v<L, U> Either(LeftValue<U> l)
      : v_(std::in_place_index<0>, std::move(l.value)) {}
  template <class U>
  requires std::is_constructible_v<R, U> Either(RightValue<U> r)
      : v_(std::in_place_index<1>, std::move(r.value)) {}

  static Either left(L l) { return Either(std::in_place_index<0>, std::move(l)); }
  static Either right(R r) { return Either(std::in_place_index<1>, std::move(r)); }

  bool isLeft() const noexcept { return v_.index() == 0; }
  bool isRight() const noexcept { return v_.index() == 1; }

  // The payloads; asking for the absent side is an illegal-state failure.
  const L& leftValue() const {
    if (!isLeft()) throw IllegalState("Either.left on a right value");
    return std::get<0>(v_);
  }
  const R& rightValue() const {
    if (!isRight()) throw IllegalState("Either.right on a left value");
    return std::get<1>(v_);
  }
  L& leftValue() {
    if (!isLeft()) throw IllegalState("Either.left on a right value");
    return std::get<0>(v_);
  }
  R& rightValue() {
    if (!isRight()) throw IllegalState("Either.right on a left value");
    return std::get<1>(v_);
  }

  template <class F>
  auto map(F&& f) const -> Either<L, std::invoke_result_t<F, const R&>> {
    using E = Either<L, std::invoke_result_t<F, const R&>>;
    if (isLeft()) return E::left(std::get<0>(v_));
    return E::right(std::invoke(f, std::get<1>(v_)));
  }
  template <class F>
  auto leftMap(F&& f) const -> Either<std::invoke_result_t<F, const L&>, R> {
    using E = Either<std::invoke_result_t<F, const L&>, R>;
    if (isLeft()) return E::left(std::invoke(f, std::get<0>(v_)));
    return E::right(std::get<1>(v_));
  }

  bool operator==(const Either& o) const { return v_ == o.v_; }

  // "Left(x)" or "Right(x)".
  std::string toString() const {
    if (isLeft()) return "Left(" + showPayload(std::get<0>(v_)) + ")";
    return "Right(" + showPayload(std::get<1>(v_)) + ")";
  }

 private:
  template <std::size_t I, class U>
  Either(std::in_place_index_t<I> i, U&& u) : v_(i, std::forward<U>(u)) {}

  template <class U>
  static std::string showPayload(const U& u) {
    if constexpr (std::is_same_v<U, std::exception_ptr>) {
      return messageOf(u);
    } else {
      return zarn::base::show(u);
    }
  }

  std::variant<L, R> v_;
};

}  // namespace zarn::base
