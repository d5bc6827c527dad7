#pragma once
// The environment variables and system properties that configure the cache, and how their
// texts become settings: roots, time-to-live, cache policies, the shared configuration file
// and the default credentials. Pure apart from reading the environment and files and printing
// the mode warnings; nothing is kept here.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "resolver/cache/CachePolicy.h"
#include "resolver/cache/Duration.h"
#include "resolver/config/Credentials.h"
#include "resolver/util/Either.h"
#include "resolver/util/EnvEntry.h"

namespace quarry::cache {

struct CacheEnv {
  static const util::EnvEntry cache;             // QUARRY_CACHE, quarry.cache
  static const util::EnvEntry archiveCache;      // QUARRY_ARCHIVE_CACHE, quarry.archive.cache
  static const util::EnvEntry credentials;       // QUARRY_CREDENTIALS, quarry.credentials
  static const util::EnvEntry sharedToolConfig;  // SHARED_TOOL_CONFIG, shared-tool.config
  static const util::EnvEntry ttl;               // QUARRY_TTL, quarry.ttl
  static const util::EnvEntry cachePolicy;       // QUARRY_MODE, quarry.mode
  static const util::EnvEntry configDir;         // QUARRY_CONFIG_DIR, quarry.config-dir

  // LocalUpdateChanging, then FetchMissing.
  static const std::vector<CachePolicy>& noEnvCachePolicies();

  // The variable's text, else the property's, unchanged; an empty text counts as absent (it
  // would put the cache into the working directory). Without either, the platform cache
  // directory of "Quarry" with "v1" (or "arc"), created.
  static std::string defaultCacheLocation(const util::EnvValues& v);
  static std::string defaultArchiveCacheLocation(const util::EnvValues& v);
  // The first text that parses, else 24 hours.
  static std::optional<Duration> defaultTtl(const util::EnvValues& v);
  // "5 min", "1.5h", "Inf", "0": the duration, or the text that rejected it.
  static util::Either<std::string, Duration> parseDuration(const std::string& text);
  // The first usable mode text, else noEnvCachePolicies; rejected texts print a warning line.
  static std::vector<CachePolicy> defaultCachePolicies(const util::EnvValues& v);
  static std::vector<std::string> defaultConfFiles(const util::EnvValues& v);
  // The shared configuration file's credentials, then the credentials file or lines of the
  // setting, or else the credentials files of the configuration directories.
  static std::vector<credentials::CredentialsPtr> defaultCredentials(
      const util::EnvValues& credentials, const util::EnvValues& sharedToolConfig,
      const util::EnvValues& configDir);
  // The repository credentials stored in a shared tool configuration file.
  static std::vector<credentials::DirectCredentials> credentialsFromConfig(const std::string& path);
  static bool isPropFile(const std::string& text);

  // The reader of repository credentials from the shared tool configuration store. The store
  // lives with the tool configuration, which stands above the cache, so the front end installs
  // a reader over it at start-up (open the store at the path, read "repositories.credentials",
  // resolve each secret, convert each entry as credentialsFromConfig documents). Until one is
  // installed, a file contributes no credentials. A reader that fails fails the credentials
  // default, which is then computed again at its next use.
  using SharedConfigCredentialsReader =
      std::function<std::vector<credentials::DirectCredentials>(const std::string&)>;
  static void installSharedConfigReader(SharedConfigCredentialsReader reader);
};

}  // namespace quarry::cache
