#include "lib/base/SystemProperties.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
  // Entries of setAll not yet in `values`, each as if set after all of those: their texts one
  // after another in one buffer, in name order, one per name. The readers of explicit entries
  // take them from here; everything else moves them into `values` first (settle).
  struct Pending {
    std::size_t key, keySize, value, valueSize;
  };
  std::string pendingText;
  std::vector<Pending> pending;

  std::string_view keyOf(const Pending& p) const {
    return std::string_view(pendingText).substr(p.key, p.keySize);
  }
  std::string_view valueOf(const Pending& p) const {
    return std::string_view(pendingText).substr(p.value, p.valueSize);
  }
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

// Under the table's lock: the pending entries moved into the table.
void settle(Table& t) {
  if (t.pending.empty()) return;
  for (const auto& p : t.pending) put(t, t.keyOf(p), t.valueOf(p));
  t.pending.clear();
  t.pendingText.clear();
}

// Under the table's lock: each explicit entry in name order, the pending ones in their places.
template <class Visit>
void visitExplicit(const Table& t, Visit&& visit) {
  auto it = t.values.begin();
  std::size_t i = 0;
  while (it != t.values.end() || i < t.pending.size()) {
    if (i < t.pending.size() && (it == t.values.end() || t.keyOf(t.pending[i]) <= it->first)) {
      std::string_view key = t.keyOf(t.pending[i]);
      // A pending entry was set later than the table's entry of the same name.
      if (it != t.values.end() && it->first == key) ++it;
      visit(key, t.valueOf(t.pending[i++]));
    } else {
      if (it->second.explicitlySet) visit(std::string_view(it->first), it->second.value);
      ++it;
    }
  }
}

}  // namespace

std::optional<std::string> SystemProperties::get(std::string_view key) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  settle(t);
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

void SystemProperties::setAll(
    const std::vector<std::pair<std::string_view, std::string_view>>& entries) {
  setAll(entries, std::string());
}

void SystemProperties::setAll(
    const std::vector<std::pair<std::string_view, std::string_view>>& entries,
    std::string&& storage) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  bool inOrder = t.pending.empty();
  for (std::size_t i = 1; inOrder && i < entries.size(); ++i)
    inOrder = entries[i - 1].first < entries[i].first;
  if (!inOrder) {
    // Rare: one by one, as set() does.
    settle(t);
    for (const auto& [key, value] : entries) put(t, key, value);
    return;
  }
  t.pending.reserve(entries.size());
  // No allocation per entry: one buffer holds all their texts until someone needs them in the
  // table itself, the caller's own when every text lies in it.
  const std::less<const char*> before;
  const char* const from = storage.data();
  const char* const to = from + storage.size();
  auto within = [&](std::string_view v) {
    return !before(v.data(), from) && !before(to, v.data() + v.size());
  };
  if (std::all_of(entries.begin(), entries.end(),
                  [&](const auto& e) { return within(e.first) && within(e.second); })) {
    for (const auto& [key, value] : entries)
      t.pending.push_back({static_cast<std::size_t>(key.data() - from), key.size(),
                           static_cast<std::size_t>(value.data() - from), value.size()});
    // The offsets hold in the moved text, wherever it keeps its bytes.
    t.pendingText = std::move(storage);
    return;
  }
  std::size_t size = 0;
  for (const auto& [key, value] : entries) size += key.size() + value.size();
  t.pendingText.reserve(size);
  for (const auto& [key, value] : entries) {
    Table::Pending p{t.pendingText.size(), key.size(), 0, value.size()};
    t.pendingText.append(key);
    p.value = t.pendingText.size();
    t.pendingText.append(value);
    t.pending.push_back(p);
  }
}

void SystemProperties::set(std::string_view key, std::string_view value) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  settle(t);
  put(t, key, value);
}

void SystemProperties::setByUser(std::string_view key, std::string_view value) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  settle(t);
  put(t, key, value);
  t.user[std::string(key)] = std::string(value);
}

void SystemProperties::remove(std::string_view key) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  settle(t);
  seedUser(t);  // so that a removed entry is not seeded again later
  if (auto it = t.values.find(key); it != t.values.end()) t.values.erase(it);
  t.user.erase(std::string(key));
}

std::map<std::string, std::string> SystemProperties::all() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  settle(t);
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
  visitExplicit(t, visit);
}

PropertyEntries SystemProperties::explicitEntries(bool (*keep)(std::string_view name)) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  std::size_t most = t.pending.size();
  for (const auto& [k, e] : t.values) most += e.explicitlySet;
  PropertyEntries out;
  out.reserve(most);
  visitExplicit(t, [&out, keep](std::string_view k, std::string_view v) {
    if (keep(k)) out.emplace_back(k, v);
  });
  return out;
}

std::optional<std::string> SystemProperties::explicitValue(std::string_view key) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  settle(t);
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
  t.pending.clear();
  t.pendingText.clear();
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
