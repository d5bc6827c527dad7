#pragma once
// The process-wide system properties, seeded as a JVM on this machine would report them
// (os.name, os.arch, user.home, ...). The launcher's -Dk=v arguments set entries; entries set
// that way are remembered as user-set, because the daemon is told about exactly those.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::base {

// Properties as (name, value) in name order.
using PropertyEntries = std::vector<std::pair<std::string, std::string>>;

class SystemProperties {
 public:
  static std::optional<std::string> get(std::string_view key);
  static std::string getOr(std::string_view key, std::string_view fallback);
  static void set(std::string_view key, std::string_view value);
  // Sets and records the entry as set by the user (a -D argument).
  static void setByUser(std::string_view key, std::string_view value);
  static void remove(std::string_view key);
  static std::map<std::string, std::string> all();
  static std::map<std::string, std::string> userSet();
  // Whether userSet() holds anything.
  static bool anyUserSet();
  // Entries set by set() or setByUser() since the table was seeded, with their current values:
  // every entry that does not come from the platform itself.
  static std::map<std::string, std::string> explicitlySet();
  // The same, each entry handed to `visit` in name order, without a copy of the table; `visit`
  // must not use this table.
  static void forEachExplicit(const std::function<void(std::string_view, std::string_view)>& visit);
  // The same entries that `keep` takes, as a list, under one lock.
  static PropertyEntries explicitEntries(bool (*keep)(std::string_view name));
  // The value of one such entry, without seeding the table.
  static std::optional<std::string> explicitValue(std::string_view key);
  // Forgets every change and seeds the table again (tests).
  static void reset();
};

// The value of an environment variable of this process, if set.
std::optional<std::string> getEnv(std::string_view name);

// The whole environment of this process (an entry without "=" is skipped).
std::map<std::string, std::string> processEnvironment();

// An environment as (name, value) views in name order, one entry per name.
using EnvEntries = std::vector<std::pair<std::string_view, std::string_view>>;
// What processEnvironment() holds, as views into the process's own environment: valid while
// that is not changed. For each name its first entry counts.
EnvEntries processEnvironmentEntries();

}  // namespace zarn::base
