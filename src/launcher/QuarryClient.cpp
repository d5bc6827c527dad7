#include "launcher/QuarryClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include "launcher/ChildProcess.h"
#include "launcher/Util.h"
#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"
#include "lib/serialization/Vostel.h"

namespace fs = std::filesystem;

namespace zarn::launcher {

std::string renderCacheFile(const std::string& key, const CacheValue& value) {
  if (auto* list = std::get_if<std::vector<std::string>>(&value))
    return vostel::write(std::pair<std::string, std::vector<std::string>>(key, *list));
  return vostel::write(std::pair<std::string, std::string>(key, std::get<std::string>(value)));
}

std::optional<std::pair<std::string, CacheValue>> parseCacheFile(const std::string& text) {
  // Which of the two shapes a file holds is not known up front: try the list first.
  try {
    auto p = vostel::read<std::pair<std::string, std::vector<std::string>>>(text, false);
    return std::make_pair(std::move(p.first), CacheValue(std::move(p.second)));
  } catch (const std::exception&) {
  }
  try {
    auto p = vostel::read<std::pair<std::string, std::string>>(text, false);
    return std::make_pair(std::move(p.first), CacheValue(std::move(p.second)));
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

namespace {
std::mutex provisionerMutex;
std::shared_ptr<Provisioner>& provisionerSlot() {
  static auto* slot = new std::shared_ptr<Provisioner>(std::make_shared<BuiltinProvisioner>());
  return *slot;
}

bool isAbsolutePath(const std::string& p) { return !p.empty() && p[0] == '/'; }

std::string randomSuffix() {
  std::random_device rd;
  char buf[20];
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

// Writes the whole text to a fresh sibling, then renames it over path, so that a reader sees
// either the old file or the complete new one.
void writeAtomically(const std::string& path, const std::string& text) {
  fs::path target(path);
  // The cache folder lies in the daemon folder, which is the owner's alone.
  if (!fs::exists(target.parent_path())) constants::makeOwnerOnlyFolder(target.parent_path().parent_path().string());
  fs::create_directories(target.parent_path());
  std::string tmp = path + ".tmp-" + randomSuffix();
  constants::writeNewFile(tmp, text, 0644);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw base::IoException(path + ": " + std::strerror(err));
  }
}
}  // namespace

Provisioner& QuarryClient::provisioner() {
  std::lock_guard<std::mutex> lock(provisionerMutex);
  return *provisionerSlot();
}

void QuarryClient::setProvisioner(std::shared_ptr<Provisioner> p) {
  std::lock_guard<std::mutex> lock(provisionerMutex);
  provisionerSlot() = p ? std::move(p) : std::make_shared<BuiltinProvisioner>();
}

std::string QuarryClient::cacheDir(constants::OutFolderMode mode) {
  fs::path out(constants::OutFiles::outFor(mode));
  if (!out.is_absolute()) out = fs::current_path() / out;
  return (out / constants::OutFiles::zarnDaemon / "cache").lexically_normal().string();
}

std::vector<std::string> QuarryClient::testRepoEntries(const std::optional<std::string>& envValue) {
  std::vector<std::string> entries;
  if (!envValue) return entries;
  const std::string& v = *envValue;
  if (v.find(':') == std::string::npos) return {v};
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = v.find(':', start);
    entries.push_back(v.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  while (!entries.empty() && entries.back().empty()) entries.pop_back();
  return entries;
}

std::string QuarryClient::daemonClasspathKey(const std::optional<std::string>& envValue) {
  auto entries = testRepoEntries(envValue);
  std::sort(entries.begin(), entries.end());
  std::string key = constants::BuildInfo::zarnVersion.value_or("") + ":";
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (k) key += ":";
    key += entries[k];
  }
  return key;
}

CacheValue QuarryClient::cached(const std::string& file, const std::string& key,
                                const std::function<bool(const CacheValue&)>& valid,
                                const std::function<CacheValue()>& compute) {
  try {
    struct stat st;
    if (::stat(file.c_str(), &st) == 0) {
      auto parsed = parseCacheFile(constants::readFile(file));
      if (parsed && parsed->first == key && valid(parsed->second)) return parsed->second;
    }
  } catch (const std::exception&) {
    // An unreadable cache file is a miss like any other.
  }
  CacheValue value = compute();
  writeAtomically(file, renderCacheFile(key, value));
  return value;
}

std::vector<std::string> QuarryClient::resolveZarnDaemon(constants::OutFolderMode mode) {
  auto envValue = base::getEnv("ZARN_LOCAL_TEST_REPO");
  auto key = daemonClasspathKey(envValue);
  auto file = (fs::path(cacheDir(mode)) / "zarn-daemon-classpath").string();
  auto value = cached(
      file, key,
      [](const CacheValue& v) {
        auto* list = std::get_if<std::vector<std::string>>(&v);
        if (!list) return false;
        return std::all_of(list->begin(), list->end(), [](const std::string& p) {
          std::error_code ec;
          return isAbsolutePath(p) && fs::exists(p, ec);
        });
      },
      [&]() -> CacheValue {
        auto repos = testRepoEntries(envValue);
        for (const auto& r : repos)
          if (!isAbsolutePath(r)) throw base::IllegalArgument(r + " is not an absolute path");
        try {
          return provisioner().resolveDaemonClasspath(constants::BuildInfo::zarnVersion.value_or(""), repos);
        } catch (const ResolverUnavailable& e) {
          throw base::Exception(e.message() + ", and the cached daemon classpath " + file +
                                " is missing or stale (its key must be \"" + key + "\")");
        }
      });
  return std::get<std::vector<std::string>>(value);
}

std::string QuarryClient::resolveJavaHome(const std::string& jvmId, const std::optional<std::string>& indexVersion,
                                          constants::OutFolderMode mode) {
  std::string index = indexVersion ? *indexVersion : client::Versions::quarryJvmIndexVersion;
  std::string key = jvmId + ":" + index;
  auto file = (fs::path(cacheDir(mode)) / "java-home").string();
  auto value = cached(
      file, key,
      [](const CacheValue& v) {
        auto* p = std::get_if<std::string>(&v);
        std::error_code ec;
        return p && isAbsolutePath(*p) && fs::is_directory(*p, ec);
      },
      [&]() -> CacheValue {
        std::string home = provisioner().resolveJavaHome(jvmId, index);
        if (!isAbsolutePath(home)) home = fs::absolute(home).lexically_normal().string();
        return home;
      });
  return std::get<std::string>(value);
}

std::optional<std::string> systemJavaHome() {
  if (auto home = base::getEnv("JAVA_HOME")) return home;
  try {
    SpawnSpec spec;
    spec.command = {"java", "-XshowSettings:properties", "-version"};
    spec.env = processEnvironment();
    spec.env["__QUARRY_JAVA_FAIL"] = "true";
    spec.in = Redirect::null();
    // The settings are printed on standard error: capture both streams together.
    spec.err = Redirect::pipe();
    auto res = call(spec);
    if (res.exitCode != 0) return std::nullopt;
    for (auto line : constants::splitLines(res.out)) {
      std::size_t b = 0, e = line.size();
      while (b < e && static_cast<unsigned char>(line[b]) <= ' ') ++b;
      while (e > b && static_cast<unsigned char>(line[e - 1]) <= ' ') --e;
      line = line.substr(b, e - b);
      if (line.rfind("java.home = ", 0) == 0) return line.substr(12);
    }
  } catch (const base::Exception&) {
  }
  return std::nullopt;
}

std::vector<std::string> BuiltinProvisioner::resolveDaemonClasspath(const std::string& version,
                                                                    const std::vector<std::string>&) {
  throw ResolverUnavailable("cannot resolve com.corvent:zarn-runner-daemon_3:" + version +
                            ": this zarn build has no artifact resolver");
}

std::string BuiltinProvisioner::resolveJavaHome(const std::string& jvmId, const std::string&) {
  std::string id = jvmId;
  while (id.rfind("system|", 0) == 0) {
    if (auto home = systemJavaHome()) return *home;
    id = id.substr(7);
  }
  if (id == "system") {
    if (auto home = systemJavaHome()) return *home;
    throw base::Exception("No system JVM found");
  }
  throw base::Exception("Cannot provide the JVM " + id +
                        ": this zarn build cannot download JDKs yet; set zarn-jvm-version to system");
}

}  // namespace zarn::launcher
