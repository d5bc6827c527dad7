#include "launcher/ParseArgs.h"

#include "lib/base/Exception.h"
#include "lib/base/Utf.h"
#include "lib/parsing/Combinators.h"

namespace zarn::api::internal {

namespace {

using namespace wendlar;

std::u16string concat(std::vector<std::u16string> parts) {
  std::u16string out;
  for (auto& p : parts) out += p;
  return out;
}

const auto& grammar() {
  static const auto parser = [] {
    auto whitespace = rule("whitespace", charsWhileIn(u" \t", 1));

    auto singleQuoted =
        rule("singleQuoted", seq(cutSeq(lit(u"'"), capture(charsWhileNotIn(u"'", 0))), lit(u"'")));

    // Inside double quotes a backslash escapes only a double quote or a backslash; before any
    // other character both are kept.
    auto doubleQuotedChar =
        rule("doubleQuotedChar",
             map(seq(lit(u"\\"), capture(AnyChar)), [](std::u16string c) -> std::u16string {
               return c == u"\"" || c == u"\\" ? c : u"\\" + c;
             }) | capture(charsWhileNotIn(u"\"\\", 1)));
    auto doubleQuoted = rule(
        "doubleQuoted", seq(cutSeq(lit(u"\""), map(rep(doubleQuotedChar), concat)), lit(u"\"")));

    auto unquotedChar = rule(
        "unquotedChar", map(seq(lit(u"\\"), capture(AnyChar)), [](std::u16string c) { return c; }) |
                            capture(charsWhileNotIn(u"\t \"'\\", 1)));
    auto unquoted = rule("unquoted", map(rep(unquotedChar, 1), concat));

    auto argPart = rule("argPart", singleQuoted | doubleQuoted | unquoted);
    auto arg = rule("arg", map(rep(argPart, 1), concat));

    return rule("parser", seq(opt(whitespace), rep(arg, 0, whitespace), opt(whitespace), End));
  }();
  return parser;
}

}  // namespace

std::vector<std::string> ParseArgs::parseShellArgs(std::string_view s) {
  // Unset or blank option variables are the common case: the grammar gives no words for them,
  // without building its input.
  if (s.find_first_not_of(" \t") == std::string_view::npos) return {};
  auto result = wendlar::parse(ParserInputSource::fromParserInput(zarn::base::toUtf16(s)),
                               grammar(), false, 0);
  if (!result.isSuccess())
    throw zarn::base::IllegalArgument("Failed to parse shell args: " + result.failure().msg());
  std::vector<std::string> words;
  words.reserve(result.success().value.size());
  for (const auto& w : result.success().value) words.push_back(zarn::base::toUtf8(w));
  return words;
}

}  // namespace zarn::api::internal
