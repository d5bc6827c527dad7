#pragma once
// The outcome of an operation shared with the build tool proper: success with a value, or a
// failure with a message and optional path, position, exceptions, ticker prefix and next failure.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/TextForms.h"

namespace zarn::api::daemon {

struct ResultFailure {
  std::string error;
  std::optional<std::string> path;  // the path's text, when the failure concerns a file
  std::int32_t index = -1;
  std::vector<std::string> exception;  // text forms of the failures behind this one
  std::string tickerPrefix;
  std::shared_ptr<const ResultFailure> next;

  bool operator==(const ResultFailure& o) const;
  std::string toString() const;
};

template <class T>
class Result {
 public:
  struct Success {
    T value;
    bool operator==(const Success&) const = default;
    std::string toString() const { return "Success(" + zarn::base::show(value) + ")"; }
  };
  using Failure = ResultFailure;

  // NOLINTNEXTLINE: both cases convert to the family.
  Result(Success s) : v_(std::move(s)) {}
  // NOLINTNEXTLINE
  Result(Failure f) : v_(std::move(f)) {}

  // From an either-value whose left side is an error message: the right side gives Success,
  // the left side a Failure with that message and every other field empty.
  template <class Either>
  static Result fromEither(Either e) {
    if (e.isRight()) return Success{std::move(e.rightValue())};
    Failure f;
    f.error = e.leftValue();
    return f;
  }

  bool isSuccess() const noexcept { return v_.index() == 0; }
  const Success& success() const { return std::get<0>(v_); }
  const Failure& failure() const { return std::get<1>(v_); }

  std::optional<T> toOption() const {
    if (isSuccess()) return success().value;
    return std::nullopt;
  }

  bool operator==(const Result&) const = default;
  std::string toString() const { return isSuccess() ? success().toString() : failure().toString(); }

 private:
  std::variant<Success, Failure> v_;
};

}  // namespace zarn::api::daemon
