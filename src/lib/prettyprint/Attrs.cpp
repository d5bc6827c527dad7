/*
 * Packs a character's style into one State integer and turns changes of style into ANSI escape
 * codes. A category owns one bit field and builds its attributes in its constructor, each with a
 * mask of bits to clear and a mask of bits to set. Combining a list folds those masks into one
 * set, while emitAnsiCodes0 compares two states field by field and asks the categories that differ
 * for the code of the new value. The categories are shared objects created on first use, and their
 * lookup tables are filled at the first lookup.
 */
#include "lib/prettyprint/Attrs.h"

#include <functional>

#include "lib/base/Exception.h"
#include "lib/prettyprint/Errors.h"
#include "lib/prettyprint/Str.h"

namespace krovi {

namespace {

std::size_t mix(std::size_t h, std::size_t v) { return h * 31 + v; }

const char* const kReset = "\x1b[0m";

}  // namespace

Str Attrs::apply(const Str& str) const { return str.overlay(*this, 0, str.length()); }

// Walks from the last attribute to the first, with `r` holding the bits that later attributes have
// claimed. For {Red, Green}, Green claims the whole colour field, so Red adds no bit, is dropped,
// and Green comes back alone. For {Reset, Red} both stay, because Reset still clears the fields
// outside colour. An empty list gives an empty set.
AttrsPtr Attrs::apply(const std::vector<AttrPtr>& attrs) {
  State r = 0;
  State a = 0;
  std::vector<AttrPtr> kept;  // last given first
  for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) {
    const AttrPtr& attr = *it;
    if ((attr->resetMask() & ~r) == 0) continue;  // later attributes reset all it touches
    // This test must come before `r` grows, or the attribute's own bits would count as already
    // claimed.
    if ((attr->applyMask() & r) == 0) a |= attr->applyMask();
    r |= attr->resetMask();
    kept.push_back(attr);
  }
  // MultipleAttrs refuses a list of exactly one, so a lone survivor has to leave here.
  if (kept.size() == 1) return kept.front();
  return std::make_shared<MultipleAttrs>(r, a, std::move(kept));
}

const AttrsPtr& Attrs::Empty() {
  static const AttrsPtr empty = std::make_shared<MultipleAttrs>(0, 0, std::vector<AttrPtr>{});
  return empty;
}

void Attrs::emitAnsiCodes0(State current, State next, std::string& output,
                           std::span<const Category* const> categories) {
  if (current == next) return;
  // Bold and faint have no code of their own to switch off: only a full reset leaves them.
  if ((current & ~next & Bold().mask()) != 0) {
    output += kReset;
    // The reset also switched off colours, underline and reverse video, so the comparison below
    // must start from 0 to write again what `next` keeps. Going from bold green (1 | 64 = 65) to
    // plain green (64) writes the reset and then the code 32.
    current = 0;
  }
  for (const Category* category : categories) {
    State m = category->mask();
    if ((current & m) != (next & m)) category->appendEscape(next & m, output);
  }
}

const AttrPtr& Attr::Reset() {
  // The reset mask has every bit set, so in a combined list this makes all attributes given before
  // it redundant.
  static const AttrPtr reset = std::make_shared<EscapeAttr>(kReset, ~State{0}, 0, "Reset");
  return reset;
}

const std::vector<const Category*>& Attr::categories() {
  static const std::vector<const Category*> all = [] {
    std::vector<const Category*> v;
    v.push_back(&Color());
    v.push_back(&Back());
    v.push_back(&Bold());
    v.push_back(&Underlined());
    v.push_back(&Reversed());
    return v;
  }();
  return all;
}

// Shows the name in the attribute's own style; the closing reset keeps that style from running
// into the text that follows.
std::string EscapeAttr::toString() const { return escape_ + name_ + kReset; }

bool EscapeAttr::equals(const Attrs& other) const {
  auto* o = dynamic_cast<const EscapeAttr*>(&other);
  return o && o->escape_ == escape_ && o->resetMask_ == resetMask_ && o->applyMask_ == applyMask_;
}

// Leaves out the name, as equals does, so that equal attributes hash alike.
std::size_t EscapeAttr::hash() const {
  std::size_t h = std::hash<std::string>{}(escape_);
  h = mix(h, std::hash<State>{}(resetMask_));
  return mix(h, std::hash<State>{}(applyMask_));
}

bool ResetAttr::equals(const Attrs& other) const {
  auto* o = dynamic_cast<const ResetAttr*>(&other);
  return o && o->resetMask_ == resetMask_ && o->applyMask_ == applyMask_;
}

std::size_t ResetAttr::hash() const {
  return mix(std::hash<State>{}(resetMask_), std::hash<State>{}(applyMask_));
}

MultipleAttrs::MultipleAttrs(State resetMask, State applyMask, std::vector<AttrPtr> attrs)
    : resetMask_(resetMask), applyMask_(applyMask), attrs_(std::move(attrs)) {
  if (attrs_.size() == 1) throw zarn::base::AssertionError();
}

std::string MultipleAttrs::toString() const {
  std::string out = "Attrs(";
  for (std::size_t i = 0; i < attrs_.size(); ++i) {
    if (i) out += ',';
    out += attrs_[i]->toString();
  }
  return out + ")";
}

// Compares in stored order, so the same attributes given in another order are unequal even where
// they transform states alike.
bool MultipleAttrs::equals(const Attrs& other) const {
  auto* o = dynamic_cast<const MultipleAttrs*>(&other);
  if (!o || o->attrs_.size() != attrs_.size()) return false;
  for (std::size_t i = 0; i < attrs_.size(); ++i)
    if (!attrs_[i]->equals(*o->attrs_[i])) return false;
  return true;
}

std::size_t MultipleAttrs::hash() const {
  std::size_t h = 1;
  for (const auto& a : attrs_) h = mix(h, a->hash());
  return h;
}

// ---- categories

Category::Category(int32_t offset, int32_t width, std::string name)
    : offset_(offset),
      width_(width),
      name_(std::move(name)),
      mask_(static_cast<State>(((uint64_t{1} << width) - 1) << offset)) {}

// `value` is the number inside the field, before shifting, and must fit in width_ bits or it would
// spill into the next field. Color's Green is value 4 at offset 4, so its apply mask is 64. The
// reset mask covers the whole field, so a new value replaces the old one instead of mixing with
// its bits.
AttrPtr Category::makeAttr(std::string escape, int64_t value, const std::string& attrName) const {
  return std::make_shared<EscapeAttr>(std::move(escape), mask_,
                                      static_cast<State>(static_cast<uint64_t>(value) << offset_),
                                      name_ + "." + attrName);
}

AttrPtr Category::makeNoneAttr(int64_t value, const std::string& attrName) const {
  return std::make_shared<ResetAttr>(
      mask_, static_cast<State>(static_cast<uint64_t>(value) << offset_), name_ + "." + attrName);
}

// One slot for each value the field can hold. Bold's two bits give 4 slots, of which 3 stays null
// because no attribute has that value.
int32_t Category::lookupTableWidth() const { return 1 << width_; }

const AttrPtr& Category::tableEntry(int64_t value) const {
  // Waits for the first lookup because all() is pure virtual here and its list is filled by the
  // derived constructors. call_once makes concurrent first lookups share one build. Values serve
  // as indexes, so those in all() must stay below lookupTableWidth().
  std::call_once(tableOnce_, [this] {
    std::vector<AttrPtr> table(static_cast<std::size_t>(lookupTableWidth()));
    for (const AttrPtr& a : all()) table[static_cast<std::size_t>(a->applyMask() >> offset_)] = a;
    lookupAttrTable_ = std::move(table);
  });
  // The function returns a reference, so the null answer needs an object that outlives the call.
  static const AttrPtr none;
  if (value < 0 || value >= static_cast<int64_t>(lookupAttrTable_.size())) return none;
  return lookupAttrTable_[static_cast<std::size_t>(value)];
}

AttrPtr Category::lookupAttr(State s) const { return tableEntry(s >> offset_); }

std::string Category::lookupEscape(State s) const {
  std::string out;
  appendEscape(s, out);
  return out;
}

void Category::appendEscape(State s, std::string& out) const {
  AttrPtr a = lookupAttr(s);
  if (!a) return;
  // A ResetAttr, such as Bold's Off, has no code and adds nothing.
  if (auto* e = dynamic_cast<const EscapeAttr*>(a.get())) out += e->escape();
}

// Bold and faint are two values of one field, so setting one replaces the other. Off carries no
// escape because emitAnsiCodes0 leaves both through the full reset.
BoldCategory::BoldCategory() : Category(0, 2, "Bold") {
  On = makeAttr("\x1b[1m", 1, "On");
  Off = makeNoneAttr(0, "Off");
  Faint = makeAttr("\x1b[2m", 2, "Faint");
  all_ = {On, Off, Faint};
}

// Off has an escape of its own here, so leaving the style needs no full reset and the other styles
// stay on.
OnOffCategory::OnOffCategory(int32_t offset, std::string name, std::string onEscape,
                             std::string offEscape)
    : Category(offset, 1, std::move(name)) {
  On = makeAttr(std::move(onEscape), 1, "On");
  Off = makeAttr(std::move(offEscape), 0, "Off");
  all_ = {On, Off};
}

// Field values run 0 for the default colour, 1 to 16 for the named ones, 17 to 272 for the indexed
// ones and from 273 for 24-bit colours. The highest, 273 + 16777215 = 16777488, no longer fits in
// 24 bits, hence a width of 25.
ColorCategory::ColorCategory(int32_t offset, int32_t width, int32_t colorCode, std::string name)
    : Category(offset, width, std::move(name)), colorCode_(colorCode) {
  // Named colours: codes 30-37 / 90-97 for the foreground, 40-47 / 100-107 for the background.
  const int base = colorCode == 38 ? 30 : 40;
  const int bright = colorCode == 38 ? 90 : 100;
  auto named = [&](int code, int64_t value, const char* n) {
    return makeAttr("\x1b[" + std::to_string(code) + "m", value, n);
  };
  Reset = named(base + 9, 0, "Reset");
  Black = named(base + 0, 1, "Black");
  Red = named(base + 1, 2, "Red");
  Green = named(base + 2, 3, "Green");
  Yellow = named(base + 3, 4, "Yellow");
  Blue = named(base + 4, 5, "Blue");
  Magenta = named(base + 5, 6, "Magenta");
  Cyan = named(base + 6, 7, "Cyan");
  LightGray = named(base + 7, 8, "LightGray");
  DarkGray = named(bright + 0, 9, "DarkGray");
  LightRed = named(bright + 1, 10, "LightRed");
  LightGreen = named(bright + 2, 11, "LightGreen");
  LightYellow = named(bright + 3, 12, "LightYellow");
  LightBlue = named(bright + 4, 13, "LightBlue");
  LightMagenta = named(bright + 5, 14, "LightMagenta");
  LightCyan = named(bright + 6, 15, "LightCyan");
  White = named(bright + 7, 16, "White");
  Full.reserve(256);
  for (int i = 0; i < 256; ++i)
    Full.push_back(makeAttr("\x1b[" + std::to_string(colorCode) + ";5;" + std::to_string(i) + "m",
                            17 + i, "Full(" + std::to_string(i) + ")"));
  all_ = {Reset,       Black,     Red,          Green,     Yellow,   Blue,
          Magenta,     Cyan,      LightGray,    DarkGray,  LightRed, LightGreen,
          LightYellow, LightBlue, LightMagenta, LightCyan, White};
  all_.insert(all_.end(), Full.begin(), Full.end());
}

// Only values below 273 have table slots. Higher ones get a new attribute per call, so compare
// results with equals, not by pointer.
AttrPtr ColorCategory::lookupAttr(State s) const {
  int64_t v = s >> offset();
  if (v < 273) return tableEntry(v);
  return True(static_cast<int32_t>(v - 273));
}

std::string ColorCategory::lookupEscape(State s) const {
  std::string out;
  appendEscape(s, out);
  return out;
}

// Splits a 24-bit value straight into its three bytes, which spares building an attribute just to
// read its escape.
void ColorCategory::appendEscape(State s, std::string& out) const {
  int64_t v = s >> offset();
  if (v < 273) {
    Category::appendEscape(s, out);
    return;
  }
  int64_t i = v - 273;
  out += trueRgbEscape(static_cast<int32_t>(i >> 16), static_cast<int32_t>((i & 0xFF00) >> 8),
                       static_cast<int32_t>(i & 0xFF));
}

// Packs red into the high byte, then green, then blue: (255, 128, 0) gives 16711680 + 32768 + 0 =
// 16744448. True takes the same number apart again.
int32_t ColorCategory::trueIndex(int32_t r, int32_t g, int32_t b) {
  zarn::base::require(0 <= r && r < 256,
                      "True parameter `r` must be 0 <= r < 256, not " + std::to_string(r));
  zarn::base::require(0 <= g && g < 256,
                      "True parameter `g` must be 0 <= g < 256, not " + std::to_string(g));
  zarn::base::require(0 <= b && b < 256,
                      "True parameter `b` must be 0 <= b < 256, not " + std::to_string(b));
  return r << 16 | g << 8 | b;
}

AttrPtr ColorCategory::True(int32_t index) const {
  zarn::base::require(0 <= index && index <= 16777215,
                      "True index must be 0 <= index <= 16777215, not " + std::to_string(index));
  return True0(index >> 16, (index & 0xFF00) >> 8, index & 0xFF, index);
}

// The escape comes from r, g and b but the state from `index`, so the caller must pass an index
// equal to trueIndex(r, g, b).
AttrPtr ColorCategory::True0(int32_t r, int32_t g, int32_t b, int32_t index) const {
  return makeAttr(
      trueRgbEscape(r, g, b), 273 + int64_t{index},
      "True(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ")");
}

std::string ColorCategory::trueRgbEscape(int32_t r, int32_t g, int32_t b) const {
  return "\x1b[" + std::to_string(colorCode_) + ";2;" + std::to_string(r) + ";" +
         std::to_string(g) + ";" + std::to_string(b) + "m";
}

// The fields of the five categories must not overlap: Bold has bits 0-1, Reversed 2, Underlined 3,
// Color 4-28 and Back 29-53. Changing a width means moving every offset above it.
const BoldCategory& Bold() {
  static const BoldCategory c;
  return c;
}
const OnOffCategory& Reversed() {
  static const OnOffCategory c(2, "Reversed", "\x1b[7m", "\x1b[27m");
  return c;
}
const OnOffCategory& Underlined() {
  static const OnOffCategory c(3, "Underlined", "\x1b[4m", "\x1b[24m");
  return c;
}
const ColorCategory& Color() {
  static const ColorCategory c(4, 25, 38, "Color");
  return c;
}
const ColorCategory& Back() {
  static const ColorCategory c(29, 25, 48, "Back");
  return c;
}

}  // namespace krovi
