#pragma once
// URI references as RFC 3986 writes them: syntax check, resolution of a reference against a
// base, and the ASCII form (every non-ASCII byte percent-encoded).
#include <string>
#include <string_view>

#include "lib/base/Exception.h"

namespace quarry::maven::detail {

class UriSyntaxException : public zarn::base::Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override { return "java.net.URISyntaxException"; }
};

// Whether the reference has a scheme; throws UriSyntaxException when it is not a URI reference.
bool isAbsoluteUri(std::string_view reference);
// The target of reference against base (RFC 3986 section 5.2), dot segments removed; throws
// UriSyntaxException when either is not a URI reference.
std::string resolveUri(std::string_view base, std::string_view reference);
// Non-ASCII bytes as "%XX".
std::string toAsciiUri(std::string_view uri);

}  // namespace quarry::maven::detail
