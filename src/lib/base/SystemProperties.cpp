#include "lib/base/SystemProperties.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>

extern char** environ;

namespace zarn::base {
namespace {

struct Table {
  std::mutex mutex;
  bool seeded = false;
  bool userSeeded = false;
  struct Entry {
    std::string value;
    bool explicitlySet = false;  // by set() or setByUser(), not by the seeding
  };
  // Looked up by views: no key is copied to be found.
  std::map<std::string, Entry, std::less<>> values;
  std::map<std::string, std::string> user;
};

Table& table() {
  // Never destroyed: nothing reads it at exit, and freeing every entry then is work for nothing.
  static Table& t = *new Table;
  return t;
}

std::string archName(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return "amd64";
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
    return "x86";
  if (machine == "arm64") return "aarch64";
  return std::string(machine);
}

// Costs two system calls, so that it waits until somebody asks for an entry. An entry set before
// then stays, as it would have been set after the seeding.
void seed(Table& t) {
  if (t.seeded) return;
  t.seeded = true;
  auto& v = t.values;
  utsname u{};
  if (uname(&u) == 0) {
    v.try_emplace("os.name", Table::Entry{u.sysname});
    v.try_emplace("os.arch", Table::Entry{archName(u.machine)});
    v.try_emplace("os.version", Table::Entry{u.release});
  } else {
    v.try_emplace("os.name", Table::Entry{"Linux"});
    v.try_emplace("os.arch", Table::Entry{"amd64"});
  }
  v.try_emplace("path.separator", Table::Entry{":"});
  v.try_emplace("file.separator", Table::Entry{"/"});
  v.try_emplace("line.separator", Table::Entry{"\n"});
  v.try_emplace("file.encoding", Table::Entry{"UTF-8"});
  v.try_emplace("java.io.tmpdir", Table::Entry{"/tmp"});
  char buf[4096];
  if (getcwd(buf, sizeof buf)) v.try_emplace("user.dir", Table::Entry{buf});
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
    v.try_emplace("user.home", Table::Entry{pw->pw_dir});
  else if (const char* home = std::getenv("HOME"))
    v.try_emplace("user.home", Table::Entry{home});
  else
    v.try_emplace("user.home", Table::Entry{"?"});
  v.try_emplace("user.name", Table::Entry{pw && pw->pw_name ? pw->pw_name : "?"});
}

bool isUserKey(std::string_view key) { return key == "user.home" || key == "user.name"; }

// Under the table's lock.
void put(Table& t, std::string_view key, std::string_view value) {
  auto it = t.values.lower_bound(key);
  if (it == t.values.end() || it->first != key)
    it = t.values.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(key),
                               std::forward_as_tuple());
  it->second.value.assign(value);
  it->second.explicitlySet = true;
}

}  // namespace

std::optional<std::string> SystemProperties::get(std::string_view key) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  if (isUserKey(key))
    seedUser(t);
  else
    seed(t);
  auto it = t.values.find(key);
  if (it == t.values.end()) return std::nullopt;
  return it->second.value;
}

std::string SystemProperties::getOr(std::string_view key, std::string_view fallback) {
  auto v = get(key);
  return v ? *v : std::string(fallback);
}

void SystemProperties::set(std::string_view key, std::string_view value) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  put(t, key, value);
}

void SystemProperties::setByUser(std::string_view key, std::string_view value) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  put(t, key, value);
  t.user[std::string(key)] = std::string(value);
}

void SystemProperties::remove(std::string_view key) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  seedUser(t);  // so that a removed entry is not seeded again later
  if (auto it = t.values.find(key); it != t.values.end()) t.values.erase(it);
  t.user.erase(std::string(key));
}

std::map<std::string, std::string> SystemProperties::all() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  seedUser(t);
  std::map<std::string, std::string> out;
  for (const auto& [k, e] : t.values) out.emplace_hint(out.end(), k, e.value);
  return out;
}

std::map<std::string, std::string> SystemProperties::explicitlySet() {
  std::map<std::string, std::string> out;
  forEachExplicit(
      [&out](std::string_view k, std::string_view v) { out.emplace_hint(out.end(), k, v); });
  return out;
}

void SystemProperties::forEachExplicit(
    const std::function<void(std::string_view, std::string_view)>& visit) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  for (const auto& [k, e] : t.values)
    if (e.explicitlySet) visit(k, e.value);
}

PropertyEntries SystemProperties::explicitEntries(bool (*keep)(std::string_view name)) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  PropertyEntries out;
  for (const auto& [k, e] : t.values)
    if (e.explicitlySet && keep(k)) out.emplace_back(k, e.value);
  return out;
}

std::optional<std::string> SystemProperties::explicitValue(std::string_view key) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.values.find(key);
  if (it == t.values.end() || !it->second.explicitlySet) return std::nullopt;
  return it->second.value;
}

bool SystemProperties::anyUserSet() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  return !t.user.empty();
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
  t.seeded = false;
  t.userSeeded = false;
  seed(t);
}

std::optional<std::string> getEnv(std::string_view name) {
  // The name is ended by a null on the stack: most are longer than a string holds in place.
  char buf[128];
  const char* v;
  if (name.size() < sizeof buf) {
    std::memcpy(buf, name.data(), name.size());
    buf[name.size()] = '\0';
    v = std::getenv(buf);
  } else {
    v = std::getenv(std::string(name).c_str());
  }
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
