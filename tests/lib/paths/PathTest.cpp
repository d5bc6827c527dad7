/*
 * Pins how path text turns into values of the four path kinds and which text is refused. Most
 * tests run tables of input and expected text through the parsing constructors, then compare
 * segments, the count of leading `..` steps, or the exact failure message. Joining and
 * relativising are checked against each other, so a base joined with the computed relative path
 * must give back the target. Wording, exception type and equality are all part of what is tested,
 * so a changed message fails here as a changed result does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/SystemProperties.h"
#include "lib/paths/Path.h"

namespace {

using dupra::BasePath;
using dupra::FilePath;
using dupra::Path;
using dupra::PathChunk;
using dupra::PathError;
using dupra::RelPath;
using dupra::SubPath;

// Ends the expected refusal messages, which are compared in full, so a change of wording in the
// library has to be repeated here.
const std::string kHint =
    "If you are dealing with dynamic path-strings coming from external sources, use the "
    "Path(...)/RelPath(...)/SubPath(...) constructor calls to convert them.";

// Turns the outcome of f into one string, so a single comparison tells the expected failure, a
// failure of another type and no failure apart. E needs a message() member. Anything thrown that
// is not a std::exception passes through to the test framework.
template <class E, class F>
std::string failure(F f) {
  try {
    f();
  } catch (const E& e) {
    // message() is compared as a string with a length, which lets the case with an embedded NUL
    // match in full; a C string would end at the NUL.
    return e.message();
  } catch (const std::exception& e) {
    return std::string("wrong failure: ") + e.what();
  }
  return "no failure";
}

// Only a slash, the empty string and the exact segments `.` and `..` are refused. Three dots, a
// leading dot, a blank, a backslash and `~` are ordinary names.
TEST(Segments, CheckSegmentRefusesWithExactMessages) {
  struct Case {
    std::string segment;
    std::string msg;  // empty: accepted
  };
  // A slash gives the same message wherever it stands in the segment, so three cases share this
  // text.
  const std::string slash =
      "[/] is not a valid character to appear in a non-literal path segment. " + kHint;
  const std::vector<Case> cases = {
      {"a/b", slash},
      {"/", slash},
      {"a/", slash},
      {"", "Dupraset does not allow empty path segments. " + kHint},
      {".", "Dupraset does not allow [.] in a non-literal path segment. " + kHint},
      {"..",
       "Dupraset does not allow [..] in a non-literal path segment. " + kHint +
           " If you want to use the `..` segment manually to represent going up one level in the "
           "path, use "
           "the `up` segment from `dupra.up` e.g. an external path foo/bar/../baz translates into "
           "'foo/'bar/up/'baz."},
      {"...", ""},
      {".hidden", ""},
      {" ", ""},
      {"a\\b", ""},
      {"~", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    if (c.msg.empty()) {
      EXPECT_NO_THROW(BasePath::checkSegment(c.segment));
      continue;
    }
    try {
      BasePath::checkSegment(c.segment);
      // Without this line a segment that is wrongly accepted would leave the try block unnoticed
      // and the case would pass.
      ADD_FAILURE() << "accepted";
    } catch (const PathError::InvalidSegment& e) {
      EXPECT_EQ(e.segment(), c.segment);
      EXPECT_EQ(e.msg(), c.msg);
      EXPECT_EQ(std::string(e.what()), "[" + c.segment + "] is not a valid path segment. " + c.msg);
      EXPECT_EQ(e, PathError::InvalidSegment(c.segment, c.msg));
      // Equality takes the message into account: the same segment with another message is a
      // different error.
      EXPECT_FALSE(e == PathError::InvalidSegment(c.segment, "other"));
    }
  }
}

// Splitting drops empty and `.` pieces but keeps `..`, leaving it to a later step to cancel. The
// leading slash is lost too, so `/x/y` and `x/y` can't be told apart by their chunks.
TEST(Segments, Chunkify) {
  EXPECT_EQ(BasePath::chunkify(""), std::vector<std::string>{});
  EXPECT_EQ(BasePath::chunkify("a/./b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(BasePath::chunkify("../a"), (std::vector<std::string>{"..", "a"}));
  EXPECT_EQ(BasePath::chunkify("/x/y"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(PathError::LastOnEmptyPath(), PathError::LastOnEmptyPath());
}

// Surplus `..` steps at the root are dropped when a name follows them, as in `/a/../../b`, which
// gives `/b`. They fail when nothing follows, as in `/a/../..`. The message for relative text
// quotes the normalised form: `a/./b/` is reported as `a/b`.
TEST(AbsolutePath, BuildingFromText) {
  struct Case {
    std::string text;
    std::string result;  // or the failure message
    bool fails;
  };
  // Bare `..` fails with this message too, not with the one about not being absolute.
  const std::string outside =
      "The path created has enough ..s that it would start outside the root directory";
  const std::vector<Case> cases = {
      {"/", "/", false},
      {"//a//b/", "/a/b", false},
      {"/a/b/../c", "/a/c", false},
      {"/../a", "/a", false},
      {"/a/../../b", "/b", false},
      {"/a/./b/.", "/a/b", false},
      {"/..", outside, true},
      {"/a/../..", outside, true},
      {"..", outside, true},
      {"a/b", "requirement failed: a/b is not an absolute path", true},
      {"a/./b/", "requirement failed: a/b is not an absolute path", true},
      {"../a", "requirement failed: ../a is not an absolute path", true},
      {"", "requirement failed:  is not an absolute path", true},
      {"~/x", "requirement failed: ~/x is not an absolute path", true},
      {std::string("/a\0b", 4), std::string("Nul character not allowed: /a\0b", 31), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.fails) {
      EXPECT_EQ(failure<zarn::base::Exception>([&] { Path p(c.text); }), c.result);
    } else {
      EXPECT_EQ(Path(c.text).toString(), c.result);
    }
  }
  // The table catches through a common base type, so the exact exception types are checked here on
  // their own.
  EXPECT_THROW(Path("/.."), PathError::AbsolutePathOutsideRoot);
  EXPECT_THROW(Path(std::string("/a\0b", 4)), dupra::InvalidPathException);
}

// Absolute text ignores the base, and empty text or `.` gives the base itself. `~` is a plain name
// here, not the home folder. From `/a/b`, two `..` steps reach the root and a third fails.
TEST(AbsolutePath, BuildingFromTextAndBase) {
  const Path base("/a/b");
  EXPECT_EQ(Path("/x", base), Path("/x"));
  EXPECT_EQ(Path("", base), base);
  EXPECT_EQ(Path(".", base), base);
  EXPECT_EQ(Path("../x", base), Path("/a/x"));
  EXPECT_EQ(Path("~", Path("/b")), Path("/b/~"));
  EXPECT_EQ(Path("c/../d/./e", base), Path("/a/b/d/e"));
  EXPECT_THROW(Path("..", Path("/")), PathError::AbsolutePathOutsideRoot);
  EXPECT_THROW(Path("../../..", base), PathError::AbsolutePathOutsideRoot);
}

TEST(AbsolutePath, ChunksAndParts) {
  const Path root("/");
  EXPECT_EQ(root.segmentCount(), 0);
  EXPECT_EQ(root.lastOpt(), std::nullopt);
  EXPECT_THROW(root.last(), PathError::LastOnEmptyPath);
  EXPECT_THROW(root / dupra::up, PathError::AbsolutePathOutsideRoot);
  EXPECT_EQ(Path("/a") / dupra::up, root);
  // The up steps are taken before the segments are added: `/a` goes up one to `/`, then `b` makes
  // `/b`.
  EXPECT_EQ(Path("/a") / RelPath({"b"}, 1), Path("/b"));
  EXPECT_EQ(Path("/a") / "b" / "c", Path("/a/b/c"));
  EXPECT_EQ(Path("/a") / SubPath({"b", "c"}), Path("/a/b/c"));
  EXPECT_EQ(Path("/a/b").lastOpt(), "b");
  EXPECT_EQ(Path("/a/b").last(), "b");
  EXPECT_EQ(Path("/a/b").segmentCount(), 2);
  // Joining with a string adds exactly one segment, so text holding a slash is refused rather than
  // split. Several segments go in through a SubPath or RelPath.
  EXPECT_THROW(Path("/a") / "b/c", PathError::InvalidSegment);
  EXPECT_THROW(Path("/a") / "..", PathError::InvalidSegment);
  EXPECT_THROW(Path("/a") / "", PathError::InvalidSegment);
  EXPECT_EQ(Path("/a/b"), Path("/a//b/"));
  // Equal paths must hash alike, or lookups in hashed containers would miss them.
  EXPECT_EQ(Path("/a/b").hash(), Path("/a//b/").hash());
  EXPECT_FALSE(Path("/a/b") == Path("/a/B"));
}

// The number of ups is the number of base segments after the common prefix. `/a/x/y` and `/a/b/c`
// share `a`, which leaves `b` and `c` to climb out of, so ups is 2 and `x/y` follows.
TEST(AbsolutePath, RelativeTo) {
  struct Case {
    std::string target, base, text;
    int ups;
  };
  const std::vector<Case> cases = {
      {"/a/x/y", "/a/b/c", "../../x/y", 2},
      {"/a/b", "/a", "b", 0},
      {"/a/b", "/a/b", "", 0},
      {"/", "/a/b", "../..", 2},
      {"/a/b", "/", "a/b", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " from " + c.base);
    const RelPath r = Path(c.target).relativeTo(Path(c.base));
    EXPECT_EQ(r.toString(), c.text);
    EXPECT_EQ(r.ups(), c.ups);
    // The inverse rule: the base joined with the result must lead back to the target.
    EXPECT_EQ(Path(c.base) / r, Path(c.target));
  }
}

// The scheme is matched by case, so `FILE` is refused, and text without a scheme is reported as
// `null`.
TEST(AbsolutePath, Uris) {
  EXPECT_EQ(Path(dupra::Uri("file:///tmp/a%20b")), Path("/tmp/a b"));
  EXPECT_EQ(Path::fromUri("file:/tmp/x/"), Path("/tmp/x"));
  EXPECT_EQ(failure<zarn::base::Exception>([] { Path::fromUri("FILE:///x"); }),
            "dupra.Path can only be created from a \"file\" URI scheme, but found \"FILE\"");
  EXPECT_EQ(failure<zarn::base::Exception>([] { Path::fromUri("/x"); }),
            "dupra.Path can only be created from a \"file\" URI scheme, but found \"null\"");
  EXPECT_EQ(failure<zarn::base::Exception>([] { Path::fromUri("http://h/x"); }),
            "dupra.Path can only be created from a \"file\" URI scheme, but found \"http\"");
  // In order: a host, a query, a fragment, a path that is not rooted, a malformed escape, an
  // escaped NUL and a raw blank.
  for (const char* bad : {"file://host/x", "file:///x?q", "file:///x#f", "file:x", "file:///%zz",
                          "file:///a%00b", "file:///a b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Path::fromUri(bad), zarn::base::IllegalArgument);
  }
  // Escaping works on UTF-8 bytes, so the two-byte letter becomes `%C3%A9`. The `#` must be
  // escaped too, or it would start a fragment when read back.
  EXPECT_EQ(Path("/tmp/a b/\xc3\xa9#").toURI(), "file:///tmp/a%20b/%C3%A9%23");
  EXPECT_EQ(Path("/").toURI(), "file:///");
  // `/proc`, a directory on Linux, gets a trailing slash, which the path two lines up does not.
  EXPECT_EQ(Path("/proc").toURI(), "file:///proc/");
  EXPECT_EQ(Path::fromUri(Path("/tmp/a b/\xc3\xa9#").toURI()), Path("/tmp/a b/\xc3\xa9#"));
}

TEST(AbsolutePath, DriveRootsOnlyWhereTheRootIsNotASlash) {
  EXPECT_EQ(Path::driveRootOf("/"), "");
  EXPECT_EQ(Path::driveRootOf("C:\\"), "C:");
  EXPECT_EQ(Path::driveRoot(), "");
  EXPECT_FALSE(Path::driveRelative("/x"));
  EXPECT_FALSE(Path::driveRelative("\\x"));
}

TEST(AbsolutePath, PwdAndHome) {
  EXPECT_EQ(dupra::pwd(), Path(std::filesystem::current_path()));
  // Comparing addresses shows that repeated calls return the same object, not equal copies.
  EXPECT_EQ(&dupra::home(), &dupra::home());
  EXPECT_EQ(dupra::home(), Path(*zarn::base::SystemProperties::get("user.home")));
}

// A `..` first cancels the segment before it and only then counts as an up. In `a/../..` the first
// cancels `a` and the second remains, giving no segments and one up.
TEST(RelativePath, Parsing) {
  struct Case {
    std::string text;
    std::vector<std::string> segments;
    int ups;
    std::string form;
  };
  const std::vector<Case> cases = {
      {"a/b", {"a", "b"}, 0, "a/b"},
      {"./a", {"a"}, 0, "a"},
      {"a//b/", {"a", "b"}, 0, "a/b"},
      {"a/../..", {}, 1, ".."},
      {"../../a/../b", {"b"}, 2, "../../b"},
      {"", {}, 0, ""},
      {".", {}, 0, ""},
      {" x/.y", {" x", ".y"}, 0, " x/.y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const RelPath r = RelPath::apply(c.text);
    EXPECT_EQ(r.segments(), c.segments);
    EXPECT_EQ(r.ups(), c.ups);
    EXPECT_EQ(r.toString(), c.form);
  }
  EXPECT_EQ(failure<zarn::base::Exception>([] { RelPath::apply("/a"); }),
            "requirement failed: /a is not a relative path");
  EXPECT_EQ(failure<zarn::base::Exception>([] { RelPath::apply("//a/"); }),
            "requirement failed: /a is not a relative path");
  EXPECT_EQ(failure<zarn::base::Exception>([] { SubPath::apply("../a"); }),
            "requirement failed: ups must be zero, but it is 1 in ../a");
  // The ups are counted after cancelling, so `a/..` is a valid, empty SubPath although its text
  // holds a `..`.
  EXPECT_EQ(SubPath::apply("a/..").segments(), std::vector<std::string>{});
  EXPECT_EQ(failure<zarn::base::Exception>([] { RelPath({"a"}, -2); }),
            "requirement failed: ups must be non-negative, but it is -2 in a");
  EXPECT_EQ(RelPath({}, 3).toString(), "../../..");
}

// Unlike checkSegment, this builder accepts `..` and resolves it, while `.`, the empty string and
// slashes are still refused.
TEST(RelativePath, FromStringSegmentsAndJoining) {
  EXPECT_EQ(RelPath::fromStringSegments({}), RelPath::rel);
  EXPECT_EQ(RelPath::fromStringSegments({"a", "..", "b"}), RelPath({"b"}, 0));
  EXPECT_EQ(RelPath::fromStringSegments({".."}), RelPath::up);
  EXPECT_EQ(RelPath::fromStringSegments({"..", "a"}), RelPath({"a"}, 1));
  EXPECT_EQ(RelPath::fromStringSegments({"a", "..", "..", "b"}), RelPath({"b"}, 1));
  EXPECT_THROW(RelPath::fromStringSegments({"a/b"}), PathError::InvalidSegment);
  EXPECT_THROW(RelPath::fromStringSegments({"."}), PathError::InvalidSegment);
  EXPECT_THROW(RelPath::fromStringSegments({""}), PathError::InvalidSegment);

  EXPECT_EQ(RelPath({"a"}, 0) / dupra::up, RelPath::rel);
  EXPECT_EQ(RelPath::rel / dupra::up, RelPath::up);
  // One of the two ups cancels `a` and the other is left over, hence one up followed by `b`.
  EXPECT_EQ(RelPath({"a"}, 0) / RelPath({"b"}, 2), RelPath({"b"}, 1));
  EXPECT_EQ(RelPath({"a"}, 1) / "c", RelPath({"a", "c"}, 1));
}

// The same segments with no ups are equal whichever kind holds them, in both orders of comparison,
// and so must hash alike. A single up breaks the equality.
TEST(RelativePath, EqualityAcrossKinds) {
  const RelPath r({"a", "b"}, 0);
  const SubPath s({"a", "b"});
  EXPECT_TRUE(r == s);
  EXPECT_TRUE(s == r);
  EXPECT_EQ(r.hash(), s.hash());
  EXPECT_FALSE(RelPath({"a", "b"}, 1) == s);
  EXPECT_EQ(FilePath::apply("a/b"), FilePath(r));
  EXPECT_FALSE(FilePath::apply("/a/b") == FilePath(r));
  // Parsing picks the narrowest kind that fits: a SubPath without ups, a RelPath with them, and a
  // Path for text starting with a slash.
  EXPECT_TRUE(FilePath::apply("a/b").isSubPath());
  EXPECT_TRUE(FilePath::apply("../b").isRelPath());
  EXPECT_TRUE(FilePath::apply("/b").isPath());
}

}  // namespace
