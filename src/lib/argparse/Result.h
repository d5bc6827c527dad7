/*
 * Holds either a stage's value or a Failure in one variant, and chains stages through flatMap,
 * which runs the next stage on a value and hands a failure on. A Failure is an exception, a list
 * of per-argument errors, or a mismatch between tokens and arguments. Equality of the types that
 * hold an exception_ptr compares the pointers, so two such failures match only if they share the
 * same exception object.
 */
#pragma once
// The outcome of every stage of a parse: a success with the stage's value, or one of three
// failures that carry no value and so pass unchanged from stage to stage.
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/argparse/ArgSig.h"

namespace pilvane {

// One argument's error.
struct ParamError {
  struct Failed {
    ArgSig arg;
    Tokens tokens;
    std::string errMsg;
    bool operator==(const Failed&) const = default;
  };
  struct Exception {
    ArgSig arg;
    Tokens tokens;
    std::exception_ptr ex;
    bool operator==(const Exception&) const = default;
  };
  struct DefaultFailed {
    ArgSig arg;
    std::exception_ptr ex;
    bool operator==(const DefaultFailed&) const = default;
  };

  std::variant<Failed, Exception, DefaultFailed> value;

  bool operator==(const ParamError&) const = default;
  std::string toString() const;
};

struct Failure {
  struct Exception {
    std::exception_ptr t;
    bool operator==(const Exception&) const = default;
  };
  struct InvalidArguments {
    std::vector<ParamError> values;
    bool operator==(const InvalidArguments&) const = default;
  };
  // The grouping stage fills either incomplete alone, for an argument whose value token is absent,
  // or the other three lists together.
  struct MismatchedArguments {
    std::vector<ArgSig> missing;
    std::vector<std::string> unknown;
    std::vector<std::pair<ArgSig, Tokens>> duplicate;
    std::optional<ArgSig> incomplete;
    bool operator==(const MismatchedArguments&) const = default;
  };

  std::variant<Exception, InvalidArguments, MismatchedArguments> value;

  bool operator==(const Failure&) const = default;
  std::string toString() const;
};

template <class T>
class Result {
 public:
  static Result success(T v) { return Result(std::move(v)); }
  static Result failure(Failure f) { return Result(std::move(f)); }
  // NOLINTNEXTLINE: a failure converts to a result of any value type.
  Result(Failure f) : v_(std::move(f)) {}

  bool isSuccess() const noexcept { return v_.index() == 0; }
  // Calling this on a failure throws std::bad_variant_access, so check isSuccess first; failure()
  // does the same on a success.
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const Failure& failure() const { return std::get<1>(v_); }

  // f must itself return a Result, because a failure is rebuilt as f's return type R, whose value
  // type may differ from T.
  template <class F>
  auto flatMap(F&& f) const -> decltype(f(std::declval<const T&>())) {
    using R = decltype(f(std::declval<const T&>()));
    if (isSuccess()) return f(value());
    return R(failure());
  }

  bool operator==(const Result&) const = default;

  std::string toString() const {
    if (isSuccess()) return "Success(" + zarn::base::show(value()) + ")";
    return failure().toString();
  }

 private:
  explicit Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  std::variant<T, Failure> v_;
};

}  // namespace pilvane
