#pragma once
// URI references by the generic syntax: the split of a reference into its five parts, the
// resolution of a reference against a base (relative and absolute references, dot segments
// removed) and the ASCII form. Which characters a reference may hold is left to the callers:
// redirection targets and descriptor file URLs accept different sets and fail in their own words.
#include <optional>
#include <string>
#include <string_view>

namespace zarn::base {

struct UriReference {
  // Absent and empty differ: "http://h/p?" has an empty query, "http://h/p" none.
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Splits text without checking its characters. A scheme is taken only when it is one: a
  // letter, then letters, digits, "+", "-" or ".", up to a ":" that comes before any "/", "?"
  // or "#"; otherwise the text up to there belongs to the path.
  static UriReference parse(std::string_view text);
  // The parts joined again with their delimiters.
  std::string toString() const;

  // This reference resolved against base: the target's parts, its path without dot segments.
  UriReference resolvedAgainst(const UriReference& base) const;
};

// "/a/b/../c/./d" -> "/a/c/d".
std::string removeDotSegments(std::string_view path);

// Every byte outside ASCII written as "%XX" (upper-case digits); the rest unchanged.
std::string asciiUri(std::string_view uri);

}  // namespace zarn::base
