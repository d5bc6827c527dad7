/*
 * Implements the string, boolean and integer readers, which look at the last token given for their
 * argument, so a later value overrides an earlier one. The boolean and integer readers run inside
 * tryEither, so bad input comes back as a failure text; the string reader has no such wrapper and
 * raises when there is no token. Parsing works on UTF-16 code units, while messages quote the
 * token as given.
 */
#include "lib/argparse/TokensReader.h"

#include <unicode/uchar.h>

#include <typeinfo>

#include "lib/base/Utf.h"

namespace pilvane {

namespace {

std::string forInputString(std::string_view token) {
  return "For input string: \"" + std::string(token) + "\"";
}

}  // namespace

std::string exceptionText(const std::exception_ptr& e) { return zarn::base::failureText(e); }

std::string exceptionTrace(const std::exception_ptr& e) { return zarn::base::causeChainText(e); }

// The default for kinds that do not override it, such as FlagReader, where presence is all that
// counts.
Either<std::string, std::any> TokensReader::readAny(const Tokens&) const {
  throw zarn::base::IllegalState("this reader kind reads no tokens");
}

Either<std::string, std::string> StringRead::read(const Tokens& tokens) const {
  if (tokens.empty()) throw zarn::base::IllegalArgument("no token to read");
  return Either<std::string, std::string>::right(tokens.back());
}

namespace {
// Letter-case-blind comparison of one UTF-16 code unit, as a JVM compares texts ignoring case.
bool sameIgnoringCase(char16_t a, char16_t b) {
  if (a == b) return true;
  // Capitals are compared first and their lower-case forms second, as some letters agree in only
  // one direction. U+017F has the capital S, so it matches s.
  UChar32 ua = u_toupper(a), ub = u_toupper(b);
  if (ua == ub) return true;
  return u_tolower(ua) == u_tolower(ub);
}

bool equalsIgnoreCase(const std::u16string& a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!sameIgnoringCase(a[i], b[i])) return false;
  return true;
}
}  // namespace

Either<std::string, bool> BooleanRead::read(const Tokens& tokens) const {
  return tryEither([&]() -> bool {
    if (tokens.empty()) throw zarn::base::IllegalArgument("no token to read");
    std::u16string t = zarn::base::toUtf16(tokens.back());
    if (equalsIgnoreCase(t, u"true")) return true;
    if (equalsIgnoreCase(t, u"false")) return false;
    throw zarn::base::IllegalArgument(forInputString(tokens.back()));
  });
}

std::int32_t parseInt32(std::string_view token) {
  std::u16string s = zarn::base::toUtf16(token);
  auto fail = [&]() { return NumberFormatException(forInputString(token)); };
  if (s.empty()) throw fail();
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == u'-' || s[0] == u'+') {
    negative = s[0] == u'-';
    i = 1;
    if (s.size() == 1) throw fail();
  }
  // Accumulate negatively so that the minimum value needs no special case.
  const std::int64_t limit = negative ? -2147483648LL : -2147483647LL;
  std::int64_t result = 0;
  for (; i < s.size(); ++i) {
    char16_t c = s[i];
    // Each code unit is tested alone, so a digit of another script passes if it fits one unit, and
    // halves of a surrogate pair fail.
    if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) throw fail();
    std::int32_t d = u_charDigitValue(c);
    if (d < 0 || d > 9) throw fail();
    result = result * 10 - d;
    // Checking after each digit keeps the 64-bit total far from overflow. "2147483648" reaches
    // -2147483648, below the limit of -2147483647, and fails; with a minus sign the limit is one
    // lower and it passes.
    if (result < limit) throw fail();
  }
  return static_cast<std::int32_t>(negative ? result : -result);
}

Either<std::string, std::int32_t> IntRead::read(const Tokens& tokens) const {
  return tryEither([&]() -> std::int32_t {
    if (tokens.empty()) throw zarn::base::IllegalArgument("no token to read");
    return parseInt32(tokens.back());
  });
}

std::shared_ptr<const StringRead> stringRead() {
  static const auto r = std::make_shared<const StringRead>();
  return r;
}
std::shared_ptr<const BooleanRead> booleanRead() {
  static const auto r = std::make_shared<const BooleanRead>();
  return r;
}
std::shared_ptr<const IntRead> intRead() {
  static const auto r = std::make_shared<const IntRead>();
  return r;
}
std::shared_ptr<const FlagRead> flagRead() {
  static const auto r = std::make_shared<const FlagRead>();
  return r;
}

}  // namespace pilvane
