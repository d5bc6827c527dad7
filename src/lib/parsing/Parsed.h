#pragma once
// The result of a parse: the grammar's value and end index, or a failure with its label, index
// and the input it needs for its message.
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/TextForms.h"
#include "lib/parsing/Implicits.h"
#include "lib/parsing/ParsingRun.h"

namespace wendlar {

struct ParsedExtra {
  std::shared_ptr<const IndexedParserInput> input;
  ParserFn originalParser;
  std::vector<std::pair<std::string, std::int32_t>> stack;
};

namespace detail {
// Text forms of parse values; captured texts are UTF-16 and show as their UTF-8 form.
std::string showText(const std::u16string& s);
template <class T>
std::string showValue(const T& v);
template <class... Ts, std::size_t... I>
std::string showTuple(const std::tuple<Ts...>& t, std::index_sequence<I...>) {
  std::string out = "(";
  ((out += (I ? "," : "") + showValue(std::get<I>(t))), ...);
  return out + ")";
}
template <class T>
std::string showValue(const T& v) {
  if constexpr (std::is_same_v<T, std::u16string>) {
    return showText(v);
  } else if constexpr (zarn::base::detail::IsVector<T>::value) {
    return zarn::base::showSeqWith("List", v, [](const auto& e) { return showValue(e); });
  } else if constexpr (zarn::base::detail::IsOptional<T>::value) {
    return v ? "Some(" + showValue(*v) + ")" : std::string("None");
  } else if constexpr (Implicits::TupleSize<T>::value > 0) {
    return showTuple(v, std::make_index_sequence<std::tuple_size_v<T>>{});
  } else {
    return zarn::base::show(v);
  }
}
}  // namespace detail

template <class T>
struct ParsedSuccess {
  T value;
  std::int32_t index;
  bool operator==(const ParsedSuccess&) const = default;
  std::string toString() const {
    return "Parsed.Success(" + detail::showValue(value) + ", " + std::to_string(index) + ")";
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
                               const std::vector<std::pair<std::string, std::int32_t>>& stack,
                               std::int32_t index);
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
    return ParsedFailure(std::move(label), run.index,
                         ParsedExtra{run.input, run.originalParser, run.failureStack});
  }

 private:
  std::variant<ParsedSuccess<T>, ParsedFailure> v_;
};

}  // namespace wendlar
