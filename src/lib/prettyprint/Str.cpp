/*
 * Parses text with ANSI escapes into characters and a parallel list of attribute states, and
 * writes such strings back out with escapes. Parsing looks each escape up in a trie built once,
 * updates a running state and stamps that state on the characters that follow. The editing
 * operations build new strings and leave their source as it was; overlays even share its
 * characters. All of them rely on there being exactly one state for each UTF-16 unit, which the
 * private constructor checks.
 */
#include "lib/prettyprint/Str.h"

#include <optional>
#include <utility>

#include "lib/base/Exception.h"
#include "lib/base/Utf.h"
#include "lib/prettyprint/Trie.h"

namespace krovi {

namespace {

using zarn::base::require;

// What a known escape sequence does: apply an attribute, or read a 24-bit colour of a category.
struct ParseAction {
  // One of the two is set: attr for a complete sequence, category for a prefix whose colour
  // numbers still have to be read.
  AttrPtr attr;
  const ColorCategory* category = nullptr;
};

// Widens byte by byte, which is right for ASCII only.
std::u16string u16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Built on the first call and then shared by all parsing. Attributes without an escape of their
// own are left out, and the two 24-bit entries hold just the fixed prefix, since the numbers after
// it vary.
const Trie<ParseAction>& parseMap() {
  static const Trie<ParseAction> trie = [] {
    std::vector<std::pair<std::u16string, ParseAction>> pairs;
    for (const Category* category : Attr::categories())
      for (const AttrPtr& attr : category->all())
        if (auto escape = attr->escapeOpt())
          pairs.emplace_back(u16(*escape), ParseAction{attr, nullptr});
    pairs.emplace_back(u"\x1b[0m", ParseAction{Attr::Reset(), nullptr});
    pairs.emplace_back(u"\x1b[38;2;", ParseAction{nullptr, &Color()});
    pairs.emplace_back(u"\x1b[48;2;", ParseAction{nullptr, &Back()});
    return Trie<ParseAction>(std::move(pairs));
  }();
  return trie;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One to three digits; std::nullopt when none.
std::optional<int32_t> readNumber(std::u16string_view text, std::size_t& pos) {
  int32_t value = 0;
  std::size_t digits = 0;
  // Three digits keep the value at 999 or below, so it cannot overflow. A fourth digit stays
  // unread and makes the caller's next check fail: "1234;" gives 123 and then finds "4" where a
  // separator must be.
  while (digits < 3 && pos < text.size() && isDigit(text[pos])) {
    value = value * 10 + (text[pos] - u'0');
    ++pos;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// Consumes the semicolon only when a digit follows, so a missing number is caught here and pos
// stays put.
bool readSeparator(std::u16string_view text, std::size_t& pos) {
  if (pos + 1 < text.size() && text[pos] == u';' && isDigit(text[pos + 1])) {
    ++pos;
    return true;
  }
  return false;
}

// r;g;bm after a 24-bit colour prefix; std::nullopt when anything is missing or out of range.
std::optional<int32_t> readTrueColor(std::u16string_view text, std::size_t& pos) {
  // On failure pos may already have moved past some numbers; the caller has to put it back.
  auto r = readNumber(text, pos);
  if (!r || !readSeparator(text, pos)) return std::nullopt;
  auto g = readNumber(text, pos);
  if (!g || !readSeparator(text, pos)) return std::nullopt;
  auto b = readNumber(text, pos);
  if (!b || pos >= text.size() || text[pos] != u'm') return std::nullopt;
  ++pos;
  // Three digits allow up to 999, so the range is checked separately once the whole sequence has
  // been read.
  if (*r >= 256 || *g >= 256 || *b >= 256) return std::nullopt;
  return ColorCategory::trueIndex(*r, *g, *b);
}

// Writes the character at i as UTF-8. For a surrogate pair it also moves i onto the low half, so
// the caller's own increment then passes the whole pair.
void appendUnit(std::string& out, const std::u16string& chars, std::size_t& i) {
  char16_t c = chars[i];
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 &&
      chars[i + 1] <= 0xDFFF) {
    // Each half carries 10 bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(chars[i + 1]) - 0xDC00);
    zarn::base::appendUtf8(out, cp);
    ++i;
    return;
  }
  zarn::base::appendUtf8(out, c);  // a lone surrogate becomes U+FFFD
}

}  // namespace

std::string toString(ErrorMode) { return "Sanitize"; }

Str::Str() : Str(std::make_shared<const std::u16string>(), {}) {}

// The lists must match in length because the other methods use one index for both. The Rep is
// filled in while still mutable and is const from then on.
Str::Str(std::shared_ptr<const std::u16string> chars, std::vector<State> colors) {
  if (chars->size() != colors.size()) throw zarn::base::IllegalArgument("requirement failed");
  auto rep = std::make_shared<Rep>();
  rep->chars = std::move(chars);
  rep->colors = std::move(colors);
  rep_ = std::move(rep);
}

Str Str::apply(std::string_view text, ErrorMode mode) {
  return apply(zarn::base::toUtf16(text), mode);
}

Str Str::apply(std::u16string_view text, ErrorMode) {
  const Trie<ParseAction>& map = parseMap();
  std::u16string chars;
  std::vector<State> states;
  chars.reserve(text.size());
  states.reserve(text.size());
  // Carries the current style from one character to the next; escapes change it and add no
  // character of their own.
  State state = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char16_t c = text[pos];
    // 0x1b is ESC, and 0x9b is the single-character form of ESC followed by "[".
    if (c == 0x1b || c == 0x9b) {
      auto match = map.query(text, static_cast<int32_t>(pos));
      if (!match) {
        ++pos;  // Sanitize: drop the escape character alone
      } else if (match->value->attr) {
        state = match->value->attr->transform(state);
        pos += static_cast<std::size_t>(match->length);
      } else {
        // Remembered because the colour numbers are read after the prefix and may turn out
        // malformed.
        std::size_t escapeAt = pos;
        pos += static_cast<std::size_t>(match->length);
        const ColorCategory* category = match->value->category;
        if (auto index = readTrueColor(text, pos)) {
          State value = 273 + State{*index};
          // The category's old bits are cleared first, or the previous colour would mix with the
          // new one; the other categories keep theirs.
          state = (state & ~category->mask()) |
                  static_cast<State>(static_cast<uint64_t>(value) << category->offset());
        } else {
          // Drops the escape character alone and reads the rest again as text: ESC followed by
          // "[38;2;300;0;0mX" leaves "[38;2;300;0;0mX", as 300 is out of range.
          pos = escapeAt + 1;
        }
      }
      continue;
    }
    chars.push_back(c);
    states.push_back(state);
    ++pos;
  }
  // The space was reserved for the full input, escapes included, so the surplus is given back.
  chars.shrink_to_fit();
  states.shrink_to_fit();
  return Str(std::make_shared<const std::u16string>(std::move(chars)), std::move(states));
}

Str Str::fromArrays(std::u16string_view chars, std::span<const State> states) {
  if (chars.size() != states.size()) throw zarn::base::IllegalArgument("requirement failed");
  return Str(std::make_shared<const std::u16string>(chars),
             std::vector<State>(states.begin(), states.end()));
}

// The separator keeps its own styles and appears only between elements; no elements give the empty
// string.
Str Str::join(std::span<const Str> elements, const Str& separator) {
  std::size_t total = 0;
  for (const Str& e : elements) total += e.chars().size();
  // The guard matters because the size is unsigned: with no elements, size minus 1 would wrap to a
  // huge number.
  if (!elements.empty()) total += (elements.size() - 1) * separator.chars().size();
  std::u16string chars;
  std::vector<State> states;
  chars.reserve(total);
  states.reserve(total);
  bool first = true;
  for (const Str& e : elements) {
    if (!first) {
      chars += separator.chars();
      states.insert(states.end(), separator.colors().begin(), separator.colors().end());
    }
    first = false;
    chars += e.chars();
    states.insert(states.end(), e.colors().begin(), e.colors().end());
  }
  return fromArrays(chars, states);
}

std::string Str::render() const {
  const std::u16string& chars = *rep_->chars;
  const std::vector<State>& colors = rep_->colors;
  const std::vector<const Category*>& categories = Attr::categories();
  std::string out;
  out.reserve(chars.size() * 6);
  State previous = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // Codes go out before the character they apply to, and a run of equally styled characters gets
    // them once.
    if (colors[i] != previous) {
      Attrs::emitAnsiCodes0(previous, colors[i], out, categories);
      previous = colors[i];
    }
    // A surrogate pair is written as one code point; its low half keeps the state of the high one
    // when they differ, since no code can sit inside a UTF-8 sequence.
    appendUnit(out, chars, i);
  }
  Attrs::emitAnsiCodes0(previous, 0, out, categories);
  return out;
}

// Copies of a string share the Rep, so the conversion runs once for all of them, even across
// threads. The reference lasts as long as some copy does.
const std::string& Str::plainText() const {
  std::call_once(rep_->plainOnce, [this] { rep_->plain = zarn::base::toUtf8(*rep_->chars); });
  return rep_->plain;
}

// Positions count UTF-16 units and end is exclusive: 1 to 3 of "abcd" is "bc". A cut inside a
// surrogate pair leaves a lone half.
Str Str::substring(int32_t start, int32_t end) const {
  int32_t len = length();
  require(start >= 0 && start <= len, "substring start parameter [" + std::to_string(start) +
                                          "] must be between 0 and length:" + std::to_string(len));
  require(end >= start && end <= len, "substring end parameter [" + std::to_string(end) +
                                          "] must be between start " + std::to_string(start) +
                                          " and length:" + std::to_string(len));
  auto s = static_cast<std::size_t>(start);
  auto n = static_cast<std::size_t>(end - start);
  return Str(std::make_shared<const std::u16string>(rep_->chars->substr(s, n)),
             std::vector<State>(rep_->colors.begin() + start, rep_->colors.begin() + end));
}

Str Str::overlay(const Attrs& attrs, int32_t start, int32_t end) const {
  // A non-owning handle: the set outlives this call.
  AttrsPtr handle(std::shared_ptr<const Attrs>(), &attrs);
  Overlay one{handle, start, end};
  return overlayAll(std::span<const Overlay>(&one, 1));
}

// Overlays are applied in order, each one transforming the states left by those before it. The
// work is done on a copy, so a failed check leaves this string unchanged.
Str Str::overlayAll(std::span<const Overlay> overlays) const {
  std::vector<State> colors = rep_->colors;
  int32_t len = length();
  for (const auto& [attrs, start, end] : overlays) {
    require(end >= start, "end:" + std::to_string(end) + " must be greater than start:" +
                              std::to_string(start) + " in kroviStr#overlay call");
    require(start >= 0, "start:" + std::to_string(start) + " must be greater than or equal to 0");
    require(end <= len, "end:" + std::to_string(end) +
                            " must be less than or equal to length:" + std::to_string(len));
    for (int32_t i = start; i < end; ++i)
      colors[static_cast<std::size_t>(i)] = attrs->transform(colors[static_cast<std::size_t>(i)]);
  }
  return Str(rep_->chars, std::move(colors));
}

bool Str::operator==(const Str& other) const {
  return *rep_->chars == *other.rep_->chars && rep_->colors == other.rep_->colors;
}

// Hashes characters and states separately and adds the two, so strings equal under operator== hash
// alike. Unsigned arithmetic lets overflow wrap, and "a" in state 0 gives 128 + 31 = 159.
int32_t Str::hashCode() const {
  uint32_t hc = 1;
  for (char16_t u : *rep_->chars) hc = 31 * hc + u;
  uint32_t hs = 1;
  for (State v : rep_->colors) {
    auto u = static_cast<uint64_t>(v);
    // Folds the upper 32 bits into the lower ones, so that attributes stored high in the state
    // also count.
    hs = 31 * hs + static_cast<uint32_t>(u ^ (u >> 32));
  }
  return static_cast<int32_t>(hc + hs);
}

}  // namespace krovi
