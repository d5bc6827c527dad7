/*
 * Checks how text attributes pack into one integer state and how they turn into terminal escape
 * codes. Bold takes bits 0 and 1, Reversed bit 2, Underlined bit 3, the foreground colour bits 4
 * to 28 and the background bits 29 to 53. Combined attributes reduce to a mask of bits to clear
 * and a mask of bits to set, and a change of state is written as the codes leading from the old
 * state to the new one.
 */
#include <gtest/gtest.h>

#include "lib/base/Exception.h"
#include "lib/prettyprint/Attrs.h"
#include "lib/prettyprint/Errors.h"

namespace krovi {
namespace {

// 25 bits are needed: the 273 table values and 16777216 true colours make 16777489 values, just
// too many for 24 bits.
constexpr State kColorMask = 0x1FFFFFF0;  // bits 4 to 28

std::string emit(State from, State to) {
  std::string out;
  Attrs::emitAnsiCodes0(from, to, out, Attr::categories());
  return out;
}

auto esc(const AttrPtr& a) { return *a->escapeOpt(); }

TEST(Categories, LayoutAndNamedAttributes) {
  // Red is value 2 of its category, shifted past the four lower bits: 2 << 4 = 0x20. Value 0
  // stands for the reset.
  EXPECT_EQ(Color().Red->applyMask(), 0x20);
  EXPECT_EQ(Color().Red->resetMask(), kColorMask);
  EXPECT_EQ(esc(Color().Red), "\x1b[31m");
  EXPECT_EQ(Color().Red->name(), "Color.Red");
  EXPECT_EQ(Back().Red->applyMask(), State{2} << 29);
  EXPECT_EQ(Back().White->applyMask(), State{16} << 29);  // bit 33
  EXPECT_EQ(esc(Back().White), "\x1b[107m");
  EXPECT_EQ(Back().White->name(), "Back.White");
  EXPECT_EQ(esc(Color().DarkGray), "\x1b[90m");
  EXPECT_EQ(esc(Back().Black), "\x1b[40m");
  // Bold.Off has no escape of its own, which is why leaving bold goes through a full reset in the
  // transitions further down.
  EXPECT_FALSE(Bold().Off->escapeOpt());
  EXPECT_EQ(Bold().Off->name(), "Bold.Off");
  EXPECT_EQ(Bold().Faint->applyMask(), 2);
  EXPECT_EQ(Underlined().On->applyMask(), 8);
  EXPECT_EQ(Reversed().On->applyMask(), 4);
  EXPECT_EQ(Back().mask(), State{0x1FFFFFF} << 29);

  // Indexed colours follow the reset and the 16 named ones, so index i has value 17 + i, from 17
  // up to 272.
  EXPECT_EQ(Color().Full[0]->applyMask(), State{17} << 4);
  EXPECT_EQ(esc(Color().Full[0]), "\x1b[38;5;0m");
  EXPECT_EQ(Color().Full[0]->name(), "Color.Full(0)");
  EXPECT_EQ(Back().Full[255]->applyMask(), State{272} << 29);
  EXPECT_EQ(esc(Back().Full[255]), "\x1b[48;5;255m");
  EXPECT_EQ(Back().Full[255]->name(), "Back.Full(255)");
  // 1 reset, 16 named and 256 indexed colours; true colours lie beyond the table.
  EXPECT_EQ(Color().all().size(), 273u);

  EXPECT_EQ(Bold().lookupTableWidth(), 4);
  EXPECT_EQ(Reversed().lookupTableWidth(), 2);
  EXPECT_EQ(Underlined().lookupTableWidth(), 2);
  EXPECT_EQ(Color().lookupTableWidth(), 273);
  EXPECT_EQ(Back().lookupTableWidth(), 273);
}

TEST(Categories, Lookups) {
  EXPECT_EQ(Bold().lookupEscape(0), "");
  EXPECT_EQ(Reversed().lookupEscape(0), "\x1b[27m");
  EXPECT_EQ(Color().lookupEscape(0), "\x1b[39m");
  EXPECT_EQ(Back().lookupEscape(0), "\x1b[49m");
  EXPECT_EQ(Color().lookupAttr(Color().Blue->applyMask()), Color().Blue);
  EXPECT_EQ(Back().lookupAttr(Back().Full[17]->applyMask()), Back().Full[17]);
  EXPECT_EQ(Bold().lookupAttr(3), nullptr);  // no attribute holds value 3
  EXPECT_EQ(Bold().lookupEscape(3), "");

  // The index is 1 * 65536 + 2 * 256 + 3 = 66051, and true colours start after the 273 table
  // values, giving 66324.
  State v = 273 + ColorCategory::trueIndex(1, 2, 3);
  EXPECT_EQ(v, 66324);
  AttrPtr t = Color().lookupAttr(v << 4);
  EXPECT_EQ(t->name(), "Color.True(1,2,3)");
  EXPECT_EQ(esc(t), "\x1b[38;2;1;2;3m");
  EXPECT_EQ(t->applyMask(), v << 4);
  EXPECT_EQ(Color().lookupEscape(v << 4), "\x1b[38;2;1;2;3m");
  EXPECT_EQ(Back().lookupEscape(v << 29), "\x1b[48;2;1;2;3m");
  EXPECT_EQ(Back().True(ColorCategory::trueIndex(1, 2, 3))->name(), "Back.True(1,2,3)");
}

TEST(Categories, TrueColourChecks) {
  EXPECT_EQ(ColorCategory::trueIndex(255, 255, 255), 16777215);
  EXPECT_EQ(ColorCategory::trueIndex(0, 0, 0), 0);
  // The last case has two bad components and the message names r, so r is checked before g.
  struct Case {
    int r, g, b;
    const char* message;
  } cases[] = {
      {256, 0, 0, "requirement failed: True parameter `r` must be 0 <= r < 256, not 256"},
      {0, -1, 0, "requirement failed: True parameter `g` must be 0 <= g < 256, not -1"},
      {0, 0, 300, "requirement failed: True parameter `b` must be 0 <= b < 256, not 300"},
      {-5, 999, 0, "requirement failed: True parameter `r` must be 0 <= r < 256, not -5"},
  };
  for (const auto& c : cases) {
    try {
      ColorCategory::trueIndex(c.r, c.g, c.b);
      ADD_FAILURE() << c.message;
    } catch (const zarn::base::RequirementFailed& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // 16777216 is one past the index of (255, 255, 255), the largest that is accepted.
  EXPECT_THROW(Color().True(16777216), zarn::base::RequirementFailed);
  EXPECT_THROW(Color().True(-1), zarn::base::RequirementFailed);
  try {
    Color().True(-1);
  } catch (const std::exception& e) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(e.what()).rfind("requirement failed: ", 0), 0u);
  }
}

TEST(Attrs, Combining) {
  AttrsPtr empty = Attrs::apply(std::vector<AttrPtr>{});
  EXPECT_EQ(*empty, *Attrs::Empty());
  EXPECT_EQ(empty->toString(), "Attrs()");
  EXPECT_EQ(empty->transform(0x1234), 0x1234);

  // Shared pointers compare by address: a lone attribute comes back as itself, not wrapped in a
  // set.
  EXPECT_EQ(Attrs::apply({Color().Red}), Color().Red);
  // Both colours use the same bits, so the later one replaces the earlier and one attribute is
  // left.
  EXPECT_EQ(Attrs::apply({Color().Red, Color().Blue}), Color().Blue);

  AttrsPtr redBold = Attrs::apply({Color().Red, Bold().On});
  auto* multiple = dynamic_cast<const MultipleAttrs*>(redBold.get());
  ASSERT_NE(multiple, nullptr);
  // The masks are unions: the colour bits with bold's two bits, and 0x20 | 1 = 0x21.
  EXPECT_EQ(multiple->resetMask(), kColorMask | 3);
  EXPECT_EQ(multiple->applyMask(), 0x21);
  ASSERT_EQ(multiple->attrs().size(), 2u);
  // Bold comes first although Red was passed first, so the stored order is not the argument order.
  EXPECT_EQ(multiple->attrs()[0], Bold().On);
  EXPECT_EQ(redBold->toString(), "Attrs(\x1b[1mBold.On\x1b[0m,\x1b[31mColor.Red\x1b[0m)");

  AttrsPtr resetRed = Attrs::apply({Attr::Reset(), Color().Red});
  // The reset clears the white background and bold, then Red sets 0x20. In the opposite order the
  // reset wipes out Red, so the reset alone remains.
  EXPECT_EQ(resetRed->transform(Back().White->applyMask() | 1), 0x20);
  EXPECT_EQ(Attrs::apply({Color().Red, Attr::Reset()}), Attr::Reset());
  EXPECT_EQ(Attr::Reset()->transform(Back().White->applyMask() | 1), 0);

  EXPECT_THROW(MultipleAttrs(0, 0, {Color().Red}), zarn::base::AssertionError);
}

// Tries the 12 * 12 * 12 = 1728 ordered triples on four start states. Overlapping bits, full
// resets and repeated attributes must give the same state whether merged first or applied one by
// one.
TEST(Attrs, CombinedSetEqualsApplyingInTurn) {
  std::vector<AttrPtr> pool = {Color().Red,     Color().Blue,      Back().Green,
                               Bold().On,       Bold().Off,        Bold().Faint,
                               Underlined().On, Underlined().Off,  Reversed().On,
                               Attr::Reset(),   Color().Full[200], Back().True(0x123456)};
  // In the third state 0xE is faint, reversed and underlined together (2 + 4 + 8).
  std::vector<State> states = {0, 0x21, Back().White->applyMask() | 0xE,
                               Color().Full[3]->applyMask() | 2};
  for (std::size_t a = 0; a < pool.size(); ++a)
    for (std::size_t b = 0; b < pool.size(); ++b)
      for (std::size_t c = 0; c < pool.size(); ++c) {
        AttrsPtr combined = Attrs::apply({pool[a], pool[b], pool[c]});
        for (State s : states)
          ASSERT_EQ(combined->transform(s),
                    pool[c]->transform(pool[b]->transform(pool[a]->transform(s))))
              << a << " " << b << " " << c;
      }
}

TEST(Attrs, Equality) {
  EscapeAttr a("\x1b[31m", kColorMask, 0x20, "one");
  EscapeAttr b("\x1b[31m", kColorMask, 0x20, "other");
  ResetAttr r(kColorMask, 0x20, "one");
  // The name takes no part in equality or the hash, but the kind of attribute does, and that is
  // checked from both sides.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a == r);
  EXPECT_FALSE(r == a);
  EXPECT_EQ(Color().Red->toString(), "\x1b[31mColor.Red\x1b[0m");
  EXPECT_EQ(Bold().Off->toString(), "Bold.Off");
}

TEST(Attrs, Transitions) {
  State red = Color().Red->applyMask();
  State bold = Bold().On->applyMask();
  State faint = Bold().Faint->applyMask();
  State underline = Underlined().On->applyMask();
  // Bold and faint can be left only through a full reset, after which whatever the target still
  // needs is written again: red and bold to red gives reset, then red. In the last case underline
  // is repeated although it did not change, and no background code is needed because the reset
  // already cleared it. Colour, underline and reverse have off codes of their own.
  struct Case {
    State from, to;
    const char* codes;
  } cases[] = {
      {red | bold, red | bold, ""},
      {0, red | bold, "\x1b[31m\x1b[1m"},
      {red | bold, red, "\x1b[0m\x1b[31m"},
      {bold, faint, "\x1b[0m\x1b[2m"},
      {faint, bold, "\x1b[0m\x1b[1m"},
      {0, faint, "\x1b[2m"},
      {faint, 0, "\x1b[0m"},
      {red | underline, 0, "\x1b[39m\x1b[24m"},
      {red, Back().Blue->applyMask(), "\x1b[39m\x1b[44m"},
      {Reversed().On->applyMask(), 0, "\x1b[27m"},
      {0, (273 + State{ColorCategory::trueIndex(1, 2, 3)}) << 4, "\x1b[38;2;1;2;3m"},
      {bold | underline | Back().Red->applyMask(), underline, "\x1b[0m\x1b[4m"},
  };
  for (const auto& c : cases) EXPECT_EQ(emit(c.from, c.to), c.codes) << c.from << " -> " << c.to;
}

}  // namespace
}  // namespace krovi
