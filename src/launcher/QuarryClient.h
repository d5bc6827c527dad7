#pragma once
// The daemon classpath and the Java home, each cached as a [key, value] JSON file under
// <out>/zarn-daemon/cache so that an unchanged start reads one file instead of resolving.
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "launcher/CacheFile.h"
#include "launcher/Constants.h"
#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"
#include "provision/protocol/Protocol.h"

namespace zarn::launcher {

// What a run of zarn-provision gives: its values, and the proxy set-up that it did first.
struct Provisioned {
  std::vector<std::string> values;
  provision::ProxySetup proxy;
};

// The daemon classpath, and what this run's proxy set-up set.
struct DaemonAndProxies {
  std::vector<std::string> classpath;
  // The properties the set-up set, in name order, one per name. They count as set by the user,
  // over any the user gave of the same names: the set-up sets them after those are given.
  base::PropertyEntries proxyProperties;
};

// A Java home as a provisioner found it, and where from, as a message names it: "JAVA_HOME",
// "the java on PATH", "the JVM index".
struct FoundJavaHome {
  std::string home;
  std::string from;
};

// What resolution needs of the resolver and the JVM manager. Replaceable, so that the real
// resolver plugs in without touching the cache logic.
class Provisioner {
 public:
  virtual ~Provisioner() = default;
  // The jars of the daemon artifact at version, with test repositories searched first, and the
  // proxy set-up that preceded the resolution.
  virtual Provisioned resolveDaemonClasspath(const std::string& version,
                                             const std::vector<std::string>& testRepos) = 0;
  // The home of the JDK a JVM id names.
  virtual FoundJavaHome resolveJavaHome(const std::string& jvmId,
                                        const std::string& indexVersion) = 0;
};

// Raised by a provisioner that cannot resolve at all.
class ResolverUnavailable : public base::Exception {
 public:
  using Exception::Exception;
};

// A provisioning failure that the user sees as its message alone (the resolver's error text,
// followed by lines of the caller's where it knows what led there): an expected failure, such
// as a missing artifact or an unreachable repository.
class ProvisioningError : public base::Exception {
 public:
  using Exception::Exception;
};

// The real resolver, run as the executable zarn-provision beside this one (so that a warm
// start loads none of the resolver's libraries). Ids that name the system JVM ("system",
// "system|...") are probed here, without it.
class BuiltinProvisioner : public Provisioner {
 public:
  Provisioned resolveDaemonClasspath(const std::string& version,
                                     const std::vector<std::string>& testRepos) override;
  FoundJavaHome resolveJavaHome(const std::string& jvmId, const std::string& indexVersion) override;
};

// The Java launcher of a Java home: bin/java (bin/java.exe on Windows).
std::string javaProgramOf(const std::string& home);

// The path of zarn-provision: beside the running executable.
std::string provisionExecutable();
// Runs zarn-provision with one request; its reply, or ProvisioningError with its message.
Provisioned runProvision(const std::string& kind, const std::vector<std::string>& arguments);

// The system JVM's home: JAVA_HOME when set, else what `java -XshowSettings:properties
// -version` reports as java.home.
std::optional<std::string> systemJavaHome();

struct QuarryClient {
  static Provisioner& provisioner();
  // Installs another provisioner (tests, or the real resolver); null restores the built-in one.
  static void setProvisioner(std::shared_ptr<Provisioner> p);

  // The cache folder of the output folder reached as `outAccess` (held by the run).
  static std::string cacheFolderOf(const std::string& outAccess);
  // The cache folder of the mode's output folder, for callers that do not hold its way: taken
  // against `cwd` when relative (the working directory the caller already knows, or when empty
  // this process's), through the output folder the run holds.
  static std::string cacheDir(constants::OutFolderMode mode, const std::string& cwd = {});
  static std::vector<std::string> testRepoEntries(const std::optional<std::string>& envValue);
  static std::string daemonClasspathKey(const std::optional<std::string>& envValue);

  // The daemon classpath, cached or resolved, and the properties of this run's proxy set-up:
  // the set-up that the run of zarn-provision resolving the classpath did, else the record's
  // when it holds, else that of a run of zarn-provision for the set-up alone. A set-up that ran
  // is recorded (where the record's place cannot be cleared, `err` is told what to remove). A
  // set-up that fails (a malformed settings file) throws ProvisioningError with its message.
  static DaemonAndProxies resolveZarnDaemonAndProxies(const std::string& cacheFolder,
                                                      std::FILE* err);
  // The classpath alone; `reported` receives the set-up of a run of zarn-provision, if one ran.
  static std::vector<std::string> resolveZarnDaemon(
      const std::string& cacheFolder, std::optional<provision::ProxySetup>* reported = nullptr);
  // The Java home of the JVM id: the one kept in the cache folder while its Java launcher is
  // there, else resolved again, and kept only when it holds its Java launcher.
  static std::string resolveJavaHome(const std::string& jvmId,
                                     const std::optional<std::string>& indexVersion,
                                     const std::string& cacheFolder);
  // Where the Java home that resolveJavaHome last gave in this process came from, as a line
  // for the message of a JVM that cannot be started: "The Java home <home> comes from <where>
  // (for the JVM id <id>)."; absent when none was resolved.
  static std::optional<std::string> javaHomeOrigin();

  // The value cached in file under key when valid, else computed, and stored (write to a
  // temporary file, then rename) when the computed value is valid.
  static CacheValue cached(const std::string& file, const std::string& key,
                           const std::function<bool(const CacheValue&)>& valid,
                           const std::function<CacheValue()>& compute);
};

}  // namespace zarn::launcher
