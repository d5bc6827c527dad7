#pragma once
// The result of a parse: the grammar's value and end index, or a failure with its label, index
// and the input it needs for its message.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/TextForms.h"
#include "lib/parsing/ParsingRun.h"

namespace wendlar {

struct ParsedExtra {
  std::shared_ptr<const IndexedParserInput> input;
  ParserFn originalParser;
  std::vector<std::pair<std::string, std::int32_t>> stack;
};

template <class T>
struct ParsedSuccess {
  T value;
  std::int32_t index;
  bool operator==(const ParsedSuccess&) const = default;
  std::string toString() const {
    return "Parsed.Success(" + zarn::base::show(value) + ", " + std::to_string(index) + ")";
  }
};

// Not a record: two failures are equal only when they are the same object.
class ParsedFailure {
 public:
  ParsedFailure(std::string label, std::int32_t index, ParsedExtra extra)
      : label(std::move(label)), index(index), extra(std::move(extra)) {}

  std::string label;
  std::int32_t index;
  ParsedExtra extra;

  // "Position L:C, found \"...\"" without a label, else "Expected <label>:L:C, found ...".
  std::string msg() const;
  std::string toString() const { return "Parsed.Failure(" + msg() + ")"; }

  static std::string formatMsg(const IndexedParserInput& input,
                               const std::vector<std::pair<std::string, std::int32_t>>& stack, std::int32_t index);
  static std::string formatStack(const IndexedParserInput& input,
                                 const std::vector<std::pair<std::string, std::int32_t>>& stack);
  // The next 10 characters at most, quoted.
  static std::string formatTrailing(const IndexedParserInput& input, std::int32_t index);
};

template <class T>
class Parsed {
 public:
  // NOLINTNEXTLINE
  Parsed(ParsedSuccess<T> s) : v_(std::move(s)) {}
  // NOLINTNEXTLINE
  Parsed(ParsedFailure f) : v_(std::move(f)) {}

  bool isSuccess() const noexcept { return v_.index() == 0; }
  const ParsedSuccess<T>& success() const { return std::get<0>(v_); }
  const ParsedFailure& failure() const { return std::get<1>(v_); }
  std::string toString() const { return isSuccess() ? success().toString() : failure().toString(); }

  // From a finished run.
  static Parsed fromParsingRun(ParsingRun& run) {
    if (run.isSuccess) {
      if constexpr (std::is_same_v<T, Unit>)
        return ParsedSuccess<T>{Unit{}, run.index};
      else
        return ParsedSuccess<T>{std::any_cast<T>(std::move(run.successValue)), run.index};
    }
    std::string label = run.lastFailureMsg ? run.lastFailureMsg->render() : std::string();
    return ParsedFailure(std::move(label), run.index, ParsedExtra{run.input, run.originalParser, run.failureStack});
  }

 private:
  std::variant<ParsedSuccess<T>, ParsedFailure> v_;
};

}  // namespace wendlar
