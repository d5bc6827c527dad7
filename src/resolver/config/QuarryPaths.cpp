/*
 * Decides where the resolver's cache, configuration and shared tool files live. An explicit
 * setting wins, the environment before the property, and otherwise the directories come from
 * ProjectDirectories for the running platform. Values that hold for the whole process sit in
 * function-local Once objects, filled on first use, so later changes to the settings do not reach
 * them. The overloads that take settings as arguments judge those anew on each call.
 */
#include "resolver/config/QuarryPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>

#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"
#include "resolver/config/dirs/WindowsFolders.h"

namespace quarry::paths {

namespace {

std::optional<std::string> nonEmpty(const std::optional<std::string>& v) {
  if (v && !v->empty()) return v;
  return std::nullopt;
}

std::optional<std::string> usable(const std::optional<std::string>& v) {
  if (QuarryPaths::usableDirectorySetting(v)) return v;
  return std::nullopt;
}

// Builds a value on first request and keeps it for the life of the process. The object is never
// deleted, so references handed out stay valid even during static destruction. make runs with the
// mutex held, so it must not ask the same Once again or it would deadlock.
template <class T>
struct Once {
  std::mutex mutex;
  std::atomic<const T*> value{nullptr};
  template <class F>
  const T& get(F make) {
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished object.
    if (const T* v = value.load(std::memory_order_acquire)) return *v;
    std::lock_guard lock(mutex);
    // Another thread may have built the value while this one waited; the mutex already orders the
    // two, so a relaxed load is enough.
    if (const T* v = value.load(std::memory_order_relaxed)) return *v;
    // A failure stores nothing: the next request tries again.
    auto* made = new T(make());
    value.store(made, std::memory_order_release);
    return *made;
  }
};

}  // namespace

bool QuarryPaths::usableDirectorySetting(const std::optional<std::string>& v) {
  if (!v || v->empty()) return false;
  auto family = dirs::Constants::familyOf(dirs::Constants::operatingSystemName());
  // What counts as absolute depends on the system family; an unrecognised system is judged by the
  // Linux rules.
  return dirs::detail::isAbsolutePath(*v, family.value_or(dirs::OsFamily::Linux));
}

std::string QuarryPaths::absoluteNormalised(const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::current_path() / p;
  // Normalising works on the text alone: "/a/b/../c/" becomes "/a/c/", symbolic links are not
  // resolved and the path need not exist. The loop then drops the trailing slash but leaves the
  // root "/" whole.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

const dirs::ProjectDirectories& QuarryPaths::quarryDirectories() {
  static Once<dirs::ProjectDirectories> once;
  return once.get([] { return directoriesInstance("Quarry"); });
}

dirs::WindowsFactory QuarryPaths::windowsProviderFactory() {
  auto prop = zarn::base::SystemProperties::get("quarry.windows.disable-ffm");
  bool disableFfm = prop && zarn::base::asciiLower(*prop) == "true";
  bool jni = Util::useJni();
  if (disableFfm) {
    // These lambdas create their provider only when called, so choosing a factory does not start
    // one.
    if (jni) return [] { return std::unique_ptr<dirs::Windows>(new dirs::WindowsJni()); };
    return [] { return std::unique_ptr<dirs::Windows>(new dirs::WindowsPowerShell()); };
  }
  if (jni) return dirs::WindowsJni::getJdkAwareSupplier();
  return dirs::WindowsDefault::factory();
}

dirs::ProjectDirectories QuarryPaths::directoriesInstance(const std::string& name) {
  return dirs::ProjectDirectories::from(std::nullopt, std::nullopt, name, windowsProviderFactory());
}

std::string QuarryPaths::computeCacheDirectoryFrom(const std::optional<std::string>& fromEnv,
                                                   const std::optional<std::string>& fromProps,
                                                   const std::string& subDirectory) {
  if (auto v = usable(fromEnv)) return *v;
  if (auto v = usable(fromProps)) return *v;
  const auto& d = quarryDirectories();
  // The join follows the filesystem path rules, where an absolute right side replaces the left, so
  // subDirectory has to be relative to land under the cache directory.
  std::string dir = (std::filesystem::path(d.cacheDir) / subDirectory).string();
  Util::createDirectories(dir);
  return absoluteNormalised(dir);
}

std::vector<std::string> QuarryPaths::computeConfigDirectories(
    const std::optional<std::string>& fromEnv, const std::optional<std::string>& fromProps) {
  std::optional<std::string> v = usable(fromEnv);
  // A relative environment value does not block the property: "conf" with the property "/etc/q"
  // gives {"/etc/q"}.
  if (!v) v = usable(fromProps);
  if (v) return {absoluteNormalised(*v)};
  const auto& d = quarryDirectories();
  // On platforms where both are the same directory it is listed once, so that callers do not read
  // its files twice.
  if (d.configDir == d.preferenceDir) return {absoluteNormalised(d.configDir)};
  return {absoluteNormalised(d.configDir), absoluteNormalised(d.preferenceDir)};
}

std::vector<std::string> QuarryPaths::computeConfigDirectories() {
  return computeConfigDirectories(zarn::base::getEnv("QUARRY_CONFIG_DIR"),
                                  zarn::base::SystemProperties::get("quarry.config-dir"));
}

std::vector<std::string> QuarryPaths::configDirectoriesPaths() {
  static Once<std::vector<std::string>> once;
  return once.get([] { return computeConfigDirectories(); });
}

std::vector<std::string> QuarryPaths::configDirectoriesPaths(
    const std::optional<std::string>& fromEnv, const std::optional<std::string>& fromProps) {
  // Only when both are absent is the kept list used. A value that is present but unusable goes
  // through the computation, which ends at the platform defaults too.
  if (!fromEnv && !fromProps) return configDirectoriesPaths();
  return computeConfigDirectories(fromEnv, fromProps);
}

std::string QuarryPaths::sharedToolConfigFile(const std::optional<std::string>& fromEnv,
                                              const std::optional<std::string>& fromProps) {
  // Mere non-emptiness is asked for here, not an absolute path, so a relative file name is
  // accepted and returned as given.
  if (auto v = nonEmpty(fromEnv)) return *v;
  if (auto v = nonEmpty(fromProps)) return *v;
  static Once<dirs::ProjectDirectories> shared;
  const auto& d = shared.get([] { return directoriesInstance("SharedTool"); });
  return (std::filesystem::path(d.dataLocalDir) / "secrets" / "config.json").string();
}

std::string QuarryPaths::sharedToolConfigFile() {
  static Once<std::string> once;
  return once.get([] { return sharedToolConfigFile(dirs::Settings::process()); });
}

std::string QuarryPaths::sharedToolConfigFile(const dirs::Settings& settings) {
  if (auto v = nonEmpty(settings.env("SHARED_TOOL_CONFIG"))) return *v;
  if (auto v = nonEmpty(settings.property("shared-tool.config"))) return *v;
  // Unlike usableDirectorySetting, an unrecognised system is an error here rather than being
  // treated as Linux.
  auto family = dirs::Constants::familyOf(settings.property("os.name").value_or(""));
  if (!family)
    throw dirs::UnsupportedOperatingSystemException("directories are not supported on " +
                                                    settings.property("os.name").value_or(""));
  // The Windows folders are asked only on Windows.
  auto windows = [] { return windowsProviderFactory()(); };
  auto d = dirs::ProjectDirectories::from(*family, "SharedTool", windows, settings);
  return (std::filesystem::path(d.dataLocalDir) / "secrets" / "config.json").string();
}

}  // namespace quarry::paths
