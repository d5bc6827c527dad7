/*
 * Turns settings into the repositories, mirrors and proxy that a resolve request starts from. The
 * QuarryEnv functions compute from readings handed in: for repositories the first source that
 * yields a list wins, while for mirrors the sources are concatenated. The default lists of
 * PlatformResolve read the real settings, compute under one shared lock and keep the first
 * successful result for the rest of the process. The proxy set-up stands apart: it takes no lock
 * and stores no result here.
 */
#include "resolver/api/QuarryEnv.h"

#include <cstdio>
#include <mutex>
#include <regex>
#include <variant>

#include "lib/base/Text.h"
#include "resolver/api/detail/Store.h"
#include "resolver/cache/CacheEnv.h"
#include "resolver/config/Mirror.h"
#include "resolver/config/QuarryPaths.h"
#include "resolver/config/SetupProxy.h"
#include "resolver/params/Repositories.h"
#include "toolconfig/Keys.h"

namespace quarry {

namespace {
// Tests six fixed characters, so the answer does not depend on the process locale as std::isspace
// does.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A single white space character anywhere makes white space the only separator, and a "|" then
// stays inside its piece: "a|b c" gives "a|b" and "c", while "a|b" gives "a" and "b". Empty pieces
// are dropped, so "a||b" gives two pieces and an empty text gives none.
std::vector<std::string> splitRepositories(const std::string& text) {
  bool spaces = false;
  for (char c : text) spaces = spaces || isSpace(c);
  std::vector<std::string> out;
  std::string piece;
  for (char c : text) {
    bool cut = spaces ? isSpace(c) : c == '|';
    if (cut) {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) out.push_back(piece);
  return out;
}

std::vector<RepositoryPtr> builtInRepositories() {
  return {LocalRepositories::ivy2Local(), Repositories::central()};
}
}  // namespace

const util::EnvEntry& QuarryEnv::repositories() {
  static const util::EnvEntry e{"QUARRY_REPOSITORIES", "quarry.repositories"};
  return e;
}
const util::EnvEntry& QuarryEnv::mirrorConfFile() {
  static const util::EnvEntry e{"QUARRY_MIRRORS", "quarry.mirrors"};
  return e;
}
const util::EnvEntry& QuarryEnv::extraMirrorConfFile() {
  static const util::EnvEntry e{"QUARRY_EXTRA_MIRRORS", "quarry.mirrors.extra"};
  return e;
}

std::optional<std::vector<RepositoryPtr>> QuarryEnv::repositoriesFromText(
    const std::string& text, const std::string& source) {
  auto parsed = parse::RepositoryParser::repositories0(splitRepositories(text));
  if (parsed.either.isRight()) return parsed.either.rightValue();
  // One bad string discards the whole list, including the strings that did parse. The empty result
  // sends defaultRepositories on to its next source.
  std::string message = "Ignoring " + source + ", error parsing repositories from it:\n";
  for (const auto& e : parsed.either.leftValue().toList()) message += "  " + e + "\n";
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
  return std::nullopt;
}

// Stricter than repositoriesFromText: a string that does not parse throws, so a malformed store
// stops defaultRepositories instead of letting it fall back to the built-in list. Only an absent
// entry gives none.
std::optional<std::vector<RepositoryPtr>> QuarryEnv::confFileRepositories(const std::string& path) {
  auto db = detail::openStore(path);
  auto strings = detail::read(db, toolconfig::Keys::defaultRepositories());
  if (!strings) return std::nullopt;
  auto parsed = parse::RepositoryParser::repositories0(*strings);
  if (parsed.either.isRight()) return parsed.either.rightValue();
  std::string message = "Malformed repositories:";
  for (const auto& e : parsed.either.leftValue().toList()) message += "\n" + e;
  throw zarn::base::Exception(message);
}

std::vector<RepositoryPtr> QuarryEnv::defaultRepositories(const util::EnvValues& repositories,
                                                          const util::EnvValues& sharedToolConfig) {
  const auto& entry = QuarryEnv::repositories();
  if (repositories.env) {
    // A setting that is empty after trimming counts as unset and is passed over without a warning.
    std::string text(zarn::base::trimControl(*repositories.env));
    if (!text.empty())
      if (auto r = repositoriesFromText(text, "environment variable " + entry.envName)) return *r;
  }
  if (repositories.prop) {
    std::string text(zarn::base::trimControl(*repositories.prop));
    if (!text.empty())
      if (auto r = repositoriesFromText(text, "Java property " + entry.propName)) return *r;
  }
  // The first file whose store has the entry decides; the files after it are not opened.
  for (const auto& file : cache::CacheEnv::defaultConfFiles(sharedToolConfig))
    if (auto r = confFileRepositories(file)) return *r;
  return builtInRepositories();
}

std::vector<params::MirrorPtr> QuarryEnv::confFileMirrors(const std::string& path) {
  auto db = detail::openStore(path);
  auto strings = detail::read(db, toolconfig::Keys::repositoryMirrors());
  std::vector<params::MirrorPtr> out;
  if (!strings) return out;
  for (const auto& s : *strings) {
    auto m = params::Mirror::parse(s);
    if (m.isLeft()) throw zarn::base::Exception("Malformed mirror: " + m.leftValue());
    out.push_back(m.rightValue());
  }
  return out;
}

std::vector<params::MirrorConfFile> QuarryEnv::defaultMirrorConfFiles(
    const util::EnvValues& mirrorConfFile, const util::EnvValues& extraMirrorConfFile,
    const util::EnvValues& configDir) {
  auto dirs = paths::QuarryPaths::configDirectories(configDir.env, configDir.prop);
  auto files = paths::Mirror::defaultConfigFiles(mirrorConfFile.env, mirrorConfFile.prop, dirs);
  // The extra file is added to the ones found above and does not replace them.
  if (auto extra =
          paths::Mirror::extraConfigFile(extraMirrorConfFile.env, extraMirrorConfFile.prop))
    files.push_back(*extra);
  std::vector<params::MirrorConfFile> out;
  // Absolute paths keep their meaning if the working directory changes later. The normalization
  // works on the text alone, so "/a/../b" becomes "/b" without a look at the disk or at symbolic
  // links.
  for (const auto& f : files)
    out.emplace_back(std::filesystem::absolute(f).lexically_normal().string(), true);
  return out;
}

std::vector<params::MirrorPtr> QuarryEnv::defaultMirrors(const util::EnvValues& mirrorConfFile,
                                                         const util::EnvValues& extraMirrorConfFile,
                                                         const util::EnvValues& sharedToolConfig,
                                                         const util::EnvValues& configDir) {
  // Order is kept and duplicates are not removed: mirror files first, in the order of
  // defaultMirrorConfFiles, then the mirrors of each store.
  std::vector<params::MirrorPtr> out;
  for (const auto& file : defaultMirrorConfFiles(mirrorConfFile, extraMirrorConfFile, configDir)) {
    auto more = file.mirrors(mirrorFileReader());
    out.insert(out.end(), more.begin(), more.end());
  }
  for (const auto& file : cache::CacheEnv::defaultConfFiles(sharedToolConfig)) {
    auto more = confFileMirrors(file);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

const params::MirrorConfFile::Reader& QuarryEnv::mirrorFileReader() {
  static const params::MirrorConfFile::Reader reader = [](const std::string& path) {
    std::vector<params::MirrorConfFile::Record> out;
    for (auto& m : paths::Mirror::parse(path)) out.push_back({m.from, m.to, m.type});
    return out;
  };
  return reader;
}

namespace {
// The companion's lock and its two lazily computed values.
struct Defaults {
  // Guards both values, so a thread asking for mirrors waits while another computes repositories.
  std::mutex mutex;
  // Unset means not computed yet; a computed list that happens to be empty is set and is not
  // computed again.
  std::optional<std::vector<RepositoryPtr>> repositories;
  std::optional<std::vector<params::MirrorPtr>> mirrors;
};
// Allocated once and never deleted, so the lock and the lists stay usable while static objects are
// destroyed at exit.
Defaults& defaults() {
  static auto* d = new Defaults();
  return *d;
}
}  // namespace

std::vector<RepositoryPtr> PlatformResolve::defaultRepositories() {
  auto& d = defaults();
  // Held during the computation, so threads that arrive together compute once. The mutex is not
  // recursive: nothing called from here may ask PlatformResolve for a default list.
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.repositories)
    d.repositories = QuarryEnv::defaultRepositories(QuarryEnv::repositories().read(),
                                                    cache::CacheEnv::sharedToolConfig.read());
  // Returns a copy of the list, so a caller can add or remove entries without changing the shared
  // one.
  return *d.repositories;
}

std::vector<params::MirrorPtr> PlatformResolve::defaultMirrors() {
  auto& d = defaults();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.mirrors)
    d.mirrors = QuarryEnv::defaultMirrors(
        QuarryEnv::mirrorConfFile().read(), QuarryEnv::extraMirrorConfFile().read(),
        cache::CacheEnv::sharedToolConfig.read(), cache::CacheEnv::configDir.read());
  return *d.mirrors;
}

zarn::provision::ProxySetup PlatformResolve::proxySetup() {
  proxy::SetupReads reads;
  // A true result ends the set-up here, before the shared store is located or opened.
  if (proxy::SetupProxy::setup(reads)) return reads.report();
  std::string store = paths::QuarryPaths::sharedToolConfigFile(reads.settings());
  reads.file(store);
  auto db = detail::openStore(store);
  auto address = detail::read(db, toolconfig::Keys::proxyAddress());
  auto user = detail::read(db, toolconfig::Keys::proxyUser());
  auto password = detail::read(db, toolconfig::Keys::proxyPassword());
  // Without an address the user and password entries have no effect, and their secrets are not
  // resolved.
  if (!address) return reads.report();
  // True for a secret that is absent or stands literally in the store, the cases where the store
  // alone determines the value.
  auto written = [](const auto& secret) {
    return !secret || std::holds_alternative<toolconfig::PasswordOption::Value>(secret->kind());
  };
  std::optional<std::string> u, p;
  if (user) u = user->get().value();
  if (password) p = password->get().value();
  proxy::SetupProxy::setProxyProperties(address, u, p, reads);
  proxy::SetupProxy::setupAuthenticator(reads);
  zarn::provision::ProxySetup report = reads.report();
  // Both secrets must qualify: a literal user with a password of another kind gives false.
  report.lasting = written(user) && written(password);
  return report;
}

}  // namespace quarry
