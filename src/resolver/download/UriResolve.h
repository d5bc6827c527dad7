#pragma once
// URI references as redirections need them: the split of a reference into its five parts, the
// resolution of a reference against a base URL (the generic rules: relative and absolute
// references, dot segments removed), the ASCII form of the result, and the host of a URL.
#include <optional>
#include <string>
#include <string_view>

namespace quarry::cache::internal {

struct UriReference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  static UriReference parse(std::string_view text);
  std::string toString() const;
};

// "/a/b/../c/./d" -> "/a/c/d".
std::string removeDotSegments(std::string_view path);

// ref resolved against base, characters outside ASCII percent-encoded (UTF-8 bytes). A
// reference with characters that no URI may hold (blanks, controls, "\"<>\\^`{|}", a "%" not
// followed by two hexadecimal digits) fails with the URI syntax failure; its message shows the
// reference with its user information masked.
std::string resolveReference(const std::string& base, const std::string& ref);

// The host of an absolute URL, lower-cased, brackets of an IPv6 address kept; "" when none.
std::string hostOf(const std::string& url);
// The scheme, lower-cased; "" when none.
std::string schemeOf(const std::string& url);
// The URL with its user information ("user:password@") taken off.
std::string withoutUserInfo(const std::string& url);

}  // namespace quarry::cache::internal
