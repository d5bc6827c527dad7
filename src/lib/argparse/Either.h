/*
 * Keeps one of two values in a pair of optionals, of which exactly one is filled. The private
 * constructor leaves the two factories as the way to make one from scratch, and asking for the
 * absent side throws IllegalState.
 */
#pragma once
// A value or a failure description, as the readers and the parser entry hand them back.
#include <optional>
#include <utility>

#include "lib/base/Exception.h"

namespace pilvane {

template <class L, class R>
class Either {
 public:
  static Either Left(L l) {
    Either e;
    e.left_.emplace(std::move(l));
    return e;
  }
  static Either Right(R r) {
    Either e;
    e.right_.emplace(std::move(r));
    return e;
  }

  bool isLeft() const noexcept { return left_.has_value(); }
  bool isRight() const noexcept { return right_.has_value(); }

  const L& left() const {
    if (!left_) throw zarn::base::IllegalState("Either.left on a right value");
    return *left_;
  }
  const R& right() const {
    if (!right_) throw zarn::base::IllegalState("Either.right on a left value");
    return *right_;
  }
  R& right() {
    if (!right_) throw zarn::base::IllegalState("Either.right on a left value");
    return *right_;
  }

  // Compares side as well as value: when L and R are the same type, a left 1 still differs from a
  // right 1.
  bool operator==(const Either&) const = default;

 private:
  Either() = default;
  std::optional<L> left_;
  std::optional<R> right_;
};

}  // namespace pilvane
