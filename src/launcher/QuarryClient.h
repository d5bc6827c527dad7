#pragma once
// The daemon classpath and the Java home, each cached as a [key, value] JSON file under
// <out>/zarn-daemon/cache so that an unchanged start reads one file instead of resolving.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "launcher/Constants.h"
#include "lib/base/Exception.h"

namespace zarn::provision {
struct ProxySetup;
}

namespace zarn::launcher {

// What resolution needs of the resolver and the JVM manager. Replaceable, so that the real
// resolver plugs in without touching the cache logic.
class Provisioner {
 public:
  virtual ~Provisioner() = default;
  // The jars of the daemon artifact at version, with test repositories searched first.
  virtual std::vector<std::string> resolveDaemonClasspath(
      const std::string& version, const std::vector<std::string>& testRepos) = 0;
  // The home of the JDK a JVM id names.
  virtual std::string resolveJavaHome(const std::string& jvmId,
                                      const std::string& indexVersion) = 0;
};

// Raised by a provisioner that cannot resolve at all.
class ResolverUnavailable : public base::Exception {
 public:
  using Exception::Exception;
};

// A provisioning failure that the user sees as its message alone (the resolver's error text):
// an expected failure, such as a missing artifact or an unreachable repository.
class ProvisioningError : public base::Exception {
 public:
  using Exception::Exception;
};

// The real resolver, run as the executable zarn-provision beside this one (so that a warm
// start loads none of the resolver's libraries). Ids that name the system JVM ("system",
// "system|...") are probed here, without it.
class BuiltinProvisioner : public Provisioner {
 public:
  std::vector<std::string> resolveDaemonClasspath(
      const std::string& version, const std::vector<std::string>& testRepos) override;
  std::string resolveJavaHome(const std::string& jvmId, const std::string& indexVersion) override;
};

// The path of zarn-provision: beside the running executable.
std::string provisionExecutable();
// Runs zarn-provision with one request; its values, or ProvisioningError with its message.
std::vector<std::string> runProvision(const std::string& kind,
                                      const std::vector<std::string>& arguments);

// The system JVM's home: JAVA_HOME when set, else what `java -XshowSettings:properties
// -version` reports as java.home.
std::optional<std::string> systemJavaHome();

// A cache file's value: a list of paths or one path.
using CacheValue = std::variant<std::vector<std::string>, std::string>;
// Compact JSON of [key, value]; reading returns nothing for anything malformed.
std::string renderCacheFile(const std::string& key, const CacheValue& value);
std::optional<std::pair<std::string, CacheValue>> parseCacheFile(const std::string& text);
namespace detail {
// The same through the general reader alone, which parseCacheFile skips for plain files.
std::optional<std::pair<std::string, CacheValue>> parseCacheFileInGeneral(const std::string& text);
}  // namespace detail

// The record of the resolver's proxy set-up beside the cached classpath ("proxy-settings"):
// the properties the set-up derived, and everything they were derived from as this run sees
// it: the environment variables and user-set properties it reads (with their values here, or
// none) and its settings files (with their identity, base::fileIdentity). A later run whose
// variables, properties and files are all as recorded takes the properties from it without
// reading any settings file. Owner-only: the properties may hold a proxy password.
std::string renderProxyRecord(const provision::ProxySetup& setup);

struct QuarryClient {
  static Provisioner& provisioner();
  // Installs another provisioner (tests, or the real resolver); null restores the built-in one.
  static void setProvisioner(std::shared_ptr<Provisioner> p);

  // The cache folder, taken against `cwd` when relative: the working directory the caller
  // already knows, or when empty this process's.
  static std::string cacheDir(constants::OutFolderMode mode, const std::string& cwd = {});
  static std::vector<std::string> testRepoEntries(const std::optional<std::string>& envValue);
  static std::string daemonClasspathKey(const std::optional<std::string>& envValue);

  // The proxy set-up of the main road, in two halves around the daemon classpath: the first
  // applies the record's properties when the record holds (true) and otherwise leaves the
  // set-up to zarn-provision, whose every run does it; the second, after the classpath, records
  // and applies what a run of zarn-provision reported, or when none ran and the record did not
  // hold, runs zarn-provision for the set-up alone. The properties then count as user-set.
  // A set-up that fails (a malformed settings file) throws ProvisioningError with its message.
  // `cacheFolder`: cacheDir of the run's folder mode.
  static bool applyRecordedProxySetup(const std::string& cacheFolder);
  static void finishProxySetup(const std::string& cacheFolder, bool recorded);

  static std::vector<std::string> resolveZarnDaemon(constants::OutFolderMode mode,
                                                    const std::string& cwd = {});
  static std::string resolveJavaHome(const std::string& jvmId,
                                     const std::optional<std::string>& indexVersion,
                                     constants::OutFolderMode mode, const std::string& cwd = {});

  // The value cached in file under key when valid, else computed and stored (write to a
  // temporary file, then rename).
  static CacheValue cached(const std::string& file, const std::string& key,
                           const std::function<bool(const CacheValue&)>& valid,
                           const std::function<CacheValue()>& compute);
};

}  // namespace zarn::launcher
