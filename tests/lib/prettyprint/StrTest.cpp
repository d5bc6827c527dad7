/*
 * Checks strings that carry one packed State integer per UTF-16 unit, from parsing ANSI escapes to
 * rendering them again. The tests feed escape text to Str::apply and compare plain text, states or
 * rendered output with tables written by hand. In a State, bits 0-1 hold bold or faint, bit 2
 * reversed, bit 3 underlined, bits 4-28 the foreground index and the bits from 29 up the
 * background index. The literal states below depend on that layout.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "lib/base/Exception.h"
#include "lib/prettyprint/Str.h"

namespace krovi {
namespace {

// Foreground index 2, as 0 means no colour and the named colours start at 1: 2 << 4 = 0x20.
const State kRed = 0x20;

// Turns a failed call into its message. A call that succeeds gives "no failure", so a lost check
// shows up as a mismatch; exceptions of other types pass through to the test framework.
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const zarn::base::Exception& e) {
    return e.what();
  }
  return "no failure";
}

// True colours follow index 0, 16 named and 256 palette entries, so they start at 1 + 16 + 256 =
// 273. The largest index, 273 + 16777215, needs 25 bits, so the background can begin no lower than
// 4 + 25 = 29.
State fg(int r, int g, int b) { return (273 + State{ColorCategory::trueIndex(r, g, b)}) << 4; }
State bg(int r, int g, int b) { return (273 + State{ColorCategory::trueIndex(r, g, b)}) << 29; }

TEST(Str, ParseTable) {
  // The states have one entry per UTF-16 unit, so é and an emoji need 1 + 2 = 3. A sequence that
  // is unknown, cut short or has a component above 255 loses its ESC alone: ESC[38;2;256;0;0mx
  // leaves 15 plain characters, which keep the state set before them.
  struct Case {
    std::string input;
    std::string plain;
    std::vector<State> states;
  } cases[] = {
      {"", "", {}},
      {"plain", "plain", {0, 0, 0, 0, 0}},
      {"\x1b[31mab", "ab", {kRed, kRed}},
      {"\x1b[31ma\x1b[0mb", "ab", {kRed, 0}},
      {"\x1b[5mx", "[5mx", {0, 0, 0, 0}},  // unknown: the ESC alone goes
      {"\xc2\x9b"
       "31mx",
       "31mx",
       {0, 0, 0, 0}},                      // CSI starts no key
      {"ab\x1b[3", "ab[3", {0, 0, 0, 0}},  // ends inside a possible key
      {"\x1b[38;2;255;0;0mx", "x", {fg(255, 0, 0)}},
      {"\x1b[48;2;1;2;3mx", "x", {bg(1, 2, 3)}},
      {"\x1b[31m\x1b[48;2;1;2;3mx", "x", {kRed | bg(1, 2, 3)}},
      {"\x1b[38;2;256;0;0mx", "[38;2;256;0;0mx", std::vector<State>(15, 0)},
      {"\x1b[38;2;1000;0;0mx", "[38;2;1000;0;0mx", std::vector<State>(16, 0)},
      {"\x1b[38;2;1;2;3", "[38;2;1;2;3", std::vector<State>(11, 0)},
      {"\x1b[38;2;1;;3mx", "[38;2;1;;3mx", std::vector<State>(12, 0)},
      {"\x1b[31m\x1b[38;2;1;2;3x", "[38;2;1;2;3x", std::vector<State>(12, kRed)},
      {"\x1b[31ma\tb\nc", "a\tb\nc", std::vector<State>(5, kRed)},
      {"\x1b[1m\x1b[4m\x1b[7mx", "x", {1 | 8 | 4}},
      {"\x1b[1m\x1b[2mx", "x", {2}},
      {"\x1b[38;5;196m\x1b[107mx", "x", {(State{17 + 196} << 4) | (State{16} << 29)}},
      {"\x1b[31m\x1b[39mx", "x", {0}},
      {"\x1b[4m\x1b[24mx\x1b[1m", "x", {0}},
      {"\x1b\x1b[32mx", "x", {0x30}},
      {std::string("a\0b", 3), std::string("a\0b", 3), {0, 0, 0}},
      {"\xc3\xa9\xf0\x9f\x98\x80",
       "\xc3\xa9\xf0\x9f\x98\x80",
       {0, 0, 0}},  // é and a surrogate pair
  };
  for (const auto& c : cases) {
    Str s = Str::apply(c.input);
    EXPECT_EQ(s.plainText(), c.plain) << c.input;
    EXPECT_EQ(s.colors(), c.states) << c.input;
  }
}

TEST(Str, EveryKnownSequenceParses) {
  int keys = 0;
  for (const Category* category : Attr::categories())
    for (const AttrPtr& attr : category->all()) {
      auto escape = attr->escapeOpt();
      if (!escape) continue;
      ++keys;
      // Starting with underline, background and faint set lets the test notice a sequence that
      // wipes bits which the attribute's transform keeps.
      State before =
          Underlined().On->applyMask() | Back().Cyan->applyMask() | Bold().Faint->applyMask();
      Str s = Str::apply("\x1b[4m\x1b[46m\x1b[2m" + *escape + "x");
      ASSERT_EQ(s.plainText(), "x") << attr->name();
      EXPECT_EQ(s.colors()[0], attr->transform(before)) << attr->name();
    }
  // Each colour category gives 1 reset + 16 named + 256 palette = 273 sequences; true colours are
  // not in the lists.
  EXPECT_EQ(keys, 2 + 2 + 2 + 273 + 273);  // Bold.Off alone has no sequence
  EXPECT_EQ(Str::apply("\x1b[46m\x1b[0mx").colors()[0], 0);
}

TEST(Str, RenderTable) {
  // Rendering emits codes for the change between neighbouring states and ends in the default
  // state. Bold has no off code, so leaving it takes a full ESC[0m, after which attributes still
  // wanted are sent again, as ESC[4m is for the underlined b.
  struct Case {
    std::string input;
    std::string rendered;
  } cases[] = {
      {"", ""},
      {"ab", "ab"},
      {"\x1b[31mab", "\x1b[31mab\x1b[39m"},
      {"\x1b[31ma\x1b[0mb", "\x1b[31ma\x1b[39mb"},
      {"\x1b[1m\x1b[31ma\x1b[22mb", "\x1b[31m\x1b[1ma[22mb\x1b[0m"},  // no code for bold off
      {"\x1b[1ma\x1b[0m\x1b[4mb", "\x1b[1ma\x1b[0m\x1b[4mb\x1b[24m"},
      {"\x1b[48;2;1;2;3mx\x1b[49my", "\x1b[48;2;1;2;3mx\x1b[49my"},
      {"\x1b[2m\x1b[7mx", "\x1b[2m\x1b[7mx\x1b[0m"},
      {"\xf0\x9f\x98\x80\x1b[32m!", "\xf0\x9f\x98\x80\x1b[32m!\x1b[39m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Str::apply(c.input).render(), c.rendered) << c.input;
    EXPECT_EQ(Str::apply(c.input).toString(), c.rendered);
  }
}

// Every attribute the system has, true colours included, survives render then parse.
TEST(Str, RenderThenParseGivesTheSameString) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 rng(20261221);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  // Draws from the four index ranges: none, named 1-16, palette 17-272 and true colour from 273.
  // The offset puts the index in the foreground or background field.
  auto colour = [&](int offset) -> State {
    switch (pick(4)) {
      case 0:
        return 0;
      case 1:
        return State(1 + pick(16)) << offset;
      case 2:
        return State(17 + pick(256)) << offset;
      default:
        return State(273 + pick(16777216)) << offset;
    }
  };
  for (int round = 0; round < 400; ++round) {
    int n = pick(12);
    std::u16string chars;
    std::vector<State> states;
    for (int i = 0; i < n; ++i) {
      // Brackets, semicolons, m and 9 also occur inside escapes, so text resembling a fragment of
      // one must survive. Index 10 is the literal's closing zero, so NUL is drawn too.
      const char16_t alphabet[] = u"ab;[m\t\n 9\u00e9";
      chars.push_back(alphabet[pick(11)]);
      State s = pick(3) | State(pick(2)) << 2 | State(pick(2)) << 3 | colour(4) | colour(29);
      // runs of equal states make some transitions empty
      states.push_back(i > 0 && pick(3) == 0 ? states.back() : s);
    }
    Str original = Str::fromArrays(chars, states);
    Str back = Str::apply(original.render());
    ASSERT_EQ(back, original) << original.render();
    ASSERT_EQ(back.hashCode(), original.hashCode());
  }
}

TEST(Str, CutsAndOverlays) {
  Str s = Str::apply("\x1b[31mabc\x1b[0mdef");
  EXPECT_EQ(s.substring(0, s.length()), s);
  Str mid = s.substring(2, 4);
  EXPECT_EQ(mid.plainText(), "cd");
  EXPECT_EQ(mid.colors(), (std::vector<State>{kRed, 0}));

  EXPECT_EQ(failureOf([&] { s.substring(2, 1); }),
            "requirement failed: substring end parameter [1] must be between start 2 and length:6");
  EXPECT_EQ(failureOf([&] { s.substring(-1, 0); }),
            "requirement failed: substring start parameter [-1] must be between 0 and length:6");
  // Both bounds are out of range here, and the start is the one reported.
  EXPECT_EQ(failureOf([&] { s.substring(7, 7); }),
            "requirement failed: substring start parameter [7] must be between 0 and length:6");
  EXPECT_EQ(failureOf([&] { s.substring(0, 7); }),
            "requirement failed: substring end parameter [7] must be between start 0 and length:6");

  const Attrs& blue = *Color().Blue;
  EXPECT_EQ(s.overlay(blue, 3, 3), s);
  EXPECT_EQ(failureOf([&] { s.overlay(blue, 4, 2); }),
            "requirement failed: end:2 must be greater than start:4 in kroviStr#overlay call");
  EXPECT_EQ(failureOf([&] { s.overlay(blue, -1, 2); }),
            "requirement failed: start:-1 must be greater than or equal to 0");
  EXPECT_EQ(failureOf([&] { s.overlay(blue, 0, 7); }),
            "requirement failed: end:7 must be less than or equal to length:6");

  // The range covers b, c and d. Bold and the red background, 2 << 29, join the existing
  // foreground, so b and c stay red while d gets 1 | 2 << 29 alone.
  Str over = s.overlay(*Attrs::apply({Bold().On, Back().Red}), 1, 4);
  EXPECT_EQ(over.colors(),
            (std::vector<State>{kRed, kRed | 1 | 2 << 29, kRed | 1 | 2 << 29, 1 | 2 << 29, 0, 0}));
  EXPECT_EQ(&over.chars(), &s.chars());  // the characters are shared, never copied
  EXPECT_EQ(s.colors()[1], kRed);        // the source is unchanged

  // Overlays act in list order and later ones win: blue 0x50 goes everywhere, the reset clears
  // position 5, and green 0x30 replaces blue at position 0.
  std::vector<Str::Overlay> triples = {
      {Color().Blue, 0, 6}, {Attr::Reset(), 5, 6}, {Color().Green, 0, 1}};
  Str all = s.overlayAll(triples);
  EXPECT_EQ(all.colors(), (std::vector<State>{0x30, 0x50, 0x50, 0x50, 0x50, 0}));
  std::vector<Str::Overlay> bad = {{Color().Blue, 0, 1}, {Color().Blue, 0, 9}};
  EXPECT_EQ(failureOf([&] { s.overlayAll(bad); }),
            "requirement failed: end:9 must be less than or equal to length:6");
  EXPECT_EQ(Color().Green->apply(Str::apply("ab")).render(), "\x1b[32mab\x1b[39m");
}

TEST(Str, JoinAndEquality) {
  EXPECT_EQ(Str::join({}, Str::apply(",")), Str());
  std::vector<Str> parts = {Str(), Str::apply("a")};
  EXPECT_EQ(Str::join(parts, Str::apply(",")).plainText(), ",a");
  std::vector<Str> coloured = {Str::apply("\x1b[31ma"), Str::apply("\x1b[32mb")};
  Str joined = Str::join(coloured, Str());
  EXPECT_EQ(joined.plainText(), "ab");
  EXPECT_EQ(joined.colors(), (std::vector<State>{0x20, 0x30}));
  // The separator brings its own underline and takes no colour from its neighbours, hence ESC[39m
  // before it and ESC[24m after it.
  Str withSep = Str::join(coloured, Str::apply("\x1b[4m-"));
  EXPECT_EQ(withSep.render(), "\x1b[31ma\x1b[39m\x1b[4m-\x1b[32m\x1b[24mb\x1b[39m");

  EXPECT_FALSE(Str::apply("ab") == Str::apply("\x1b[31mab"));
  EXPECT_EQ(Str::apply("ab"), Str::fromArrays(u"ab", std::vector<State>{0, 0}));
  // 31 * (31 * 1 + 'a') + 'b' over the characters, plus 31 * 31 over two zero states
  EXPECT_EQ(Str::apply("ab").hashCode(), (31 * (31 + 97) + 98) + 961);
  // Both sums start at 1 and the empty string adds nothing: 1 + 1 = 2.
  EXPECT_EQ(Str().hashCode(), 2);

  EXPECT_EQ(failureOf([] { Str::fromArrays(u"ab", std::vector<State>{0}); }), "requirement failed");
  EXPECT_EQ(toString(ErrorMode::Sanitize), "Sanitize");
}

TEST(Str, PlainTextIsSharedAcrossThreads) {
  Str s = Str::apply("\x1b[31mhello \xc3\xa9");
  // Sized before the threads start, so each thread writes its own element without a lock, and the
  // joins complete those writes before they are read.
  std::vector<const std::string*> seen(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &s.plainText(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(*seen[0], "hello \xc3\xa9");
}

}  // namespace
}  // namespace krovi
