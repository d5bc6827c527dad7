#pragma once
// The resolver's environment: the repositories and mirrors every resolve request starts from
// when its caller says nothing else, and the proxy set-up at start.
//
// Default repositories, first source that gives a list: QUARRY_REPOSITORIES, the system
// property quarry.repositories (repository strings separated by white space, or by "|" when
// the text holds no white space; a text that does not parse is reported on standard error and
// skipped), "repositories.default" of the shared tool configuration store, else the local Ivy
// repository and the central Maven repository. Default mirrors: those of the mirror files
// (QUARRY_MIRRORS / quarry.mirrors, else "mirror.properties" in each configuration
// directory; then QUARRY_EXTRA_MIRRORS / quarry.mirrors.extra), followed by the store's
// "repositories.mirrors".
//
//   auto repos = quarry::PlatformResolve::defaultRepositories();   // computed once
//   quarry::PlatformResolve::proxySetup();                          // at start, main thread
#include <optional>
#include <string>
#include <vector>

#include "provision/protocol/ProxySetup.h"
#include "resolver/config/SetupProxy.h"
#include "resolver/params/Mirror.h"
#include "resolver/params/MirrorConfFile.h"
#include "resolver/params/RepositoryParser.h"
#include "resolver/util/EnvEntry.h"

namespace quarry {

// The setting names and the computations, over readings handed in; keeps no state.
struct QuarryEnv {
  static const util::EnvEntry& repositories();         // QUARRY_REPOSITORIES, quarry.repositories
  static const util::EnvEntry& mirrorConfFile();       // QUARRY_MIRRORS, quarry.mirrors
  static const util::EnvEntry& extraMirrorConfFile();  // QUARRY_EXTRA_MIRRORS, quarry.mirrors.extra
  // The shared configuration file and the configuration directory are the cache's settings
  // (cache::CacheEnv::sharedToolConfig and configDir).

  // May print the "Ignoring ..." warning; throws when the store is unreadable or holds
  // malformed repositories.
  static std::vector<RepositoryPtr> defaultRepositories(const util::EnvValues& repositories,
                                                        const util::EnvValues& sharedToolConfig);
  // Throws on an unreadable store, a malformed mirror string or a malformed mirror file.
  static std::vector<params::MirrorPtr> defaultMirrors(const util::EnvValues& mirrorConfFile,
                                                       const util::EnvValues& extraMirrorConfFile,
                                                       const util::EnvValues& sharedToolConfig,
                                                       const util::EnvValues& configDir);
  // Every file optional, absolute; the default files first, then the extra one.
  static std::vector<params::MirrorConfFile> defaultMirrorConfFiles(
      const util::EnvValues& mirrorConfFile, const util::EnvValues& extraMirrorConfFile,
      const util::EnvValues& configDir);
  // "repositories.default" of the store at path: none when absent; "Malformed repositories:"
  // and the errors, one a line, when a string does not parse.
  static std::optional<std::vector<RepositoryPtr>> confFileRepositories(const std::string& path);
  // "repositories.mirrors" of the store at path; "Malformed mirror: <error>" for the first
  // string that does not parse.
  static std::vector<params::MirrorPtr> confFileMirrors(const std::string& path);

  // A repository list from one setting's text, or none (with the warning written as one write
  // on standard error) when some string does not parse. source names the setting in the
  // warning ("environment variable QUARRY_REPOSITORIES").
  static std::optional<std::vector<RepositoryPtr>> repositoriesFromText(const std::string& text,
                                                                        const std::string& source);
  // The reader of mirror files (quarry::paths::Mirror::parse) in the shape mirror-file settings
  // take.
  static const params::MirrorConfFile::Reader& mirrorFileReader();
};

// The defaults every request shares, computed once per process under one lock (the resolve
// request companion's), from the settings as they are at that moment. A computation that
// throws stores nothing: the next use computes again.
struct PlatformResolve {
  static std::vector<RepositoryPtr> defaultRepositories();
  static std::vector<params::MirrorPtr> defaultMirrors();

  // The proxy of the Maven settings file into the proxy system properties, with an
  // authenticator; when that installs no authenticator, the proxy of the shared configuration
  // store ("httpProxy.address", ".user", ".password"). Store errors are thrown. Not guarded
  // against repeated calls; the provisioner calls it once, before anything is downloaded. Its
  // report: what it read and set, and whether what it set follows from those alone (not when a
  // store secret came from a file, the environment or a command).
  static zarn::provision::ProxySetup proxySetup();
};

}  // namespace quarry
