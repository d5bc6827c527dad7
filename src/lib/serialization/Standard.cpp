/*
 * Holds the parts of the standard readers that need no template: turning text into floating-point
 * numbers, matching boolean words and reducing input to one UTF-16 unit. The number helpers report
 * bad text with NumberFormatException, and the two public parsers share one template so that float
 * and double accept the same named values.
 */
#include "lib/serialization/Standard.h"

#include <charconv>
#include <cstdlib>

#include "lib/numbers/NumberParse.h"
#include "lib/numbers/Saturating.h"

namespace vostel {

namespace detail {

namespace {
template <class F>
F parseFloating(std::string_view s) {
  if (s == "NaN") return std::numeric_limits<F>::quiet_NaN();
  if (s == "Infinity") return std::numeric_limits<F>::infinity();
  if (s == "-Infinity") return -std::numeric_limits<F>::infinity();
  F d = 0;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // Decimal text only: the named values above are the only words accepted.
  bool ok = !s.empty();
  // Without this filter from_chars would also accept words such as inf and nan.
  for (char c : s)
    ok &= (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  if (!ok) throw core::NumberFormatException("For input string: \"" + std::string(s) + "\"");
  // from_chars takes no leading plus sign, so it is skipped here; the text is known not to be
  // empty.
  if (*b == '+') ++b;
  if constexpr (std::is_same_v<F, double>) {
    std::string_view t(b, static_cast<std::size_t>(e - b));
    // Doubles in JSON form go through the JSON parser's own conversion; other spellings continue
    // below.
    if (tarvo::isJsonNumber(t)) return tarvo::parseJsonDouble(t);
  }
  auto r = std::from_chars(b, e, d);
  if (r.ptr != e || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
    throw core::NumberFormatException("For input string: \"" + std::string(s) + "\"");
  }
  if (r.ec == std::errc::result_out_of_range) {
    // On a range error from_chars leaves d unchanged, so strtof or strtod supplies the infinity or
    // the tiny value: the float text 1e99 gives infinity. They need a terminated string, hence the
    // copy.
    std::string t(b, e);
    if constexpr (std::is_same_v<F, float>) {
      d = std::strtof(t.c_str(), nullptr);
    } else {
      d = std::strtod(t.c_str(), nullptr);
    }
  }
  return d;
}
}  // namespace

double parseDoubleText(std::string_view s) { return parseFloating<double>(s); }
float parseFloatText(std::string_view s) { return parseFloating<float>(s); }

void outOfRange(const std::string& text) { throw core::NumberFormatException(text); }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only the ASCII letters are folded; other bytes must match exactly.
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace detail

namespace {
// Skips whatever members an object has and yields unit.
class UnitObject final : public ObjVisitor {
 public:
  Visitor& visitKey(int) override { return core::NoOpVisitor::instance(); }
  void visitKeyValue(Box) override {}
  Visitor& subVisitor() override { return core::NoOpVisitor::instance(); }
  void visitValue(Box, int) override {}
  Box visitEnd(int) override { return Box(std::monostate{}); }
};
}  // namespace

ObjVisitorPtr UnitRW::visitObject(int, bool, int) { return std::make_unique<UnitObject>(); }

Box BooleanRW::visitString(std::string_view s, int) {
  if (detail::equalsIgnoreCase(s, "true")) return Box(true);
  if (detail::equalsIgnoreCase(s, "false")) return Box(false);
  throw zarn::base::IllegalArgument("For input string: \"" + std::string(s) + "\"");
}

Box StringRW::visitChar(char16_t c, int) {
  std::string s;
  core::appendWtf8(s, c);
  return Box(std::move(s));
}

Box CharRW::visitString(std::string_view s, int) {
  if (s.empty()) throw core::Abort("expected char got empty string");
  std::size_t i = 0;
  std::uint32_t cp = core::decodeWtf8(s, i);
  // When decoding fails, the first byte itself is taken as the character.
  if (cp == 0xFFFFFFFFu) cp = static_cast<unsigned char>(s[0]);
  // The first UTF-16 unit.
  if (cp >= 0x10000) cp = 0xD800 + ((cp - 0x10000) >> 10);
  // Text after the first character is ignored, and a character beyond U+FFFF leaves just its high
  // surrogate: U+1F600 gives 0xD83D.
  return Box(static_cast<char16_t>(cp));
}

Box CharRW::visitFloat32(float f, int) {
  return Box(static_cast<char16_t>(tarvo::saturatingToInt32(f)));
}
Box CharRW::visitFloat64(double d, int) {
  return Box(static_cast<char16_t>(tarvo::saturatingToInt32(d)));
}

}  // namespace vostel
