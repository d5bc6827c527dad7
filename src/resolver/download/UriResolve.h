#pragma once
// URI references as redirections need them: the resolution of a redirection target against the
// URL it came from, in ASCII form, and the scheme, host and user-less form of a URL.
#include <string>

#include "lib/base/UriReference.h"

namespace quarry::cache::internal {

using zarn::base::UriReference;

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
