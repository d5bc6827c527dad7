#include "lib/base/SystemProperties.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

extern char** environ;

namespace zarn::base {
namespace {

struct Table {
  std::mutex mutex;
  bool seeded = false;
  bool userSeeded = false;
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> user;
  std::set<std::string, std::less<>> explicitKeys;
};

Table& table() {
  static Table t;
  return t;
}

std::string archName(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return "amd64";
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
    return "x86";
  if (machine == "arm64") return "aarch64";
  return std::string(machine);
}

void seed(Table& t) {
  if (t.seeded) return;
  t.seeded = true;
  auto& v = t.values;
  utsname u{};
  if (uname(&u) == 0) {
    v["os.name"] = u.sysname;
    v["os.arch"] = archName(u.machine);
    v["os.version"] = u.release;
  } else {
    v["os.name"] = "Linux";
    v["os.arch"] = "amd64";
  }
  v["path.separator"] = ":";
  v["file.separator"] = "/";
  v["line.separator"] = "\n";
  v["file.encoding"] = "UTF-8";
  v["java.io.tmpdir"] = "/tmp";
  char buf[4096];
  if (getcwd(buf, sizeof buf)) v["user.dir"] = buf;
}

// The password database lookup costs a couple of dozen system calls (name-service probes), so it
// waits until someone asks for the user's home or name. A value set before then stays.
void seedUser(Table& t) {
  seed(t);
  if (t.userSeeded) return;
  t.userSeeded = true;
  auto& v = t.values;
  const passwd* pw = getpwuid(getuid());
  // Like a JVM, user.home comes from the password database, not from $HOME.
  if (pw && pw->pw_dir)
    v.emplace("user.home", pw->pw_dir);
  else if (const char* home = std::getenv("HOME"))
    v.emplace("user.home", home);
  else
    v.emplace("user.home", "?");
  v.emplace("user.name", pw && pw->pw_name ? pw->pw_name : "?");
}

bool isUserKey(std::string_view key) { return key == "user.home" || key == "user.name"; }

}  // namespace

std::optional<std::string> SystemProperties::get(std::string_view key) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  if (isUserKey(key))
    seedUser(t);
  else
    seed(t);
  auto it = t.values.find(std::string(key));
  if (it == t.values.end()) return std::nullopt;
  return it->second;
}

std::string SystemProperties::getOr(std::string_view key, std::string_view fallback) {
  auto v = get(key);
  return v ? *v : std::string(fallback);
}

void SystemProperties::set(std::string_view key, std::string_view value) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  seed(t);
  t.values[std::string(key)] = std::string(value);
  t.explicitKeys.emplace(key);
}

void SystemProperties::setByUser(std::string_view key, std::string_view value) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  seed(t);
  t.values[std::string(key)] = std::string(value);
  t.user[std::string(key)] = std::string(value);
  t.explicitKeys.emplace(key);
}

void SystemProperties::remove(std::string_view key) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  seedUser(t);  // so that a removed entry is not seeded again later
  t.values.erase(std::string(key));
  t.user.erase(std::string(key));
  t.explicitKeys.erase(std::string(key));
}

std::map<std::string, std::string> SystemProperties::all() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  seedUser(t);
  return t.values;
}

std::map<std::string, std::string> SystemProperties::explicitlySet() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  std::map<std::string, std::string> out;
  for (const auto& k : t.explicitKeys) {
    auto it = t.values.find(k);
    if (it != t.values.end()) out.emplace(k, it->second);
  }
  return out;
}

std::map<std::string, std::string> SystemProperties::userSet() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  return t.user;
}

void SystemProperties::reset() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.values.clear();
  t.user.clear();
  t.explicitKeys.clear();
  t.seeded = false;
  t.userSeeded = false;
  seed(t);
}

std::optional<std::string> getEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

EnvEntries processEnvironmentEntries() {
  EnvEntries entries;
  std::size_t n = 0;
  for (char** e = environ; e && *e; ++e) ++n;
  entries.reserve(n);
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    entries.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }
  // In name order; of the entries of one name the first stays, as the stable sort keeps them in
  // the environment's order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                entries.end());
  return entries;
}

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : processEnvironmentEntries())
    env.emplace_hint(env.end(), std::string(name), std::string(value));
  return env;
}

}  // namespace zarn::base
