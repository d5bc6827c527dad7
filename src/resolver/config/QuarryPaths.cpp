#include "resolver/config/QuarryPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>

#include "lib/base/SystemProperties.h"
#include "lib/paths/Errors.h"

namespace quarry::paths {

namespace {

dirs::WindowsFactory windowsFactory() {
  // The Known Folders providers (native library, PowerShell) are not part of this build; the
  // Windows rules fail clearly instead of guessing folders.
  return []() -> std::unique_ptr<dirs::Windows> {
    throw zarn::base::IllegalState("Known Folders lookup is not available in this build");
  };
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& v) {
  if (v && !v->empty()) return v;
  return std::nullopt;
}

template <class T>
struct Once {
  std::mutex mutex;
  std::atomic<const T*> value{nullptr};
  template <class F>
  const T& get(F make) {
    if (const T* v = value.load(std::memory_order_acquire)) return *v;
    std::lock_guard lock(mutex);
    if (const T* v = value.load(std::memory_order_relaxed)) return *v;
    // A failure stores nothing: the next request tries again.
    auto* made = new T(make());
    value.store(made, std::memory_order_release);
    return *made;
  }
};

}  // namespace

void Util::createDirectories(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec) return;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw dupra::FileAlreadyExistsException(dir);
  }
  dupra::throwErrno(ec.value(), dir);
}

std::string QuarryPaths::absoluteNormalised(const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::current_path() / p;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

const dirs::ProjectDirectories& QuarryPaths::quarryDirectories() {
  static Once<dirs::ProjectDirectories> once;
  return once.get([] { return directoriesInstance("Quarry"); });
}

dirs::ProjectDirectories QuarryPaths::directoriesInstance(const std::string& name) {
  return dirs::ProjectDirectories::from(std::nullopt, std::nullopt, name, windowsFactory());
}

std::string QuarryPaths::computeCacheDirectoryFrom(const std::optional<std::string>& fromEnv,
                                                   const std::optional<std::string>& fromProps,
                                                   const std::string& subDirectory) {
  if (auto v = nonEmpty(fromEnv)) return *v;
  if (auto v = nonEmpty(fromProps)) return *v;
  const auto& d = quarryDirectories();
  std::string dir = (std::filesystem::path(d.cacheDir) / subDirectory).string();
  Util::createDirectories(dir);
  return absoluteNormalised(dir);
}

std::vector<std::string> QuarryPaths::computeConfigDirectories(
    const std::optional<std::string>& fromEnv, const std::optional<std::string>& fromProps) {
  std::optional<std::string> v = nonEmpty(fromEnv);
  if (!v) v = nonEmpty(fromProps);
  if (v) return {absoluteNormalised(*v)};
  const auto& d = quarryDirectories();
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
  if (!fromEnv && !fromProps) return configDirectoriesPaths();
  return computeConfigDirectories(fromEnv, fromProps);
}

std::string QuarryPaths::sharedToolConfigFile(const std::optional<std::string>& fromEnv,
                                              const std::optional<std::string>& fromProps) {
  if (auto v = nonEmpty(fromEnv)) return *v;
  if (auto v = nonEmpty(fromProps)) return *v;
  static Once<dirs::ProjectDirectories> shared;
  const auto& d = shared.get([] { return directoriesInstance("SharedTool"); });
  return (std::filesystem::path(d.dataLocalDir) / "secrets" / "config.json").string();
}

std::string QuarryPaths::sharedToolConfigFile() {
  static Once<std::string> once;
  return once.get([] {
    return sharedToolConfigFile(zarn::base::getEnv("SHARED_TOOL_CONFIG"),
                                zarn::base::SystemProperties::get("shared-tool.config"));
  });
}

}  // namespace quarry::paths
