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

namespace fs = std::filesystem;

namespace zarn::launcher {

namespace {
void renderString(std::string& out, const std::string& s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// A reader of exactly the two cache shapes; any deviation is a miss.
struct CacheReader {
  const std::string& s;
  std::size_t i = 0;
  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool eat(char c) {
    ws();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(unsigned& v) {
    if (i + 4 > s.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(s[i + k]);
      if (h < 0) return false;
      v = v * 16 + static_cast<unsigned>(h);
    }
    i += 4;
    return true;
  }
  std::optional<std::string> str() {
    ws();
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    ++i;
    std::string out;
    while (i < s.size()) {
      char c = s[i++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i >= s.size()) return std::nullopt;
      char e = s[i++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned v;
          if (!hex4(v)) return std::nullopt;
          if (v >= 0xD800 && v < 0xDC00) {
            unsigned lo;
            if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
            i += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
            v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
          } else if (v >= 0xDC00 && v <= 0xDFFF) {
            return std::nullopt;
          }
          base::appendUtf8(out, static_cast<char32_t>(v));
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }
};
}  // namespace

std::string renderCacheFile(const std::string& key, const CacheValue& value) {
  std::string out = "[";
  renderString(out, key);
  out.push_back(',');
  if (auto* list = std::get_if<std::vector<std::string>>(&value)) {
    out.push_back('[');
    for (std::size_t k = 0; k < list->size(); ++k) {
      if (k) out.push_back(',');
      renderString(out, (*list)[k]);
    }
    out.push_back(']');
  } else {
    renderString(out, std::get<std::string>(value));
  }
  out.push_back(']');
  return out;
}

std::optional<std::pair<std::string, CacheValue>> parseCacheFile(const std::string& text) {
  if (!base::isValidUtf8(text)) return std::nullopt;
  CacheReader r{text};
  if (!r.eat('[')) return std::nullopt;
  auto key = r.str();
  if (!key || !r.eat(',')) return std::nullopt;
  CacheValue value;
  r.ws();
  if (r.i < text.size() && text[r.i] == '[') {
    ++r.i;
    std::vector<std::string> list;
    if (!r.eat(']')) {
      for (;;) {
        auto e = r.str();
        if (!e) return std::nullopt;
        list.push_back(std::move(*e));
        if (r.eat(',')) continue;
        if (r.eat(']')) break;
        return std::nullopt;
      }
    }
    value = std::move(list);
  } else {
    auto v = r.str();
    if (!v) return std::nullopt;
    value = std::move(*v);
  }
  if (!r.eat(']')) return std::nullopt;
  r.ws();
  if (r.i != text.size()) return std::nullopt;
  return std::make_pair(std::move(*key), std::move(value));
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
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw base::IoException(tmp + ": " + std::strerror(errno));
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw base::IoException(tmp + ": " + std::strerror(err));
    }
    off += static_cast<std::size_t>(n);
  }
  ::close(fd);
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
