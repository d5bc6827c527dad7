#pragma once
// Repository strings: the short names of local and well-known repositories, the shortcut
// prefixes ("sonatype:NAME", "ivy:PATTERN|METADATA", ...), and Maven roots given as URLs or
// paths, with credentials written into the URL ("https://user:password@host/path", user and
// password percent-encoded). A string gives a repository or an error text; nothing throws,
// nothing is printed, and messages never show a password.
#include <memory>
#include <string>
#include <vector>

#include "resolver/core/Repository.h"
#include "resolver/util/Either.h"
#include "resolver/util/Validation.h"

namespace quarry {

using RepositoryPtr = std::shared_ptr<const core::Repository>;

namespace internal {

struct SharedRepositoryParser {
  // The shortcut grammar; only "ivy:" can fail.
  static util::Either<std::string, RepositoryPtr> repository(const std::string& input);
};

struct PlatformRepositoryParser {
  // Local names, then the shortcuts, then the URL check and the credentials of the URL.
  static util::Either<std::string, RepositoryPtr> repository(const std::string& input);
};

}  // namespace internal

namespace parse {

struct RepositoryParser : internal::PlatformRepositoryParser {
  // Every string parsed; the repositories in order, or every error text in order.
  static util::ValidationNel<std::string, std::vector<RepositoryPtr>> repositories0(
      const std::vector<std::string>& inputs);
};

}  // namespace parse

}  // namespace quarry
