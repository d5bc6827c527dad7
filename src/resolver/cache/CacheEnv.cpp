/*
 * Turns raw environment and property values into cache directories, a time to live, cache policies
 * and credentials. The EnvEntry constants pair the two names of each setting, and the default
 * functions work on values the caller has already read from them. For the time to live, the
 * policies and the credentials the environment value is looked at before the property. The only
 * state that changes at run time is the installed shared-config reader, guarded by a mutex; it has
 * to be installed before credentials are computed for its entries to appear.
 */
#include "resolver/cache/CacheEnv.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "lib/base/Utf.h"
#include "resolver/cache/Parsers.h"
#include "resolver/config/QuarryPaths.h"

namespace quarry::cache {

const util::EnvEntry CacheEnv::cache{"QUARRY_CACHE", "quarry.cache"};
const util::EnvEntry CacheEnv::archiveCache{"QUARRY_ARCHIVE_CACHE", "quarry.archive.cache"};
const util::EnvEntry CacheEnv::credentials{"QUARRY_CREDENTIALS", "quarry.credentials"};
const util::EnvEntry CacheEnv::sharedToolConfig{"SHARED_TOOL_CONFIG", "shared-tool.config"};
const util::EnvEntry CacheEnv::ttl{"QUARRY_TTL", "quarry.ttl"};
const util::EnvEntry CacheEnv::cachePolicy{"QUARRY_MODE", "quarry.mode"};
const util::EnvEntry CacheEnv::configDir{"QUARRY_CONFIG_DIR", "quarry.config-dir"};

namespace {

// Guards the slot returned by reader(), which is empty until installSharedConfigReader fills it.
std::mutex readerMutex;
CacheEnv::SharedConfigCredentialsReader& reader() {
  static CacheEnv::SharedConfigCredentialsReader r;
  return r;
}

// Makes an empty value absent, so the directory computation treats a variable set to "" like one
// that is not set.
std::optional<std::string> nonEmpty(const std::optional<std::string>& v) {
  if (v && !v->empty()) return v;
  return std::nullopt;
}

// The early return matters for U+2007, which lies inside the range 0x2000 to 0x200A accepted
// below.
bool isJavaWhitespace(char32_t c) {
  // Unicode space separators other than the no-break ones, and the ASCII controls of white space.
  if (c == 0xA0 || c == 0x2007 || c == 0x202F) return false;
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

// Unlike isJavaWhitespace this includes the no-break spaces and leaves out control characters, so
// a leading tab or newline in a credentials text is not skipped.
bool isUnicodeSpace(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isLetter(char32_t c) {
  // Unit labels are ASCII letters and the micro sign.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == 0xB5 || c == 0x3BC;
}

// Matching is case-sensitive. The first label of each unit is a symbol and has no plural; the
// later ones also match with an "s" added, so "hours" is found but "hs" is not.
std::optional<TimeUnit> unitOf(const std::string& label) {
  struct U {
    TimeUnit unit;
    const char* labels;
  };
  static const U units[] = {
      {TimeUnit::Days, "d day"},
      {TimeUnit::Hours, "h hr hour"},
      {TimeUnit::Minutes, "m min minute"},
      {TimeUnit::Seconds, "s sec second"},
      {TimeUnit::Milliseconds, "ms milli millisecond"},
      {TimeUnit::Microseconds, "\xC2\xB5s micro microsecond"},
      {TimeUnit::Nanoseconds, "ns nano nanosecond"},
  };
  for (const U& u : units) {
    std::string all = u.labels;
    std::size_t i = 0;
    bool first = true;
    while (i <= all.size()) {
      std::size_t sp = all.find(' ', i);
      std::string w = all.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
      // Without the test on first, "ms" would match minutes as "m" plus "s", since minutes come
      // before milliseconds in the table.
      if (label == w || (!first && label == w + "s")) return u.unit;
      first = false;
      if (sp == std::string::npos) break;
      i = sp + 1;
    }
  }
  return std::nullopt;
}

// Takes an optional sign and ASCII digits only. A number such as "1.5" gives nothing, which sends
// parseDuration on to parseDecimal.
std::optional<std::int64_t> parseLong(const std::string& s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return std::nullopt;
  unsigned long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    if (v > 9223372036854775808ULL) return std::nullopt;
  }
  if (!neg && v > 9223372036854775807ULL) return std::nullopt;
  // Negating while still unsigned lets the magnitude 9223372036854775808 become the lowest 64-bit
  // value without signed overflow.
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// Checks the whole text against its own grammar first, so strtod never gets to see "inf", "nan" or
// hexadecimal forms.
std::optional<double> parseDecimal(const std::string& s) {
  if (s.empty()) return std::nullopt;
  // optional sign, digits with an optional fraction, optional exponent.
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together: "5." and ".5" pass, "." does not.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t ed = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++ed;
    if (ed == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return std::strtod(s.c_str(), nullptr);
}

// Nothing means the caller should try its next source. An empty list is treated like a failed
// parse, so a returned list has at least one policy.
std::optional<std::vector<CachePolicy>> readMode(const std::string& text,
                                                 const std::string& description) {
  auto parsed = parse::CachePolicyParser::cachePolicies0(text, CacheEnv::noEnvCachePolicies());
  if (!parsed.isSuccess()) {
    std::fprintf(stderr, "Warning: unrecognized mode in %s, ignoring it.\n", description.c_str());
    return std::nullopt;
  }
  if (parsed.value().empty()) {
    std::fprintf(stderr, "Warning: no mode found in %s, ignoring it.\n", description.c_str());
    return std::nullopt;
  }
  return parsed.value();
}

std::string fileUriToAbsolutePath(const std::string& text) {
  credentials::UriParts parts = credentials::UriParts::parse(text);
  if (!parts.parsed) throw zarn::base::IllegalArgument("Illegal character in path: " + text);
  std::string rest = text.substr(5);
  if (rest.rfind("//", 0) == 0) {
    std::size_t slash = rest.find('/', 2);
    if (slash != 2) throw zarn::base::IllegalArgument("URI has an authority component");
    rest = rest.substr(2);
  }
  if (rest.empty() || rest[0] != '/') throw zarn::base::IllegalArgument("URI is not hierarchical");
  // Tested before decoding, so an encoded %3F does not count as a query and becomes a literal
  // question mark in the path.
  if (rest.find('?') != std::string::npos)
    throw zarn::base::IllegalArgument("URI has a query component");
  if (rest.find('#') != std::string::npos)
    throw zarn::base::IllegalArgument("URI has a fragment component");
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      out += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  // Resolves "." and ".." by text alone, without looking at the disk or following links.
  return std::filesystem::path(out).lexically_normal().string();
}

}  // namespace

const std::vector<CachePolicy>& CacheEnv::noEnvCachePolicies() {
  static const std::vector<CachePolicy> v{CachePolicy::LocalUpdateChanging,
                                          CachePolicy::FetchMissing};
  return v;
}

std::string CacheEnv::defaultCacheLocation(const util::EnvValues& v) {
  return paths::QuarryPaths::computeCacheDirectoryFrom(nonEmpty(v.env), nonEmpty(v.prop), "v1");
}

std::string CacheEnv::defaultArchiveCacheLocation(const util::EnvValues& v) {
  return paths::QuarryPaths::computeCacheDirectoryFrom(nonEmpty(v.env), nonEmpty(v.prop), "arc");
}

// A value that does not parse is passed over without a message: "abc" in the environment and "2
// hours" in the property give two hours. The result always holds a value, 24 hours at the latest.
std::optional<Duration> CacheEnv::defaultTtl(const util::EnvValues& v) {
  if (v.env) {
    auto d = parseDuration(*v.env);
    if (d.isRight()) return d.rightValue();
  }
  if (v.prop) {
    auto d = parseDuration(*v.prop);
    if (d.isRight()) return d.rightValue();
  }
  return Duration::of(24, TimeUnit::Hours);
}

util::Either<std::string, Duration> CacheEnv::parseDuration(const std::string& text) {
  using E = util::Either<std::string, Duration>;
  // Zero is the one number accepted without a unit; "5" alone has an empty label and is a format
  // error.
  if (!text.empty() && text.find_first_not_of('0') == std::string::npos)
    return E::right(Duration::zero());
  // Whitespace is dropped everywhere, not just at the ends, so "10 s" and "1 0 s" both read as
  // "10s".
  std::string s;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = zarn::base::decodeUtf8(text, i);
    if (!isJavaWhitespace(c)) s.append(text, start, i - start);
  }
  if (s == "Inf" || s == "PlusInf" || s == "+Inf" || s == "Duration.Inf")
    return E::right(Duration::Inf());
  if (s == "MinusInf" || s == "-Inf" || s == "Duration.MinusInf")
    return E::right(Duration::MinusInf());
  if (s == "Duration.Undefined") return E::right(Duration::Undefined());
  // The longest run of letters at the end is the unit label.
  std::size_t cut = s.size();
  // Steps back one code point at a time, skipping UTF-8 continuation bytes, so that the two-byte
  // micro sign stays whole. "1e3s" is cut into "1e3" and "s", because the scan stops at the digit.
  while (cut > 0) {
    std::size_t p = cut - 1;
    while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    // decodeUtf8 advances the index it is given, so it gets a copy; p must still mark the start of
    // the character.
    std::size_t q = p;
    char32_t c = zarn::base::decodeUtf8(s, q);
    if (!isLetter(c)) break;
    cut = p;
  }
  std::string label = s.substr(cut);
  std::string number = s.substr(0, cut);
  auto unit = unitOf(label);
  if (!unit) return E::left("format error " + text);
  try {
    // Whole numbers are tried first because a double holds only 53 significant bits and would
    // round large counts. An exception from Duration::of is reported as a format error.
    if (auto n = parseLong(number)) return E::right(Duration::of(*n, *unit));
  } catch (const zarn::base::Exception&) {
    return E::left("format error " + text);
  }
  auto d = parseDecimal(number);
  if (!d) return E::left("format error " + text);
  // "1.5s" becomes 1500000000 nanoseconds. A product too large for a double, as with "1e400s",
  // counts as infinite, while a finite one beyond 64 bits, as with "1e300s", is an error.
  double nanos = *d * static_cast<double>(Duration::unitNanos(*unit));
  if (std::isinf(nanos)) return E::right(nanos > 0 ? Duration::Inf() : Duration::MinusInf());
  if (std::isnan(nanos) || std::fabs(nanos) > 9.223372036854775807e18)
    return E::left("format error " + text);
  double r = std::nearbyint(nanos);
  // As a double this constant is exactly 2^63, one more than the largest 64-bit value, so equality
  // must be refused before the cast.
  if (std::fabs(r) >= 9.223372036854775807e18) return E::left("format error " + text);
  return E::right(Duration::fromNanos(static_cast<std::int64_t>(r)));
}

// An environment text that readMode rejects does not hide the property; the built-in list applies
// when neither gives a policy.
std::vector<CachePolicy> CacheEnv::defaultCachePolicies(const util::EnvValues& v) {
  if (v.env && !v.env->empty())
    if (auto m = readMode(*v.env, cachePolicy.envName + " environment variable")) return *m;
  if (v.prop && !v.prop->empty())
    if (auto m = readMode(*v.prop, "Java property " + cachePolicy.propName)) return *m;
  return noEnvCachePolicies();
}

std::vector<std::string> CacheEnv::defaultConfFiles(const util::EnvValues& v) {
  return {paths::QuarryPaths::sharedToolConfigFile(v.env, v.prop)};
}

bool CacheEnv::isPropFile(const std::string& text) {
  return text.rfind("/", 0) == 0 || text.rfind("file:", 0) == 0;
}

void CacheEnv::installSharedConfigReader(SharedConfigCredentialsReader r) {
  std::lock_guard lock(readerMutex);
  reader() = std::move(r);
}

std::vector<credentials::DirectCredentials> CacheEnv::credentialsFromConfig(
    const std::string& path) {
  SharedConfigCredentialsReader r;
  {
    // The reader is copied under the lock and called after its release, so a slow reader blocks
    // nobody and one that installs another reader does not deadlock on this non-recursive mutex.
    std::lock_guard lock(readerMutex);
    r = reader();
  }
  if (!r) return {};
  return r(path);
}

// Entries from the shared config come first. After them come either the credentials named by an
// explicit text or the files of the config directories, never both.
std::vector<credentials::CredentialsPtr> CacheEnv::defaultCredentials(
    const util::EnvValues& creds, const util::EnvValues& sharedToolConfigValues,
    const util::EnvValues& configDirValues) {
  std::vector<credentials::CredentialsPtr> out;
  for (const std::string& file : defaultConfFiles(sharedToolConfigValues))
    for (auto& c : credentialsFromConfig(file))
      out.push_back(std::make_shared<credentials::DirectCredentials>(c));
  // Presence decides here, not content: an empty environment value still hides the property and
  // keeps the config directories from being searched.
  std::optional<std::string> text = creds.env ? creds.env : creds.prop;
  if (text) {
    std::size_t i = 0;
    while (i < text->size()) {
      std::size_t j = i;
      // Decoding moves j, while i stays on the first character that is not a space.
      if (!isUnicodeSpace(zarn::base::decodeUtf8(*text, j))) break;
      i = j;
    }
    std::string rest = text->substr(i);
    if (isPropFile(rest)) {
      std::string path = rest.rfind("file:", 0) == 0 ? fileUriToAbsolutePath(rest) : rest;
      out.push_back(std::make_shared<credentials::FileCredentials>(path, true));
    } else {
      // A text that does not parse adds no entries, and the function still returns before the
      // config directories.
      auto parsed = parse::CredentialsParser::parseSeq(rest);
      if (parsed.isSuccess())
        for (const auto& c : parsed.value())
          out.push_back(std::make_shared<credentials::DirectCredentials>(c));
    }
    return out;
  }
  // The credentials.properties files of all directories are listed before any file from a
  // "credentials" subdirectory. Those inside a subdirectory come in readdir order, which is not
  // sorted.
  auto dirs = paths::QuarryPaths::configDirectories(configDirValues.env, configDirValues.prop);
  for (const std::string& d : dirs)
    out.push_back(std::make_shared<credentials::FileCredentials>(
        (std::filesystem::path(d) / "credentials.properties").string(), true));
  for (const std::string& d : dirs) {
    std::filesystem::path sub = std::filesystem::path(d) / "credentials";
    DIR* dir = ::opendir(sub.c_str());
    // A subdirectory that is missing or cannot be opened is skipped.
    if (!dir) continue;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name.empty() || name[0] == '.') continue;
      // 11 is the length of ".properties"; the size test comes first so that the subtraction
      // cannot wrap around.
      if (name.size() < 11 || name.compare(name.size() - 11, 11, ".properties") != 0) continue;
      out.push_back(std::make_shared<credentials::FileCredentials>(
          paths::QuarryPaths::absoluteNormalised((sub / name).string()), true));
    }
    ::closedir(dir);
  }
  return out;
}

}  // namespace quarry::cache
