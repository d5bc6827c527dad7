#pragma once
// The environment the launcher's roads read: a map given by the caller, or this process's own.
// Of the process's own, names are looked up in the environment block one at a time, and the map
// is built only for a road that needs all of it (a daemon start; the daemon's request takes
// views of the entries instead): the no-daemon road reads four names and would otherwise build
// the map at every run.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/SystemProperties.h"

namespace zarn::launcher {

class Environment {
 public:
  // Borrows `vars`, which must outlive this object.
  Environment(const std::map<std::string, std::string>& vars)  // NOLINT: converts on purpose
      : given_(&vars) {}
  // This process's environment: for each name its first entry, entries without "=" left out
  // (what base::processEnvironment() holds).
  static Environment ofProcess() { return Environment(); }

  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  std::optional<std::string_view> find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }
  std::optional<std::string> value(std::string_view name) const {
    auto v = find(name);
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
  }
  // The whole environment as a map (the process's own is built at the first call and kept).
  const std::map<std::string, std::string>& map() const;
  // The same entries as views in name order, kept from the first call: for the process's own
  // environment far cheaper than the map, whose every name and value is a copy.
  const base::EnvEntries& entries() const;
  // The map this object borrows; null for the process's own environment.
  const std::map<std::string, std::string>* given() const { return given_; }

 private:
  Environment() = default;

  const std::map<std::string, std::string>* given_ = nullptr;
  mutable std::optional<std::map<std::string, std::string>> own_;
  mutable std::optional<base::EnvEntries> entries_;
};

}  // namespace zarn::launcher
