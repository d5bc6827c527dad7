#include "lib/base/UriReference.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using zarn::base::asciiUri;
using zarn::base::UriReference;

namespace {

using Opt = std::optional<std::string>;
const Opt none;

TEST(UriReference, SplitsIntoFivePartsAndJoinsBack) {
  struct Case {
    std::string text;
    Opt scheme, authority;
    std::string path;
    Opt query, fragment;
  };
  const std::vector<Case> cases = {
      {"http://u@h:8/a/b?q=1#f", "http", "u@h:8", "/a/b", "q=1", "f"},
      {"http://h", "http", "h", "", none, none},
      // Present but empty is not absent: each keeps its delimiter when joined.
      {"http://h/p?#", "http", "h", "/p", "", ""},
      {"file:///r/x", "file", "", "/r/x", none, none},
      {"//o:8/b", none, "o:8", "/b", none, none},
      {"?y", none, none, "", "y", none},
      {"#s", none, none, "", none, "s"},
      {"g?y/./x#s/../x", none, none, "g", "y/./x", "s/../x"},
      {"a?b#c?d#e", none, none, "a", "b", "c?d#e"},
      {"h?q//x", none, none, "h", "q//x", none},
      // No scheme: a ":" after a "/", or a first character that is no letter.
      {"x/y:z", none, none, "x/y:z", none, none},
      {"1:x", none, none, "1:x", none, none},
      {":x", none, none, ":x", none, none},
      {"a+b.c-d:rest", "a+b.c-d", none, "rest", none, none},
      {"", none, none, "", none, none},
  };
  for (const auto& c : cases) {
    UriReference r = UriReference::parse(c.text);
    EXPECT_EQ(r.scheme, c.scheme) << c.text;
    EXPECT_EQ(r.authority, c.authority) << c.text;
    EXPECT_EQ(r.path, c.path) << c.text;
    EXPECT_EQ(r.query, c.query) << c.text;
    EXPECT_EQ(r.fragment, c.fragment) << c.text;
    EXPECT_EQ(r.toString(), c.text);
  }
}

TEST(UriReference, ResolutionAndDotSegments) {
  struct Case {
    std::string base, ref, target;
  };
  const std::vector<Case> cases = {
      {"http://h", "a", "http://h/a"},  // an empty base path under an authority
      {"x:a", "b", "x:b"},              // a base path without any "/"
      {"http://h/a?q#f", "", "http://h/a?q"},
      {"http://h/a/b/", "../../..", "http://h/"},
      {"http://h/a/b", "/./x/../y/.", "http://h/y/"},
      {"http://h/a", "s:/a/../b?q", "s:/b?q"},
      {"http://h/a", "//o/./p/../q?r#s", "http://o/q?r#s"},
      {"http://h/a/", "b/..", "http://h/a/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UriReference::parse(c.ref).resolvedAgainst(UriReference::parse(c.base)).toString(),
              c.target)
        << c.base << " + " << c.ref;
  EXPECT_EQ(zarn::base::removeDotSegments("/a/b/../c/./d"), "/a/c/d");
  // The generic algorithm: climbing past the start of a relative path leaves its "/".
  EXPECT_EQ(zarn::base::removeDotSegments("a/../../b"), "/b");
  EXPECT_EQ(asciiUri("http://h/d\xC3\xA9 \xFF~"), "http://h/d%C3%A9 %FF~");
}

}  // namespace
