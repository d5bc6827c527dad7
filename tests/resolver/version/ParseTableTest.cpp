/*
 * Pins the exact results of parsing, tokenizing and merging version texts, then repeats the
 * parsing and the merging from several threads. The first table reads each text both as a
 * constraint and as version items, and checks that a lazy constraint agrees with the eager one.
 * The merge table runs the same inputs lazy, parsed and mixed, and also checks which object the
 * merge hands back. The threaded tests hold results from lazy constraints against those from
 * eagerly parsed ones; they count mismatches per thread and assert only after the threads have
 * been joined.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "resolver/version/VersionConstraint.h"
#include "resolver/version/VersionParse.h"

using quarry::version::Version;
using quarry::version::VersionConstraint;
using quarry::version::VersionConstraintPtr;
using quarry::version::VersionParse;

namespace {

// Writes the tokenizer's result as one line: the first item, then each separator with the item
// after it. "1.0-SNAPSHOT" becomes "Number(1) Dot Number(0) Hyphen Tag(snapshot)". The separator
// None marks two items that meet with nothing between them, such as the letters and the digit in
// "RC1".
std::string itemsOf(const std::string& text) {
  // The raw text goes in untrimmed, so blanks show up as tags: " 1.0 " starts with Tag( ) and ends
  // with it.
  auto r = Version::Tokenizer::apply(text);
  // There is a first item even for an empty text, namely Number(0), so the loop can begin with a
  // separator.
  std::string out = r.first.toString();
  for (const auto& [separator, item] : r.rest)
    out += " " + std::string(Version::Tokenizer::toString(separator)) + " " + item.toString();
  return out;
}

}  // namespace

// Common shapes (plain versions, simple ranges, ASCII texts) take short roads through the
// parser and the tokenizer; every text must still give the value the general reading gives,
// which these renderings were taken from. Non-ASCII texts, trimmed blanks, Ivy ranges, unions,
// latest kinds and malformed brackets sit next to them.
TEST(VersionParse, TextsParseToTheirConstraintsAndItems) {
  // The two expected strings are separate readings of one text. The items always come from reading
  // the whole text as a version, even where the constraint is a range: "[1.0,1.1]" has the bounds
  // 1.0 and 1.1 as a constraint, while its items start with Tag([). A change to the constraint
  // parser should therefore leave the items column alone, and a change to the tokenizer should
  // show there first.
  struct Case {
    // Bytes outside plain ASCII are written as hex escapes, with the literal split after each one.
    // A hex escape in C++ takes in all the hex digits that follow it, so without the split a
    // letter from a to f or a digit after the escape would become part of it.
    std::string text;
    // What matches no special form becomes a preferred version holding the whole text. Case
    // counts, so latest.Release is a version. Only a final plus makes a range: 1.0.x, 1.* and
    // 1.0.+x stay versions, and so does a lone plus. Blanks around a bound are trimmed from the
    // bound but stay in the text, as in "[1.0, 1.1]". A lower bound that orders as zero becomes
    // absent and loses its flag, as in "[0.0,1.0)". A valid non-ASCII letter before the plus gives
    // a range, but a broken UTF-8 byte there does not.
    std::string constraint;
    // A missing item counts as Number(0), so "1..0" has three numbers and "-1" starts with a zero.
    // Tags are lower-cased. Nine digits still give a Number and ten give a BigNumber, while
    // leading zeros vanish, as 0001 gives 1. The words x, * and max mean Max only after a dot: "*"
    // alone is a tag. In "1.2.+" the plus serves twice, as Max and as the start of empty build
    // metadata, whereas after a hyphen it leaves Number(0). Punctuation and letters form separate
    // tags, and a broken UTF-8 byte reads as U+FFFD.
    std::string items;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"1.2", "VersionConstraint.Eager(1.2, VersionInterval(None, None, false, false), Some(Version(1.2)), None)", "Number(1) Dot Number(2)"},
      {"1.0", "VersionConstraint.Eager(1.0, VersionInterval(None, None, false, false), Some(Version(1.0)), None)", "Number(1) Dot Number(0)"},
      {"2.0", "VersionConstraint.Eager(2.0, VersionInterval(None, None, false, false), Some(Version(2.0)), None)", "Number(2) Dot Number(0)"},
      {"[1.0,1.1]", "VersionConstraint.Eager([1.0,1.1], VersionInterval(Some(Version(1.0)), Some(Version(1.1)), true, true), None, None)", "Tag([) None Number(1) Dot Number(0) None Tag(,) None Number(1) Dot Number(1) None Tag(])"},
      {"[1.0,2.0)", "VersionConstraint.Eager([1.0,2.0), VersionInterval(Some(Version(1.0)), Some(Version(2.0)), true, false), None, None)", "Tag([) None Number(1) Dot Number(0) None Tag(,) None Number(2) Dot Number(0) None Tag())"},
      {"1.0-SNAPSHOT", "VersionConstraint.Eager(1.0-SNAPSHOT, VersionInterval(None, None, false, false), Some(Version(1.0-SNAPSHOT)), None)", "Number(1) Dot Number(0) Hyphen Tag(snapshot)"},
      {"[1.0,)", "VersionConstraint.Eager([1.0,), VersionInterval(Some(Version(1.0)), None, true, false), None, None)", "Tag([) None Number(1) Dot Number(0) None Tag(,))"},
      {"(,1.0]", "VersionConstraint.Eager((,1.0], VersionInterval(None, Some(Version(1.0)), false, true), None, None)", "Tag((,) None Number(1) Dot Number(0) None Tag(])"},
      {"1.0.0.0.0", "VersionConstraint.Eager(1.0.0.0.0, VersionInterval(None, None, false, false), Some(Version(1.0.0.0.0)), None)", "Number(1) Dot Number(0) Dot Number(0) Dot Number(0) Dot Number(0)"},
      {"1_0", "VersionConstraint.Eager(1_0, VersionInterval(None, None, false, false), Some(Version(1_0)), None)", "Number(1) Underscore Number(0)"},
      {"", "VersionConstraint.Eager(, VersionInterval(None, Some(Version()), false, false), None, None)", "Number(0)"},
      {"latest.release", "VersionConstraint.Eager(latest.release, VersionInterval(None, None, false, false), None, Some(Release))", "Tag(latest) Dot Tag(release)"},
      {"latest.stable", "VersionConstraint.Eager(latest.stable, VersionInterval(None, None, false, false), None, Some(Stable))", "Tag(latest) Dot Tag(stable)"},
      {"latest.integration", "VersionConstraint.Eager(latest.integration, VersionInterval(None, None, false, false), None, Some(Integration))", "Tag(latest) Dot Tag(integration)"},
      {"latest.Release", "VersionConstraint.Eager(latest.Release, VersionInterval(None, None, false, false), Some(Version(latest.Release)), None)", "Tag(latest) Dot Tag(release)"},
      {"1+", "VersionConstraint.Eager(1+, VersionInterval(Some(Version(1)), Some(Version(1.max)), true, true), None, None)", "Number(1) Plus BuildMetadata()"},
      {"[1.0]", "VersionConstraint.Eager([1.0], VersionInterval(Some(Version(1.0)), Some(Version(1.0)), true, true), None, None)", "Tag([) None Number(1) Dot Number(0) None Tag(])"},
      {"(1.0)", "VersionConstraint.Eager((1.0), VersionInterval(None, None, false, false), Some(Version((1.0))), None)", "Tag(() None Number(1) Dot Number(0) None Tag())"},
      {"1.2.+", "VersionConstraint.Eager(1.2.+, VersionInterval(Some(Version(1.2)), Some(Version(1.2.max)), true, true), None, None)", "Number(1) Dot Number(2) Dot Max Plus BuildMetadata()"},
      {"1.+", "VersionConstraint.Eager(1.+, VersionInterval(Some(Version(1)), Some(Version(1.max)), true, true), None, None)", "Number(1) Dot Max Plus BuildMetadata()"},
      {"1-+", "VersionConstraint.Eager(1-+, VersionInterval(Some(Version(1)), Some(Version(1-max)), true, true), None, None)", "Number(1) Hyphen Number(0) Plus BuildMetadata()"},
      {"+", "VersionConstraint.Eager(+, VersionInterval(None, None, false, false), Some(Version(+)), None)", "Number(0) Plus BuildMetadata()"},
      {"1.0+", "VersionConstraint.Eager(1.0+, VersionInterval(Some(Version(1.0)), Some(Version(1.0.max)), true, true), None, None)", "Number(1) Dot Number(0) Plus BuildMetadata()"},
      {"[1.0, 1.1]", "VersionConstraint.Eager([1.0, 1.1], VersionInterval(Some(Version(1.0)), Some(Version(1.1)), true, true), None, None)", "Tag([) None Number(1) Dot Number(0) None Tag(, ) None Number(1) Dot Number(1) None Tag(])"},
      {" 1.0 ", "VersionConstraint.Eager( 1.0 , VersionInterval(None, None, false, false), Some(Version( 1.0 )), None)", "Tag( ) None Number(1) Dot Number(0) None Tag( )"},
      {"1.0\x09""", "VersionConstraint.Eager(1.0\x09"", VersionInterval(None, None, false, false), Some(Version(1.0\x09"")), None)", "Number(1) Dot Number(0) None Tag(\x09"")"},
      {"[,1.0]", "VersionConstraint.Eager([,1.0], VersionInterval(None, Some(Version(1.0)), true, true), None, None)", "Tag([,) None Number(1) Dot Number(0) None Tag(])"},
      {"(1.0,2.0)", "VersionConstraint.Eager((1.0,2.0), VersionInterval(Some(Version(1.0)), Some(Version(2.0)), false, false), None, None)", "Tag(() None Number(1) Dot Number(0) None Tag(,) None Number(2) Dot Number(0) None Tag())"},
      {"(,1.0],[1.2,)", "VersionConstraint.Eager((,1.0],[1.2,), VersionInterval(Some(Version(1.2)), None, true, false), None, None)", "Tag((,) None Number(1) Dot Number(0) None Tag(],[) None Number(1) Dot Number(2) None Tag(,))"},
      {"[1.0,1.0]", "VersionConstraint.Eager([1.0,1.0], VersionInterval(Some(Version(1.0)), Some(Version(1.0)), true, true), None, None)", "Tag([) None Number(1) Dot Number(0) None Tag(,) None Number(1) Dot Number(0) None Tag(])"},
      {"(1.0,1.0)", "VersionConstraint.Eager((1.0,1.0), VersionInterval(Some(Version(1.0)), Some(Version(1.0)), false, false), None, None)", "Tag(() None Number(1) Dot Number(0) None Tag(,) None Number(1) Dot Number(0) None Tag())"},
      {"[1.0", "VersionConstraint.Eager([1.0, VersionInterval(None, None, false, false), Some(Version([1.0)), None)", "Tag([) None Number(1) Dot Number(0)"},
      {"1.0]", "VersionConstraint.Eager(1.0], VersionInterval(None, None, false, false), Some(Version(1.0])), None)", "Number(1) Dot Number(0) None Tag(])"},
      {"[]", "VersionConstraint.Eager([], VersionInterval(None, None, false, false), Some(Version([])), None)", "Tag([])"},
      {"()", "VersionConstraint.Eager((), VersionInterval(None, None, false, false), Some(Version(())), None)", "Tag(())"},
      {"[ ]", "VersionConstraint.Eager([ ], VersionInterval(None, None, false, false), Some(Version([ ])), None)", "Tag([ ])"},
      {"[1.0,2.0,3.0]", "VersionConstraint.Eager([1.0,2.0,3.0], VersionInterval(None, None, false, false), Some(Version([1.0,2.0,3.0])), None)", "Tag([) None Number(1) Dot Number(0) None Tag(,) None Number(2) Dot Number(0) None Tag(,) None Number(3) Dot Number(0) None Tag(])"},
      {"1,0", "VersionConstraint.Eager(1,0, VersionInterval(None, None, false, false), Some(Version(1,0)), None)", "Number(1) None Tag(,) None Number(0)"},
      {"1.0.x", "VersionConstraint.Eager(1.0.x, VersionInterval(None, None, false, false), Some(Version(1.0.x)), None)", "Number(1) Dot Number(0) Dot Max"},
      {"1.x", "VersionConstraint.Eager(1.x, VersionInterval(None, None, false, false), Some(Version(1.x)), None)", "Number(1) Dot Max"},
      {"1.*", "VersionConstraint.Eager(1.*, VersionInterval(None, None, false, false), Some(Version(1.*)), None)", "Number(1) Dot Max"},
      {"1.0.*", "VersionConstraint.Eager(1.0.*, VersionInterval(None, None, false, false), Some(Version(1.0.*)), None)", "Number(1) Dot Number(0) Dot Max"},
      {"*", "VersionConstraint.Eager(*, VersionInterval(None, None, false, false), Some(Version(*)), None)", "Tag(*)"},
      {"2.0-RC1", "VersionConstraint.Eager(2.0-RC1, VersionInterval(None, None, false, false), Some(Version(2.0-RC1)), None)", "Number(2) Dot Number(0) Hyphen Tag(rc) None Number(1)"},
      {"1.0a1", "VersionConstraint.Eager(1.0a1, VersionInterval(None, None, false, false), Some(Version(1.0a1)), None)", "Number(1) Dot Number(0) None Tag(a) None Number(1)"},
      {"1.0.0+build.5", "VersionConstraint.Eager(1.0.0+build.5, VersionInterval(None, None, false, false), Some(Version(1.0.0+build.5)), None)", "Number(1) Dot Number(0) Dot Number(0) Plus BuildMetadata(build.5)"},
      {"1234567890", "VersionConstraint.Eager(1234567890, VersionInterval(None, None, false, false), Some(Version(1234567890)), None)", "BigNumber(1234567890)"},
      {"123456789", "VersionConstraint.Eager(123456789, VersionInterval(None, None, false, false), Some(Version(123456789)), None)", "Number(123456789)"},
      {"99999999999999999999", "VersionConstraint.Eager(99999999999999999999, VersionInterval(None, None, false, false), Some(Version(99999999999999999999)), None)", "BigNumber(99999999999999999999)"},
      {"0001.02", "VersionConstraint.Eager(0001.02, VersionInterval(None, None, false, false), Some(Version(0001.02)), None)", "Number(1) Dot Number(2)"},
      {"1.0.MIN", "VersionConstraint.Eager(1.0.MIN, VersionInterval(None, None, false, false), Some(Version(1.0.MIN)), None)", "Number(1) Dot Number(0) Dot Min"},
      {"1.max", "VersionConstraint.Eager(1.max, VersionInterval(None, None, false, false), Some(Version(1.max)), None)", "Number(1) Dot Max"},
      {"1.0-alpha-1", "VersionConstraint.Eager(1.0-alpha-1, VersionInterval(None, None, false, false), Some(Version(1.0-alpha-1)), None)", "Number(1) Dot Number(0) Hyphen Tag(alpha) Hyphen Number(1)"},
      {"1.0.Final", "VersionConstraint.Eager(1.0.Final, VersionInterval(None, None, false, false), Some(Version(1.0.Final)), None)", "Number(1) Dot Number(0) Dot Tag(final)"},
      {"1.0-ga", "VersionConstraint.Eager(1.0-ga, VersionInterval(None, None, false, false), Some(Version(1.0-ga)), None)", "Number(1) Dot Number(0) Hyphen Tag(ga)"},
      {"1.0-sp1", "VersionConstraint.Eager(1.0-sp1, VersionInterval(None, None, false, false), Some(Version(1.0-sp1)), None)", "Number(1) Dot Number(0) Hyphen Tag(sp) None Number(1)"},
      {"RELEASE", "VersionConstraint.Eager(RELEASE, VersionInterval(None, None, false, false), Some(Version(RELEASE)), None)", "Tag(release)"},
      {"1..0", "VersionConstraint.Eager(1..0, VersionInterval(None, None, false, false), Some(Version(1..0)), None)", "Number(1) Dot Number(0) Dot Number(0)"},
      {"-1", "VersionConstraint.Eager(-1, VersionInterval(None, None, false, false), Some(Version(-1)), None)", "Number(0) Hyphen Number(1)"},
      {".1", "VersionConstraint.Eager(.1, VersionInterval(None, None, false, false), Some(Version(.1)), None)", "Number(0) Dot Number(1)"},
      {"1.", "VersionConstraint.Eager(1., VersionInterval(None, None, false, false), Some(Version(1.)), None)", "Number(1) Dot Number(0)"},
      {"1.0 1", "VersionConstraint.Eager(1.0 1, VersionInterval(None, None, false, false), Some(Version(1.0 1)), None)", "Number(1) Dot Number(0) None Tag( ) None Number(1)"},
      {"v1.0", "VersionConstraint.Eager(v1.0, VersionInterval(None, None, false, false), Some(Version(v1.0)), None)", "Tag(v) None Number(1) Dot Number(0)"},
      {"1.0_01", "VersionConstraint.Eager(1.0_01, VersionInterval(None, None, false, false), Some(Version(1.0_01)), None)", "Number(1) Dot Number(0) Underscore Number(1)"},
      {"1.0-dev", "VersionConstraint.Eager(1.0-dev, VersionInterval(None, None, false, false), Some(Version(1.0-dev)), None)", "Number(1) Dot Number(0) Hyphen Tag(dev)"},
      {"1.0.cr2", "VersionConstraint.Eager(1.0.cr2, VersionInterval(None, None, false, false), Some(Version(1.0.cr2)), None)", "Number(1) Dot Number(0) Dot Tag(cr) None Number(2)"},
      {"1.0!x", "VersionConstraint.Eager(1.0!x, VersionInterval(None, None, false, false), Some(Version(1.0!x)), None)", "Number(1) Dot Number(0) None Tag(!) None Tag(x)"},
      {"1.0-!-x", "VersionConstraint.Eager(1.0-!-x, VersionInterval(None, None, false, false), Some(Version(1.0-!-x)), None)", "Number(1) Dot Number(0) Hyphen Tag(!) Hyphen Tag(x)"},
      {"[1.0,latest]", "VersionConstraint.Eager([1.0,latest], VersionInterval(Some(Version(1.0)), Some(Version(latest)), true, true), None, None)", "Tag([) None Number(1) Dot Number(0) None Tag(,) None Tag(latest) None Tag(])"},
      {"[1.0,1.1]+", "VersionConstraint.Eager([1.0,1.1]+, VersionInterval(None, None, false, false), Some(Version([1.0,1.1]+)), None)", "Tag([) None Number(1) Dot Number(0) None Tag(,) None Number(1) Dot Number(1) None Tag(]) Plus BuildMetadata()"},
      {"1.0.+x", "VersionConstraint.Eager(1.0.+x, VersionInterval(None, None, false, false), Some(Version(1.0.+x)), None)", "Number(1) Dot Number(0) Dot Max Plus BuildMetadata(x)"},
      {"1.0-\xc3""\x9f""", "VersionConstraint.Eager(1.0-\xc3""\x9f"", VersionInterval(None, None, false, false), Some(Version(1.0-\xc3""\x9f"")), None)", "Number(1) Dot Number(0) Hyphen Tag(\xc3""\x9f"")"},
      {"\xd9""\xa1"".\xd9""\xa2""", "VersionConstraint.Eager(\xd9""\xa1"".\xd9""\xa2"", VersionInterval(None, None, false, false), Some(Version(\xd9""\xa1"".\xd9""\xa2"")), None)", "Number(1) Dot Number(2)"},
      {"1.0\xe2""\x80""\x90""x", "VersionConstraint.Eager(1.0\xe2""\x80""\x90""x, VersionInterval(None, None, false, false), Some(Version(1.0\xe2""\x80""\x90""x)), None)", "Number(1) Dot Number(0) None Tag(\xe2""\x80""\x90"") None Tag(x)"},
      {"[\xd9""\xa1"",2]", "VersionConstraint.Eager([\xd9""\xa1"",2], VersionInterval(Some(Version(\xd9""\xa1"")), Some(Version(2)), true, true), None, None)", "Tag([) None Number(1) None Tag(,) None Number(2) None Tag(])"},
      {"\xc3""\xa9""+", "VersionConstraint.Eager(\xc3""\xa9""+, VersionInterval(Some(Version(\xc3""\xa9"")), Some(Version(\xc3""\xa9"".max)), true, true), None, None)", "Tag(\xc3""\xa9"") Plus BuildMetadata()"},
      {"1\xc3""+", "VersionConstraint.Eager(1\xc3""+, VersionInterval(None, None, false, false), Some(Version(1\xc3""+)), None)", "Number(1) None Tag(\xef""\xbf""\xbd"") Plus BuildMetadata()"},
      {"1.0\x0a""", "VersionConstraint.Eager(1.0\x0a"", VersionInterval(None, None, false, false), Some(Version(1.0\x0a"")), None)", "Number(1) Dot Number(0) None Tag(\x0a"")"},
      {"[0,1.0]", "VersionConstraint.Eager([0,1.0], VersionInterval(None, Some(Version(1.0)), false, true), None, None)", "Tag([) None Number(0) None Tag(,) None Number(1) Dot Number(0) None Tag(])"},
      {"[0.0,1.0)", "VersionConstraint.Eager([0.0,1.0), VersionInterval(None, Some(Version(1.0)), false, false), None, None)", "Tag([) None Number(0) Dot Number(0) None Tag(,) None Number(1) Dot Number(0) None Tag())"},
      {"(0,1.0)", "VersionConstraint.Eager((0,1.0), VersionInterval(None, Some(Version(1.0)), false, false), None, None)", "Tag(() None Number(0) None Tag(,) None Number(1) Dot Number(0) None Tag())"},
      {"[1.0-SNAPSHOT,1.0]", "VersionConstraint.Eager([1.0-SNAPSHOT,1.0], VersionInterval(Some(Version(1.0-SNAPSHOT)), Some(Version(1.0)), true, true), None, None)", "Tag([) None Number(1) Dot Number(0) Hyphen Tag(snapshot) None Tag(,) None Number(1) Dot Number(0) None Tag(])"},
      {"[1.0,2.0]&1.5", "VersionConstraint.Eager([1.0,2.0]&1.5, VersionInterval(None, None, false, false), Some(Version([1.0,2.0]&1.5)), None)", "Tag([) None Number(1) Dot Number(0) None Tag(,) None Number(2) Dot Number(0) None Tag(]&) None Number(1) Dot Number(5)"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Adds the text to each failure message in this round, since the comparisons of intervals and
    // items would not show which case they belong to.
    SCOPED_TRACE(c.text);
    auto parsed = VersionParse::eagerVersionConstraint(c.text);
    EXPECT_EQ(parsed->toString(), c.constraint);
    // The source text is kept byte for byte, outer blanks and inner spaces included; parsing must
    // not replace it with the canonical form.
    EXPECT_EQ(parsed->asString(), c.text);
    EXPECT_EQ(itemsOf(c.text), c.items);
    // The lazy constraint reaches its meaning through its accessors. The three parts are compared
    // one by one because its toString names the Lazy form and could not equal the eager rendering.
    auto lazy = VersionConstraint::lazy(c.text);
    EXPECT_EQ(lazy->interval(), parsed->interval());
    EXPECT_EQ(lazy->preferred(), parsed->preferred());
    EXPECT_EQ(lazy->latest(), parsed->latest());
  }
}

// A merge whose result reads and means what one of its constraints does gives that
// constraint's parsed form; any other gives a new constraint. Either way the result renders,
// compares and hashes as the new constraint the merge used to build, for lazy, parsed and
// mixed inputs alike.
TEST(VersionConstraint, MergeResultsAreTheSameValuesWhateverTheirOrigin) {
  // The ranges are intersected first, and the highest preferred version is then checked against
  // the intersection. For 1.0, 1.1 and [1.0,1.1] the highest is 1.1, which the closed upper bound
  // admits, so the result is "[1.0,1.1]&1.1". Adding 2.0 makes it the highest, and since it lies
  // above the range the merge fails. A version below the range, such as 0.5 with [1.0,2.0), is
  // dropped without failing.
  struct Case {
    // Several pairs appear in both orders because ties go to the earlier input: "1" then "1.0"
    // gives 1, while "1.0" then "1" gives 1.0. The same holds for the bounds of [1,2) and
    // [1.0,2.0). Where the values really differ, as with 1.0 and 1.1, the order makes no
    // difference.
    std::vector<std::string> texts;
    // Holds the rendering of the canonical result, or "none" for a failed merge. Two inputs with
    // the same text can still give another one: "[1.0, 1.1]" twice loses its blank, and "[,1.0]"
    // twice becomes "(,1.0]", because the merge clears the flag of an absent bound. The text
    // "[1.0,2.0)&1.5" as an input is a single version that begins with a tag, so it ranks below
    // 1.5 and brings no range along.
    std::string rendering;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{"1.0", "1.1"}, "VersionConstraint.Eager(1.1, VersionInterval(None, None, false, false), Some(Version(1.1)), None)"},
      {{"1.1", "1.0"}, "VersionConstraint.Eager(1.1, VersionInterval(None, None, false, false), Some(Version(1.1)), None)"},
      {{"1.1", "[1.0,2.0)"}, "VersionConstraint.Eager([1.0,2.0)&1.1, VersionInterval(Some(Version(1.0)), Some(Version(2.0)), true, false), Some(Version(1.1)), None)"},
      {{"[1.0,2.0)", "[1.0,1.1]"}, "VersionConstraint.Eager([1.0,1.1], VersionInterval(Some(Version(1.0)), Some(Version(1.1)), true, true), None, None)"},
      {{"[1.0,1.1]", "[1.0,2.0)"}, "VersionConstraint.Eager([1.0,1.1], VersionInterval(Some(Version(1.0)), Some(Version(1.1)), true, true), None, None)"},
      {{"[1.0,1.1]", "1.1"}, "VersionConstraint.Eager([1.0,1.1]&1.1, VersionInterval(Some(Version(1.0)), Some(Version(1.1)), true, true), Some(Version(1.1)), None)"},
      {{"[1.0,1.1]", "2.0"}, "none"},
      {{"[1.0,1.1]", "[1.0,1.1]"}, "VersionConstraint.Eager([1.0,1.1], VersionInterval(Some(Version(1.0)), Some(Version(1.1)), true, true), None, None)"},
      {{"[1.0, 1.1]", "[1.0, 1.1]"}, "VersionConstraint.Eager([1.0,1.1], VersionInterval(Some(Version(1.0)), Some(Version(1.1)), true, true), None, None)"},
      {{"[1.0, 1.1]", "[1.0,2.0)"}, "VersionConstraint.Eager([1.0,1.1], VersionInterval(Some(Version(1.0)), Some(Version(1.1)), true, true), None, None)"},
      {{"1.0", "1.0"}, "VersionConstraint.Eager(1.0, VersionInterval(None, None, false, false), Some(Version(1.0)), None)"},
      {{"1", "1.0"}, "VersionConstraint.Eager(1, VersionInterval(None, None, false, false), Some(Version(1)), None)"},
      {{"1.0", "1"}, "VersionConstraint.Eager(1.0, VersionInterval(None, None, false, false), Some(Version(1.0)), None)"},
      {{"[1,2)", "[1.0,2.0)"}, "VersionConstraint.Eager([1,2), VersionInterval(Some(Version(1)), Some(Version(2)), true, false), None, None)"},
      {{"[1.0,2.0)", "[1,2)"}, "VersionConstraint.Eager([1.0,2.0), VersionInterval(Some(Version(1.0)), Some(Version(2.0)), true, false), None, None)"},
      {{"(1.0,2.0)", "[1.0,2.0]"}, "VersionConstraint.Eager((1.0,2.0), VersionInterval(Some(Version(1.0)), Some(Version(2.0)), false, false), None, None)"},
      {{"[1.0,2.0]", "(1.0,2.0)"}, "VersionConstraint.Eager((1.0,2.0), VersionInterval(Some(Version(1.0)), Some(Version(2.0)), false, false), None, None)"},
      {{"[1.0,2.0)", "[2.0,3.0)"}, "none"},
      {{"[1.0,2.0]", "[2.0,3.0)"}, "VersionConstraint.Eager([2.0,2.0], VersionInterval(Some(Version(2.0)), Some(Version(2.0)), true, true), None, None)"},
      {{"[1.0,)", "(,2.0]"}, "VersionConstraint.Eager([1.0,2.0], VersionInterval(Some(Version(1.0)), Some(Version(2.0)), true, true), None, None)"},
      {{"(,1.0]", "[1.0,)"}, "VersionConstraint.Eager([1.0,1.0], VersionInterval(Some(Version(1.0)), Some(Version(1.0)), true, true), None, None)"},
      {{"latest.release", "1.0"}, "VersionConstraint.Eager(1.0;latest.release, VersionInterval(None, None, false, false), Some(Version(1.0)), Some(Release))"},
      {{"latest.release", "latest.integration", "latest.stable"}, "VersionConstraint.Eager(latest.integration, VersionInterval(None, None, false, false), None, Some(Integration))"},
      {{"latest.release", "[1.0,2.0)"}, "VersionConstraint.Eager([1.0,2.0)&latest.release, VersionInterval(Some(Version(1.0)), Some(Version(2.0)), true, false), None, Some(Release))"},
      {{"1.2.+", "1.2.3"}, "VersionConstraint.Eager([1.2,1.2.max]&1.2.3, VersionInterval(Some(Version(1.2)), Some(Version(1.2.max)), true, true), Some(Version(1.2.3)), None)"},
      {{"1.2.+", "[1.0,2.0)"}, "VersionConstraint.Eager([1.2,1.2.max], VersionInterval(Some(Version(1.2)), Some(Version(1.2.max)), true, true), None, None)"},
      {{"", "1.0"}, "none"},
      {{"1.0", ""}, "none"},
      {{"", ""}, "VersionConstraint.Eager(, VersionInterval(None, Some(Version()), false, false), None, None)"},
      {{"1.0", "1.1", "[1.0,1.1]"}, "VersionConstraint.Eager([1.0,1.1]&1.1, VersionInterval(Some(Version(1.0)), Some(Version(1.1)), true, true), Some(Version(1.1)), None)"},
      {{"[1.0,1.1]", "1.0", "1.1", "2.0"}, "none"},
      {{"(,1.0],[1.2,)", "1.3"}, "VersionConstraint.Eager([1.2,)&1.3, VersionInterval(Some(Version(1.2)), None, true, false), Some(Version(1.3)), None)"},
      {{"[1.0]", "1.0"}, "VersionConstraint.Eager([1.0,1.0]&1.0, VersionInterval(Some(Version(1.0)), Some(Version(1.0)), true, true), Some(Version(1.0)), None)"},
      {{"[1.0]", "[1.0,2.0)"}, "VersionConstraint.Eager([1.0,1.0], VersionInterval(Some(Version(1.0)), Some(Version(1.0)), true, true), None, None)"},
      {{"1.0-SNAPSHOT", "1.0"}, "VersionConstraint.Eager(1.0, VersionInterval(None, None, false, false), Some(Version(1.0)), None)"},
      {{" 1.0", "1.0"}, "VersionConstraint.Eager(1.0, VersionInterval(None, None, false, false), Some(Version(1.0)), None)"},
      {{"[,1.0]", "0.5"}, "VersionConstraint.Eager((,1.0]&0.5, VersionInterval(None, Some(Version(1.0)), false, true), Some(Version(0.5)), None)"},
      {{"[,1.0]", "[,1.0]"}, "VersionConstraint.Eager((,1.0], VersionInterval(None, Some(Version(1.0)), false, true), None, None)"},
      {{"(1.0,1.0)", "1.0"}, "none"},
      {{"[2.0,1.0]", "[2.0,1.0]"}, "none"},
      {{"[1.0,2.0)", "2.0"}, "none"},
      {{"[1.0,2.0)", "0.5"}, "VersionConstraint.Eager([1.0,2.0), VersionInterval(Some(Version(1.0)), Some(Version(2.0)), true, false), None, None)"},
      {{"[1.0,2.0)&1.5", "1.5"}, "VersionConstraint.Eager(1.5, VersionInterval(None, None, false, false), Some(Version(1.5)), None)"},
      {{"1.5", "[1.0,2.0)", "1.7"}, "VersionConstraint.Eager([1.0,2.0)&1.7, VersionInterval(Some(Version(1.0)), Some(Version(2.0)), true, false), Some(Version(1.7)), None)"},
      {{"[1.0,2.0)", "[1.0,2.0)", "1.5"}, "VersionConstraint.Eager([1.0,2.0)&1.5, VersionInterval(Some(Version(1.0)), Some(Version(2.0)), true, false), Some(Version(1.5)), None)"},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& t : c.texts) trace += "<" + t + ">";
    SCOPED_TRACE(trace);
    // Holds the same texts in three states, because a merge may take another path for inputs that
    // are already parsed but must give the same value.
    std::vector<VersionConstraintPtr> lazy, eager, mixed;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      auto l = VersionConstraint::lazy(c.texts[i]);
      lazy.push_back(l);
      eager.push_back(VersionParse::eagerVersionConstraint(c.texts[i]));
      // Even positions take the parsed constraint and odd ones the lazy one, so a pair is merged
      // as parsed, then lazy. The lazy object is the one already stored in the first list, not a
      // new one. The conversion to the base pointer gives both branches of the conditional the
      // same type.
      mixed.push_back(i % 2 ? VersionConstraintPtr(l) : eager.back());
    }
    for (const auto* inputs : {&lazy, &eager, &mixed}) {
      auto m = VersionConstraint::merge(*inputs);
      if (c.rendering == "none") {
        EXPECT_FALSE(m.has_value());
        // A failed merge has no result to look into, so the checks below do not apply.
        continue;
      }
      // An ASSERT leaves the test here, which keeps the next line from dereferencing an empty
      // optional.
      ASSERT_TRUE(m.has_value());
      const VersionConstraint& r = **m;
      EXPECT_EQ(r.toString(), c.rendering);
      // The hash must be the standard hash of the text. Equality goes by the text as well, so
      // equal constraints hash alike whichever way they were made.
      EXPECT_EQ(r.hash(), std::hash<std::string>{}(r.asString()));
      // The text of a result is its canonical text. That is why an input written "[1.0]" cannot be
      // handed back: the result reads "[1.0,1.0]", and a new constraint is needed to carry that
      // text.
      EXPECT_EQ(r.asString(), r.generateString());
      // A merge of two or more inputs gives a parsed constraint even when all of them are lazy.
      // This differs from a merge of one input, which returns that input as it is.
      EXPECT_EQ(r.asLazy(), nullptr);
      // The input it reads as, if any, is given back in its parsed form.
      const VersionConstraint* same = nullptr;
      for (const auto& in : *inputs) {
        // Only the first input with the result's text counts. For "1.0" merged with "1.0" both
        // match, and the parsed form of the earlier one is expected.
        if (in->asString() != r.asString() || same) continue;
        // A lazy input is represented by the constraint that parsed() refers to and a parsed input
        // by itself. Taking the address relies on parsed() giving the same object on each call,
        // and on the input lists staying alive through the checks.
        same = in->asLazy() ? &in->asLazy()->parsed() : in.get();
      }
      if (same) {
        // Compares addresses, not values. Merging 1.0 with 1.1 reads "1.1", so the second input's
        // parsed form itself must come back and not an equal copy.
        EXPECT_EQ(m->get(), same);
      } else {
        // When no input has the result's text, none of the inputs may be returned. Merging 1.1
        // with [1.0,2.0) gives "[1.0,2.0)&1.1", which neither of them reads as.
        for (const auto& in : *inputs) EXPECT_NE(m->get(), in.get());
      }
    }
  }
}

// Lazy constraints of one text share its parsed form, kept by text in a bounded table where
// many texts fall on each place. Threads reading thousands of texts at once, each met by
// several constraints, must each get the meaning of their own text.
TEST(VersionConstraint, LazyConstraintsOfManyTextsEachGetTheirOwnMeaning) {
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    // Each i gives a different version, as 1234 gives 123.4, so the 3000 texts are all distinct
    // and no two threads can agree by accident on a wrong one.
    const std::string v = std::to_string(i / 10) + "." + std::to_string(i % 10);
    // The remainder of i by 3 picks the form: 1236 gives the plain version 123.6, 1234 gives
    // "[123.4,9999)" and 1235 gives "(,123.5]". The versions end at 299.9, well below 9999, so the
    // ranges keep their bounds in order.
    texts.push_back(i % 3 == 0 ? v : i % 3 == 1 ? "[" + v + ",9999)" : "(," + v + "]");
  }
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  // One counter per thread, allocated before the threads start, lets them count without a lock.
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        // The step 7 shares no factor with 3000, so each thread visits every text exactly once.
        // The offset sets the threads apart: thread 1 starts at index 613 and goes on to 620. Each
        // text is thus read by six different lazy constraints, at different moments.
        const std::string& text = texts[(k * 7 + static_cast<std::size_t>(t) * 613) % texts.size()];
        auto lazy = VersionConstraint::lazy(text);
        // Parsed apart from the lazy constraint, this gives the expected meaning without relying
        // on the form under test.
        auto fresh = VersionParse::eagerVersionConstraint(text);
        // This is a reference to the parsed form, used only while the lazy constraint it came from
        // is still alive.
        const auto& parsed = lazy->asLazy()->parsed();
        // The text is checked first, since a form that belongs to another text would show there at
        // once. The other comparisons catch a form with the right text but the wrong meaning.
        if (parsed.asString() != text || !(parsed.interval() == fresh->interval()) ||
            parsed.preferred() != fresh->preferred() ||
            lazy->generateString() != fresh->generateString())
          ++wrong[t];
      }
    });
  }
  // The counters are read only after all threads have been joined, which makes their writes
  // visible here without further synchronisation.
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  // The same text read again, by another constraint, reads the same.
  auto a = VersionConstraint::lazy("[1.0,9999)");
  // This text is also in the list above, at index 10, so the threads have already read it through
  // other constraints.
  auto b = VersionConstraint::lazy("[1.0,9999)");
  EXPECT_EQ(a->interval(), b->interval());
  // The accessor calls in the line above have parsed both constraints. Before that, each would
  // render its meaning as [unparsed] and the comparison would say nothing about it.
  EXPECT_EQ(a->toString(), b->toString());
}

// Merges of lists that repeat are kept by the inputs' parsed forms, in a bounded table where
// many lists fall on each place. Threads merging thousands of lists of lazy constraints, each
// list met again and again, must get what merging fresh parsed constraints gives.
TEST(VersionConstraint, RepeatedMergesGiveWhatAFreshMergeGives) {
  std::vector<std::string> texts;
  for (int i = 0; i < 24; ++i) {
    // Every four values of i share a major number. For i = 6, v is 1.2 and w is 2.0, which gives
    // "1.2", "[1.2,2.0)" and "(,2.0]".
    const std::string v = std::to_string(i / 4) + "." + std::to_string(i % 4);
    const std::string w = std::to_string(i / 4 + 1) + ".0";
    texts.push_back(v);
    texts.push_back("[" + v + "," + w + ")");
    // This text depends only on i / 4, so each one is pushed four times, and some of the lists
    // built below are equal although their positions differ.
    texts.push_back("(," + w + "]");
  }
  std::vector<std::vector<std::string>> lists;
  for (std::size_t a = 0; a < texts.size(); ++a)
    for (std::size_t b = 0; b < texts.size(); ++b) {
      // Pairs are taken in both orders and also with themselves, because the order decides which
      // text wins a tie. The 72 texts give 5184 pairs.
      lists.push_back({texts[a], texts[b]});
      // The longer list follows the pair that it begins with, so the two must be told apart by
      // more than their first inputs. For a = 3 and b = 4 the third index is 12, which gives 0.1,
      // [0.1,1.0) and 1.0. The highest version 1.0 is the excluded upper bound, so that merge
      // fails, whatever the pair alone gives.
      if ((a + b) % 7 == 0) lists.push_back({texts[a], texts[b], texts[(a * b) % texts.size()]});
    }
  // Turns a merge into text so that results are compared by value. A failed merge reads "none",
  // which lets failures be compared in the same way.
  auto render = [](const std::optional<VersionConstraintPtr>& m) {
    return m ? (*m)->toString() : std::string("none");
  };
  // Filled on this thread before the others start and only read afterwards, so sharing it needs no
  // lock. Its index runs parallel to that of lists.
  std::vector<std::string> expected;
  for (const auto& list : lists) {
    std::vector<VersionConstraintPtr> fresh;
    // The expected results come from eager constraints, while the threads merge lazy ones, so both
    // kinds of input are compared over the same lists.
    for (const auto& t : list) fresh.push_back(VersionParse::eagerVersionConstraint(t));
    expected.push_back(render(VersionConstraint::merge(fresh)));
  }
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The second round walks the same indexes again, so it repeats merges that this thread has
      // already made.
      for (int round = 0; round < 2; ++round) {
        for (std::size_t k = 0; k < lists.size(); ++k) {
          const std::size_t i = (k * 5 + static_cast<std::size_t>(t) * 977) % lists.size();
          // The lazy constraints are new objects each time. A repeated list can therefore be
          // recognised only by what its inputs stand for, not by the pointers passed in.
          std::vector<VersionConstraintPtr> lazy;
          for (const auto& text : lists[i]) lazy.push_back(VersionConstraint::lazy(text));
          // Compares whole renderings, so a result kept for another list is counted when its text,
          // interval, preferred version or latest kind differs.
          if (render(VersionConstraint::merge(lazy)) != expected[i]) ++wrong[t];
        }
      }
    });
  }
  // All threads must have finished before their counters are read and before the lists and
  // expected results they use go out of scope.
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}
