#include "resolver/params/RepositoryParser.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "lib/base/Utf.h"
#include "resolver/ivy/IvyRepository.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/params/Repositories.h"
#include "resolver/params/detail/Url.h"
#include "resolver/util/Artifact.h"

namespace quarry {

namespace {

using Result = util::Either<std::string, RepositoryPtr>;

Result ok(RepositoryPtr r) { return Result::right(std::move(r)); }

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string after(const std::string& s, std::string_view prefix) { return s.substr(prefix.size()); }

// Where the password written in the user information of the text's leading URL lies: from
// the first ":" after "//" to the last "@" before the path.
std::optional<std::pair<std::size_t, std::size_t>> writtenPassword(const std::string& text) {
  std::size_t slashes = text.find("//");
  if (slashes == std::string::npos) return std::nullopt;
  std::size_t start = slashes + 2;
  std::size_t end = text.find_first_of("/?#", start);
  if (end == std::string::npos) end = text.size();
  std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start) return std::nullopt;
  std::size_t colon = text.find(':', start);
  if (colon == std::string::npos || colon >= at || colon + 1 == at) return std::nullopt;
  return std::make_pair(colon + 1, at);
}

// The byte offset of line:column (1-based, columns in UTF-16 units) in text.
std::optional<std::size_t> offsetOf(const std::string& text, std::size_t line, std::size_t column) {
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    start = text.find('\n', start);
    if (start == std::string::npos) return std::nullopt;
    ++start;
  }
  if (column == 0) return std::nullopt;
  return start +
         zarn::base::utf8OffsetOfUtf16Index(std::string_view(text).substr(start), column - 1);
}

// A grammar failure quotes the text that follows the failure position ("L:C, found \"...\"").
// When the quote may reach into a password written in one of the patterns (the message does
// not say which pattern failed), it is shown as "****".
std::string withoutPassword(const std::string& message, const std::vector<std::string>& patterns) {
  std::size_t found = message.rfind(", found \"");
  if (found == std::string::npos || message.back() != '"') return message;
  std::size_t quote = found + 9;
  std::size_t quoted = message.size() - 1 - quote;
  std::size_t colon = message.rfind(':', found);
  if (colon == std::string::npos || colon == 0) return message;
  std::size_t lineStart = message.find_last_not_of("0123456789", colon - 1);
  std::size_t line = 0, column = 0;
  try {
    line = std::stoul(message.substr(lineStart + 1, colon - lineStart - 1));
    column = std::stoul(message.substr(colon + 1, found - colon - 1));
  } catch (const std::exception&) {
    line = 0;
  }
  for (const std::string& pattern : patterns) {
    auto password = writtenPassword(pattern);
    if (!password) continue;
    auto at = line ? offsetOf(pattern, line, column) : std::nullopt;
    if (!at || (*at<password->second&& * at + quoted> password->first))
      return message.substr(0, quote) + "****\"";
  }
  return message;
}

Result ivyRepository(const std::string& text) {
  std::size_t bar = text.find('|');
  std::string artifactPattern = bar == std::string::npos ? text : text.substr(0, bar);
  std::optional<std::string> metadataPattern;
  if (bar != std::string::npos) metadataPattern = text.substr(bar + 1);
  auto parsed = ivy::IvyRepository::parse(artifactPattern, metadataPattern, std::nullopt, {}, true,
                                          true, true, false, std::nullopt, true);
  if (parsed.isLeft()) {
    std::vector<std::string> patterns{artifactPattern};
    if (metadataPattern) patterns.push_back(*metadataPattern);
    return Result::left(withoutPassword(parsed.leftValue(), patterns));
  }
  return ok(std::make_shared<const ivy::IvyRepository>(parsed.rightValue()));
}

// The text a repository's URL check is made on: a Maven root, or the constant start of an
// Ivy artifact pattern.
std::string baseText(const core::Repository& repo) {
  if (auto m = dynamic_cast<const maven::MavenRepository*>(&repo)) return m->root();
  if (auto i = dynamic_cast<const ivy::IvyRepository*>(&repo)) return i->pattern().constStart();
  return "";
}

// The repository with the credentials of its URL taken out of the URL.
RepositoryPtr withUrlCredentials(const RepositoryPtr& repo, const params::detail::UrlParts& url) {
  if (!url.userInfo) return repo;
  const std::string& info = *url.userInfo;
  std::size_t colon = info.find(':');
  core::Authentication auth;
  // Reserved characters of a user name or password are written percent-encoded in a URL.
  auth.userOpt = params::detail::percentDecode(info.substr(0, colon));
  if (colon != std::string::npos)
    auth.passwordOpt = params::detail::percentDecode(info.substr(colon + 1));
  auth.optional = false;
  auth.httpsOnly = url.scheme != "http";
  auth.passOnRedirect = false;
  std::string base = params::detail::withoutUserInfo(url);
  if (auto m = dynamic_cast<const maven::MavenRepository*>(repo.get()))
    return maven::MavenRepository::make(base, auth, m->changing(), m->versionsCheckHasModule(),
                                        m->checkModule());
  if (auto i = dynamic_cast<const ivy::IvyRepository*>(repo.get())) {
    ivy::Pattern::Chunks chunks{ivy::Pattern::Chunk::constant(base)};
    const auto& old = i->pattern().chunks();
    std::size_t k = 0;
    while (k < old.size() && old[k].asConst()) ++k;
    chunks.insert(chunks.end(), old.begin() + static_cast<std::ptrdiff_t>(k), old.end());
    auto fields = i->fields();
    fields.pattern = ivy::Pattern(std::move(chunks));
    fields.authentication = auth;
    return ivy::IvyRepository::make(std::move(fields));
  }
  return repo;
}

// A text that begins like a URL ("scheme://", the http or https scheme, or "//user@host") was
// meant as one: a malformed one is reported rather than taken for a path named "s3:" or
// "https:", or a path that carries a password.
bool meantAsUrl(const std::string& text) {
  if (text.rfind("//", 0) == 0) {
    std::size_t end = text.find_first_of("/?#", 2);
    return text.substr(0, end).find('@') != std::string::npos;
  }
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || text.find('/') < colon) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return false;
  }
  std::string scheme = zarn::base::asciiLower(text.substr(0, colon));
  return text.compare(colon, 3, "://") == 0 || scheme == "http" || scheme == "https";
}

}  // namespace

namespace internal {

util::Either<std::string, RepositoryPtr> SharedRepositoryParser::repository(
    const std::string& input) {
  if (input == "central") return ok(Repositories::central());
  if (startsWith(input, "central:"))
    return ok(Repositories::centralRepository(after(input, "central:")));
  if (startsWith(input, "sonatype:")) return ok(Repositories::sonatype(after(input, "sonatype:")));
  if (startsWith(input, "sonatype-s01:"))
    return ok(Repositories::sonatypeS01(after(input, "sonatype-s01:")));
  if (startsWith(input, "bintray:")) {
    std::string name = after(input, "bintray:");
    return ok(Repositories::bintray(name.find('/') != std::string::npos ? name : name + "/maven"));
  }
  if (startsWith(input, "bintray-ivy:"))
    return ok(Repositories::bintrayIvy(after(input, "bintray-ivy:")));
  if (startsWith(input, "typesafe:ivy-"))
    return ok(Repositories::typesafeIvy(after(input, "typesafe:ivy-")));
  if (startsWith(input, "typesafe:")) return ok(Repositories::typesafe(after(input, "typesafe:")));
  if (startsWith(input, "sbt-maven:"))
    return ok(Repositories::sbtMaven(after(input, "sbt-maven:")));
  if (startsWith(input, "sbt-plugin:"))
    return ok(Repositories::sbtPlugin(after(input, "sbt-plugin:")));
  if (input == "scala-integration" || input == "scala-nightlies")
    return ok(maven::MavenRepository::apply(Repositories::scalaIntegrationRoot()));
  if (startsWith(input, "ivy:")) return ivyRepository(after(input, "ivy:"));
  if (input == "jitpack") return ok(maven::MavenRepository::apply(Repositories::jitpackRoot()));
  if (input == "clojars") return ok(maven::MavenRepository::apply(Repositories::clojarsRoot()));
  if (input == "jcenter") return ok(maven::MavenRepository::apply(Repositories::jcenterRoot()));
  if (input == "google") return ok(maven::MavenRepository::apply(Repositories::googleRoot()));
  if (input == "gcs") return ok(maven::MavenRepository::apply(Repositories::gcsRoot()));
  if (input == "gcs-eu") return ok(maven::MavenRepository::apply(Repositories::gcsEuRoot()));
  if (input == "gcs-asia") return ok(maven::MavenRepository::apply(Repositories::gcsAsiaRoot()));
  if (startsWith(input, "apache:")) return ok(Repositories::apache(after(input, "apache:")));
  return ok(maven::MavenRepository::apply(input));
}

util::Either<std::string, RepositoryPtr> PlatformRepositoryParser::repository(
    const std::string& input) {
  if (input == "ivy2local" || input == "ivy2Local") return ok(LocalRepositories::ivy2Local());
  if (input == "ivy2cache" || input == "ivy2Cache")
    return ok(LocalRepositories::Dangerous::ivy2Cache());
  if (input == "m2local" || input == "m2Local")
    return ok(LocalRepositories::Dangerous::maven2Local());

  auto shortcut = SharedRepositoryParser::repository(input);
  if (shortcut.isLeft()) return shortcut;
  RepositoryPtr repo = shortcut.rightValue();

  std::string base = baseText(*repo);
  auto url = params::detail::parseUrl(base);
  if (url.isRight()) return ok(withUrlCredentials(repo, url.rightValue()));

  std::string shown = params::detail::maskedUrl(base);
  std::string message = "Error parsing URL " + shown + " (" + url.leftValue() + ")";
  if (base.find('/') == std::string::npos || meantAsUrl(base)) return Result::left(message);
  // A path: accepted unless something other than a directory is there. It stays a path.
  std::error_code ec;
  auto status = std::filesystem::status(std::filesystem::path(base), ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status))
    return Result::left(message + ", and " + shown + " not a directory");
  return ok(repo);
}

}  // namespace internal

namespace parse {

util::ValidationNel<std::string, std::vector<RepositoryPtr>> RepositoryParser::repositories0(
    const std::vector<std::string>& inputs) {
  return util::validationNelTraverse(inputs, [](const std::string& input) {
    return util::ValidationNel<std::string, RepositoryPtr>::fromEither(repository(input));
  });
}

}  // namespace parse

}  // namespace quarry
