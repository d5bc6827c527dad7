#pragma once
// The two setting grammars the cache reads: cache-policy lists (its mode setting) and inline
// credential lines (its credentials setting). They sit beside the values they produce; the
// resolver's parameter parsers use them from here.
#include <optional>
#include <string>
#include <vector>

#include "resolver/cache/CachePolicy.h"
#include "resolver/config/Credentials.h"
#include "resolver/util/Either.h"
#include "resolver/util/Validation.h"

namespace quarry::parse {

struct CachePolicyParser {
  // The policy of one name, or "Unrecognized cache policy: " + the name.
  static util::Either<std::string, cache::CachePolicy> cachePolicy(const std::string& input);
  // A comma-separated list; "default" is the given list, "pure" and "no-changing" its
  // no-changing forms without repeats; every item's error is kept.
  static util::ValidationNel<std::string, std::vector<cache::CachePolicy>> cachePolicies0(
      const std::string& input, const std::optional<std::vector<cache::CachePolicy>>& defaults);
};

struct CredentialsParser {
  // "host(realm) user:password", or "Malformed credentials".
  static util::Either<std::string, credentials::DirectCredentials> parse(const std::string& line);
  // One entry per non-blank line, leading Unicode spaces dropped; every bad line is reported.
  static util::ValidationNel<std::string, std::vector<credentials::DirectCredentials>> parseSeq(
      const std::string& input);
};

}  // namespace quarry::parse
