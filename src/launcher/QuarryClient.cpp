#include "launcher/QuarryClient.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

#include "launcher/ChildProcess.h"
#include "launcher/Util.h"
#include "launcher/detail/PathText.h"
#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/base/LargePages.h"
#include "lib/base/StateFile.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Text.h"
#include "lib/serialization/Vostel.h"
#include "provision/protocol/Protocol.h"

namespace fs = std::filesystem;

namespace zarn::launcher {

std::string renderCacheFile(const std::string& key, const CacheValue& value) {
  if (auto* list = std::get_if<std::vector<std::string>>(&value))
    return vostel::write(std::pair<std::string, std::vector<std::string>>(key, *list));
  return vostel::write(std::pair<std::string, std::string>(key, std::get<std::string>(value)));
}

namespace {
// One string with nothing to decode: printable ASCII without quote or backslash.
bool plainString(std::string_view t, std::size_t& i, std::string& out) {
  if (i >= t.size() || t[i] != '"') return false;
  const char* start = t.data() + i + 1;
  const char* end = static_cast<const char*>(std::memchr(start, '"', t.size() - i - 1));
  if (!end) return false;
  for (const char* p = start; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c > 0x7e || c == '\\') return false;
  }
  out.assign(start, end);
  i = static_cast<std::size_t>(end - t.data()) + 1;
  return true;
}

// The file as this launcher writes it, when none of its strings needs decoding and it holds no
// space: read without the general reader, whose set-up costs more than the whole read. Absent
// for any other text, which the general reader then judges.
std::optional<std::pair<std::string, CacheValue>> parsePlainCacheFile(std::string_view t) {
  std::size_t i = 1;
  std::string key;
  if (t.empty() || t[0] != '[' || !plainString(t, i, key) || i >= t.size() || t[i++] != ',')
    return std::nullopt;
  if (i < t.size() && t[i] == '"') {
    std::string value;
    if (!plainString(t, i, value) || t.substr(i) != "]") return std::nullopt;
    return std::make_pair(std::move(key), CacheValue(std::move(value)));
  }
  if (i >= t.size() || t[i++] != '[') return std::nullopt;
  std::vector<std::string> list;
  if (i < t.size() && t[i] == ']') {
    ++i;
  } else {
    for (;;) {
      std::string item;
      if (!plainString(t, i, item)) return std::nullopt;
      list.push_back(std::move(item));
      if (i < t.size() && t[i] == ',') {
        ++i;
        continue;
      }
      if (i < t.size() && t[i++] == ']') break;
      return std::nullopt;
    }
  }
  if (t.substr(i) != "]") return std::nullopt;
  return std::make_pair(std::move(key), CacheValue(std::move(list)));
}
}  // namespace

std::optional<std::pair<std::string, CacheValue>> parseCacheFile(const std::string& text) {
  if (auto plain = parsePlainCacheFile(text)) return plain;
  return detail::parseCacheFileInGeneral(text);
}

std::optional<std::pair<std::string, CacheValue>> detail::parseCacheFileInGeneral(
    const std::string& text) {
  using List = std::pair<std::string, std::vector<std::string>>;
  using Text = std::pair<std::string, std::string>;
  // The shape the file's end shows ("]]" for a list, "\"]" for a text) is tried first, the other
  // one after it: a failed try is an exception, and the first one that a run throws costs
  // milliseconds in the static launcher.
  std::size_t end = text.find_last_not_of(" \t\r\n");
  if (end != std::string::npos && text[end] == ']') end = text.find_last_not_of(" \t\r\n", end - 1);
  bool textFirst = end != std::string::npos && text[end] == '"';
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if ((attempt == 0) == textFirst) {
        auto p = vostel::read<Text>(text, false);
        return std::make_pair(std::move(p.first), CacheValue(std::move(p.second)));
      }
      auto p = vostel::read<List>(text, false);
      return std::make_pair(std::move(p.first), CacheValue(std::move(p.second)));
    } catch (const std::exception&) {
    }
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

// Writes the whole text to a fresh sibling, then renames it over path, so that a reader sees
// either the old file or the complete new one.
void writeAtomically(const std::string& path, const std::string& text, mode_t mode = 0644) {
  fs::path target(path);
  // The cache folder lies in the daemon folder, which is the owner's alone.
  if (!fs::exists(target.parent_path()))
    base::makeOwnerOnlyFolder(target.parent_path().parent_path().string());
  base::makeOwnerOnlyFolder(target.parent_path().string());
  // A FIFO or link in the place is replaced by the rename; an empty folder must go first.
  base::removeIrregularEntry(path);
  base::writeFileAtomically(path, text, mode);
}
}  // namespace

namespace {

// The proxy set-up that the last run of zarn-provision reported (every run does it first).
std::mutex reportedMutex;
std::optional<provision::ProxySetup>& reportedProxySetup() {
  static auto* slot = new std::optional<provision::ProxySetup>();
  return *slot;
}

std::optional<provision::ProxySetup> takeReportedProxySetup() {
  std::lock_guard<std::mutex> lock(reportedMutex);
  return std::exchange(reportedProxySetup(), std::nullopt);
}

constexpr std::string_view kProxyRecordHeader = "zarn proxy set-up 1\n";

// The record's lines: a tag letter, then fields, each after a tab (tab, line end and backslash
// escaped in them):
//   e NAME [VALUE]  an environment variable the set-up reads, with its value (none: unset)
//   p NAME...       the system properties it reads
//   v NAME VALUE    one of those that the user set, with its value
//   f PATH [IDENT]  one of its files, with its identity (none: nothing there)
//   s NAME VALUE    a property that it set
void putField(std::string& out, std::string_view text) {
  out += '\t';
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

// The record is read in place: each field is unescaped where it stands and ended by a null, so
// that the checks take it as it is. Fields start after a tab and end at a tab or a line end.
struct RecordLine {
  char tag = 0;
  char* fields[3] = {};
  int count = 0;  // of fields; for "p", only the first is split off, the rest stays as one
};

// The line at `at` (advanced past it); false at the end, or (with `bad` set) for a line that is
// cut short, holds a bad escape or too many fields. The fields of "p" stay one text.
bool nextLine(std::string& text, std::size_t& at, RecordLine& line, bool anyEscape, bool& bad) {
  line = RecordLine{};
  if (at >= text.size()) return false;
  char* p = text.data() + at;
  char* end = static_cast<char*>(std::memchr(p, '\n', text.size() - at));
  if (!end) {
    bad = true;
    return false;
  }
  at = static_cast<std::size_t>(end - text.data()) + 1;
  *end = '\0';
  line.tag = *p++;
  if (p == end) return true;
  if (*p++ != '\t') {
    bad = true;
    return false;
  }
  // Most lines hold no escape: their fields are ended where they stand.
  const bool escaped = anyEscape && line.tag != 'p' && std::memchr(p, '\\', end - p);
  for (;;) {
    if (line.count == 3) {
      bad = true;
      return false;
    }
    char* from = p;
    char* stop =
        line.tag == 'p' ? nullptr : static_cast<char*>(std::memchr(from, '\t', end - from));
    if (!stop) stop = end;
    const bool more = stop < end;
    if (escaped && std::memchr(from, '\\', stop - from)) {
      char* to = from;
      for (char* q = from; q < stop; ++q) {
        if (*q != '\\') {
          *to++ = *q;
          continue;
        }
        if (++q == stop || (*q != '\\' && *q != 't' && *q != 'n')) {
          bad = true;
          return false;
        }
        *to++ = *q == 't' ? '\t' : *q == 'n' ? '\n' : '\\';
      }
      *to = '\0';
    } else {
      *stop = '\0';
    }
    line.fields[line.count++] = from;
    if (!more) return true;
    p = stop + 1;
  }
}

// Whether the environment holds exactly the recorded values (null: unset) of the names; for each
// name its first entry counts, as getenv takes it. One pass over the environment, in which an
// entry is compared only with the names that share its first letter.
bool environmentIs(const char* const* names, const char* const* values, int n) {
  constexpr int kMax = 16;
  if (n > kMax) return false;
  std::size_t lengths[kMax];
  std::uint16_t byFirst[256] = {};  // bit i: names[i] starts with this letter
  for (int i = 0; i < n; ++i) {
    lengths[i] = std::strlen(names[i]);
    byFirst[static_cast<unsigned char>(names[i][0])] |= static_cast<std::uint16_t>(1u << i);
  }
  std::uint16_t unseen = static_cast<std::uint16_t>((1u << n) - 1);
  for (char** e = environ; e && *e && unseen; ++e) {
    std::uint16_t candidates = byFirst[static_cast<unsigned char>(**e)] & unseen;
    for (int i = 0; candidates; ++i, candidates >>= 1) {
      if (!(candidates & 1) || std::memcmp(*e, names[i], lengths[i]) != 0 ||
          (*e)[lengths[i]] != '=')
        continue;
      unseen &= static_cast<std::uint16_t>(~(1u << i));
      if (!values[i] || std::strcmp(*e + lengths[i] + 1, values[i]) != 0) return false;
      break;
    }
  }
  for (int i = 0; i < n; ++i)
    if ((unseen >> i & 1) && values[i]) return false;
  return true;
}

void applyProxyProperties(const std::map<std::string, std::string>& properties) {
  for (const auto& [k, v] : properties) base::SystemProperties::set(k, v);
}

std::string proxyRecordFile(const std::string& cacheFolder) {
  return cacheFolder + "/proxy-settings";
}

// Records the set-up (best effort: without a record the next run asks zarn-provision again)
// and applies its properties. A set-up that used a secret from a file, the environment or a
// command is not recorded: the secret would be kept on disk where its owner did not put it,
// and it may change while everything the record holds stays the same.
void takeProxySetup(const provision::ProxySetup& setup, const std::string& cacheFolder) {
  try {
    std::string file = proxyRecordFile(cacheFolder);
    if (setup.lasting) {
      std::string text = renderProxyRecord(setup);
      std::optional<std::string> now;
      try {
        now = base::readStateFile(file);
      } catch (const base::IoException&) {
      }
      if (now != text) writeAtomically(file, text, 0600);
    } else {
      ::unlink(file.c_str());
    }
  } catch (const std::exception&) {
  }
  applyProxyProperties(setup.derived);
}

}  // namespace

std::string renderProxyRecord(const provision::ProxySetup& setup) {
  std::string out(kProxyRecordHeader);
  for (const auto& name : setup.environment) {
    out += 'e';
    putField(out, name);
    if (auto value = base::getEnv(name)) putField(out, *value);
    out += '\n';
  }
  if (!setup.properties.empty()) {
    out += 'p';
    for (const auto& name : setup.properties) putField(out, name);
    out += '\n';
  }
  for (const auto& [name, value] : base::SystemProperties::userSet()) {
    if (std::find(setup.properties.begin(), setup.properties.end(), name) == setup.properties.end())
      continue;
    out += 'v';
    putField(out, name);
    putField(out, value);
    out += '\n';
  }
  for (const auto& [file, identity] : setup.files) {
    out += 'f';
    putField(out, file);
    if (!identity.empty()) putField(out, identity);
    out += '\n';
  }
  for (const auto& [name, value] : setup.derived) {
    out += 's';
    putField(out, name);
    putField(out, value);
    out += '\n';
  }
  return out;
}

namespace {
// The recorded properties, as views into the text, when the record holds for this run.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> recordedProxyProperties(
    std::string& text) {
  if (!std::string_view(text).starts_with(kProxyRecordHeader)) return std::nullopt;
  constexpr int kMaxNames = 16;
  const char* envNames[kMaxNames];
  const char* envValues[kMaxNames];
  int env = 0;
  char* readNames = nullptr;
  std::map<std::string, std::string, std::less<>> userValues;
  std::vector<std::pair<std::string_view, std::string_view>> derived;
  derived.reserve(16);
  bool bad = false;
  // Most records hold no escape at all: one look says so for every line.
  const bool anyEscape = std::memchr(text.data(), '\\', text.size()) != nullptr;
  std::size_t at = kProxyRecordHeader.size();
  for (RecordLine line; nextLine(text, at, line, anyEscape, bad);) {
    switch (line.tag) {
      case 'e':
        if (line.count < 1 || line.count > 2 || env == kMaxNames) return std::nullopt;
        envNames[env] = line.fields[0];
        envValues[env++] = line.count == 2 ? line.fields[1] : nullptr;
        break;
      case 'p':
        if (line.count != 1) return std::nullopt;
        readNames = line.fields[0];
        break;
      case 'v':
        if (line.count != 2) return std::nullopt;
        userValues.emplace(line.fields[0], line.fields[1]);
        break;
      case 'f': {
        if (line.count < 1 || line.count > 2) return std::nullopt;
        if (base::fileIdentity(line.fields[0]) != (line.count == 2 ? line.fields[1] : ""))
          return std::nullopt;
        break;
      }
      case 's':
        if (line.count != 2) return std::nullopt;
        derived.emplace_back(line.fields[0], line.fields[1]);
        break;
      default:
        return std::nullopt;
    }
  }
  if (bad || !environmentIs(envNames, envValues, env)) return std::nullopt;
  // The properties it reads that the user set are those recorded, with the same values.
  std::map<std::string, std::string> user;
  if (base::SystemProperties::anyUserSet()) user = base::SystemProperties::userSet();
  std::size_t readAndSet = 0;
  if (!user.empty() && readNames) {
    for (std::string_view rest(readNames); !rest.empty();) {
      std::size_t tab = rest.find('\t');
      auto it = user.find(std::string(rest.substr(0, tab)));
      if (it != user.end()) {
        auto recorded = userValues.find(it->first);
        if (recorded == userValues.end() || recorded->second != it->second) return std::nullopt;
        ++readAndSet;
      }
      rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    }
  }
  if (readAndSet != userValues.size()) return std::nullopt;
  return derived;
}
}  // namespace

bool QuarryClient::applyRecordedProxySetup(const std::string& cacheFolder) {
  // Nothing an earlier road of this process left counts for this one.
  takeReportedProxySetup();
  try {
    // Whatever is no regular file in its place is no record either.
    if (auto text = base::readStateFile(proxyRecordFile(cacheFolder), 1 << 16)) {
      if (auto properties = recordedProxyProperties(*text)) {
        for (const auto& [k, v] : *properties) base::SystemProperties::set(k, v);
        return true;
      }
    }
  } catch (const std::exception&) {
  }
  return false;
}

void QuarryClient::finishProxySetup(const std::string& cacheFolder, bool recorded) {
  auto reported = takeReportedProxySetup();
  if (!reported && recorded) return;
  if (!reported) {
    runProvision("proxy", {});
    reported = takeReportedProxySetup();
    if (!reported) return;
  }
  takeProxySetup(*reported, cacheFolder);
}

Provisioner& QuarryClient::provisioner() {
  std::lock_guard<std::mutex> lock(provisionerMutex);
  return *provisionerSlot();
}

void QuarryClient::setProvisioner(std::shared_ptr<Provisioner> p) {
  std::lock_guard<std::mutex> lock(provisionerMutex);
  provisionerSlot() = p ? std::move(p) : std::make_shared<BuiltinProvisioner>();
}

std::string QuarryClient::cacheDir(constants::OutFolderMode mode, const std::string& cwd) {
  std::string out = constants::OutFiles::current().outFor(mode);
  std::string cache = detail::join(detail::join(out, constants::OutFiles::zarnDaemon), "cache");
  if (!out.empty() && out.front() == '/') return detail::absoluteAgainst(cache, std::string());
  return detail::absoluteAgainst(cache, cwd.empty() ? fs::current_path().string() : cwd);
}

std::vector<std::string> QuarryClient::testRepoEntries(const std::optional<std::string>& envValue) {
  std::vector<std::string> entries;
  if (!envValue) return entries;
  const std::string& v = *envValue;
  if (v.find(':') == std::string::npos) return {v};
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = v.find(':', start);
    entries.push_back(
        v.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  while (!entries.empty() && entries.back().empty()) entries.pop_back();
  return entries;
}

std::string QuarryClient::daemonClasspathKey(const std::optional<std::string>& envValue) {
  auto entries = testRepoEntries(envValue);
  std::sort(entries.begin(), entries.end());
  std::string key = std::string(constants::BuildInfo::zarnVersion) + ":";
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
    // Never blocks: a FIFO or folder in the place is a miss like an unreadable file.
    if (auto text = base::readStateFile(file)) {
      auto parsed = parseCacheFile(*text);
      if (parsed && parsed->first == key && valid(parsed->second)) return parsed->second;
    }
  } catch (const std::exception&) {
    // An unreadable cache file is a miss like any other.
  }
  CacheValue value = compute();
  writeAtomically(file, renderCacheFile(key, value));
  return value;
}

std::vector<std::string> QuarryClient::resolveZarnDaemon(constants::OutFolderMode mode,
                                                         const std::string& cwd) {
  auto envValue = base::getEnv("ZARN_LOCAL_TEST_REPO");
  auto key = daemonClasspathKey(envValue);
  auto file = detail::join(cacheDir(mode, cwd), "zarn-daemon-classpath");
  auto value = cached(
      file, key,
      [](const CacheValue& v) {
        auto* list = std::get_if<std::vector<std::string>>(&v);
        // An empty one (kept by an older version) starts no daemon: resolved again.
        if (!list || list->empty()) return false;
        // A plain look at each jar: a path object would split every path into its parts.
        return std::all_of(list->begin(), list->end(), [](const std::string& p) {
          struct stat st {};
          return isAbsolutePath(p) && ::stat(p.c_str(), &st) == 0;
        });
      },
      [&]() -> CacheValue {
        auto repos = testRepoEntries(envValue);
        for (const auto& r : repos)
          if (!isAbsolutePath(r)) throw base::IllegalArgument(r + " is not an absolute path");
        try {
          return provisioner().resolveDaemonClasspath(
              std::string(constants::BuildInfo::zarnVersion), repos);
        } catch (const ResolverUnavailable& e) {
          throw ProvisioningError(e.message() + ", and the cached daemon classpath " + file +
                                  " is missing or stale (its key must be \"" + key + "\")");
        }
      });
  return std::get<std::vector<std::string>>(value);
}

std::string QuarryClient::resolveJavaHome(const std::string& jvmId,
                                          const std::optional<std::string>& indexVersion,
                                          constants::OutFolderMode mode, const std::string& cwd) {
  std::string index =
      indexVersion ? *indexVersion : std::string(constants::BuildInfo::quarryJvmIndexVersion);
  std::string key = jvmId + ":" + index;
  auto file = detail::join(cacheDir(mode, cwd), "java-home");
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
    spec.env = base::processEnvironment();
    spec.env["__QUARRY_JAVA_FAIL"] = "true";
    spec.in = Redirect::null();
    // The settings are printed on standard error: capture both streams together.
    spec.err = Redirect::pipe();
    auto res = call(spec);
    if (res.exitCode != 0) return std::nullopt;
    for (const auto& text : constants::splitLines(res.out)) {
      std::string_view line = base::trimControl(text);
      if (line.rfind("java.home = ", 0) == 0) return std::string(line.substr(12));
    }
  } catch (const base::Exception&) {
  }
  return std::nullopt;
}

std::string provisionExecutable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "zarn-provision").string();
}

namespace {

// The launcher's environment for zarn-provision, whose resolutions build big graphs of small
// records: with its heap on large pages (see lib/base/LargePages.h), unless the user's
// GLIBC_TUNABLES already says. `entry` holds the one string made here.
std::vector<char*> provisionEnvironment(std::string& entry) {
  auto tunables = base::tunablesWithLargeHeapPages();
  const std::string prefix = std::string(base::kTunablesVariable) + "=";
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!tunables || !std::string_view(*e).starts_with(prefix)) env.push_back(*e);
  if (tunables) {
    entry = prefix + *tunables;
    env.push_back(entry.data());
  }
  env.push_back(nullptr);
  return env;
}

}  // namespace

std::vector<std::string> runProvision(const std::string& kind,
                                      const std::vector<std::string>& arguments) {
  std::string exe = provisionExecutable();
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0)
    throw base::IoException("pipe: " + std::string(std::strerror(errno)));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw base::IoException("pipe: " + std::string(std::strerror(errno)));
  }
  // The request goes in on fd 3 and the reply comes back on fd 4, so that the child's standard
  // streams are the launcher's own: its progress display then knows whether it draws in a
  // terminal. Copies at 5 and above first, so that placing one cannot overwrite the other.
  int requestEnd = ::fcntl(in[0], F_DUPFD_CLOEXEC, 5);
  int replyEnd = ::fcntl(out[1], F_DUPFD_CLOEXEC, 5);
  ::close(in[0]);
  ::close(out[1]);
  if (requestEnd < 0 || replyEnd < 0) {
    std::string why = std::strerror(errno);
    for (int fd : {requestEnd, replyEnd, in[1], out[0]})
      if (fd >= 0) ::close(fd);
    throw base::IoException("fcntl: " + why);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, requestEnd, 3);
  posix_spawn_file_actions_adddup2(&actions, replyEnd, 4);
  char pipesFlag[] = "--pipes";
  // The run ends with this launcher, however this one ends (see zarn-provision's main).
  std::string parentFlag = "--parent=" + std::to_string(::getpid());
  char* argv[] = {const_cast<char*>(exe.c_str()), pipesFlag, parentFlag.data(), nullptr};
  std::string tunablesEntry;
  std::vector<char*> env = provisionEnvironment(tunablesEntry);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(requestEnd);
  ::close(replyEnd);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw ProvisioningError("Cannot run " + exe + ": " + std::strerror(rc));
  }
  // The request is small: it fits the pipe, so writing it all before reading cannot block.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  provision::Request request{kind, arguments, base::SystemProperties::explicitlySet()};
  // A child that left early makes the write fail: its exit status tells.
  (void)base::writeAll(in[1], provision::renderRequest(request));
  ::close(in[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  std::string text;
  (void)base::readAll(out[0], text);
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  provision::Reply reply;
  try {
    reply = provision::parseReply(text);
  } catch (const std::exception&) {
    std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "exit code " + std::to_string(WEXITSTATUS(status));
    throw ProvisioningError(exe + " ended without a result (" + how + ")");
  }
  if (!reply.ok) throw ProvisioningError(reply.message);
  {
    std::lock_guard<std::mutex> lock(reportedMutex);
    reportedProxySetup() = std::move(reply.proxy);
  }
  return reply.values;
}

std::vector<std::string> BuiltinProvisioner::resolveDaemonClasspath(
    const std::string& version, const std::vector<std::string>& testRepos) {
  std::vector<std::string> arguments{version};
  arguments.insert(arguments.end(), testRepos.begin(), testRepos.end());
  return runProvision("classpath", arguments);
}

std::string BuiltinProvisioner::resolveJavaHome(const std::string& jvmId,
                                                const std::string& indexVersion) {
  // The system JVM needs no resolver; what follows "system|" is tried only without one.
  std::string id = jvmId;
  while (id.rfind("system|", 0) == 0) {
    if (auto home = systemJavaHome()) return *home;
    id = id.substr(7);
  }
  if (id == "system") {
    if (auto home = systemJavaHome()) return *home;
    throw ProvisioningError("No system JVM found");
  }
  auto values = runProvision("java-home", {id, indexVersion});
  if (values.size() != 1) throw ProvisioningError("zarn-provision gave no Java home for " + id);
  return values.front();
}

}  // namespace zarn::launcher
