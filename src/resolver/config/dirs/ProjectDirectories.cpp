/*
 * Computes an application's directories for one operating system family. The from functions turn
 * an application name into a path part, and the fromPath functions join that part to base
 * directories taken from settings or, on Windows, from a folder lookup. The short overloads detect
 * the family from the process and use its settings, while the long ones take both as arguments.
 * The detected name and family are kept after the first use, but environment variables and
 * user.home are read again for each computation.
 */
#include "resolver/config/dirs/ProjectDirectories.h"

#include <cctype>
#include <mutex>

#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"

namespace quarry::paths::dirs {

namespace {

std::int32_t javaHash(const std::string& s) {
  // UTF-16 units, wrapping 32-bit arithmetic.
  std::uint32_t h = 0;
  // "ab" gives 31 * 97 + 98 = 3105. A character outside the basic plane contributes two units, and
  // the unsigned type makes overflow wrap instead of being undefined.
  for (char16_t c : zarn::base::toUtf16(s)) h = 31 * h + c;
  return static_cast<std::int32_t>(h);
}

// An XDG value that is usable: set and absolute.
std::string xdg(const Settings& settings, const char* name) {
  // An unset variable becomes the empty text, which is not absolute, so callers have a single
  // "unusable" result to test for.
  std::string v = settings.env(name).value_or("");
  return detail::isAbsolutePath(v, OsFamily::Linux) ? v : std::string();
}

// Value and fallback each come with their own suffix, and both go through the same join, so "/x"
// and "/x/" as the value give the same directory.
std::string defaultIfNullOrEmptyExtended(const std::string& value, const std::string& valueSuffix,
                                         const std::string& fallback,
                                         const std::string& fallbackSuffix) {
  if (value.empty()) return detail::ensureSingleSlash(fallback, fallbackSuffix);
  return detail::ensureSingleSlash(value, valueSuffix);
}

}  // namespace

const Settings& Settings::process() {
  // Allocated once and never destroyed, so the reference stays valid even while the process exits.
  // The two functions query their source at every call.
  static const auto* s =
      new Settings{[](const std::string& n) { return zarn::base::getEnv(n); },
                   [](const std::string& n) { return zarn::base::SystemProperties::get(n); }};
  return *s;
}

// Matches by substring, ignoring ASCII case, and the first hit wins: "Mac OS X" gives MacOs and
// "FreeBSD" gives Bsd.
std::optional<OsFamily> Constants::familyOf(const std::string& osName) {
  std::string l = zarn::base::asciiLower(osName);
  auto has = [&](const char* s) { return l.find(s) != std::string::npos; };
  if (has("linux")) return OsFamily::Linux;
  if (has("mac")) return OsFamily::MacOs;
  if (has("windows")) return OsFamily::Windows;
  if (has("bsd")) return OsFamily::Bsd;
  if (has("sunos")) return OsFamily::Solaris;
  if (has("os/400") || has("os400")) return OsFamily::IbmI;
  if (has("aix")) return OsFamily::Aix;
  return std::nullopt;
}

const std::string& Constants::operatingSystemName() {
  static const std::string name = zarn::base::SystemProperties::getOr("os.name", "");
  return name;
}

OsFamily Constants::operatingSystem() {
  // The failed detection is kept too, so an unsupported system throws at each call without being
  // examined again.
  static const std::optional<OsFamily> family = familyOf(operatingSystemName());
  if (!family)
    throw UnsupportedOperatingSystemException("directories are not supported on " +
                                              operatingSystemName());
  return *family;
}

std::string Windows::applicationPath(const std::optional<std::string>&,
                                     const std::optional<std::string>&,
                                     const std::string& application) {
  return application;
}

// Drops leading and trailing spaces, then removes the inner ones or joins the words with a dash. "
// My  App " becomes "My-App" with a "-" replacement and no lowering, and "myapp" with an empty
// replacement and lowering. Only the space character is treated this way; tabs are kept.
std::string detail::trimLowercaseReplaceWhitespace(const std::string& text,
                                                   const std::string& replacement, bool lowerCase) {
  std::u32string cps;
  for (std::size_t i = 0; i < text.size();) cps.push_back(zarn::base::decodeUtf8(text, i));
  std::string out;
  bool appended = false;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c != U' ') {
      // The bound keeps std::tolower within its valid range and leaves letters outside ASCII as
      // they are.
      if (lowerCase && c < 0x80) c = static_cast<char32_t>(std::tolower(static_cast<int>(c)));
      zarn::base::appendUtf8(out, c);
      appended = true;
      continue;
    }
    // Of a run of spaces only the last, the one followed by another character, can write a dash,
    // and only once some text has been written.
    if (!appended || replacement.empty() || i + 1 == cps.size() || cps[i + 1] == U' ') continue;
    out += "-";
    appended = false;
  }
  return out;
}

// Removes at most one slash: "/a/" with "/b", "/a" with "/b" and "/a" with "b" all give "/a/b". An
// empty base gives a path that starts at the root.
std::string detail::ensureSingleSlash(const std::string& base, const std::string& suffix) {
  bool baseSlash = !base.empty() && base.back() == '/';
  bool suffixSlash = !suffix.empty() && suffix.front() == '/';
  if (baseSlash && suffixSlash) return base.substr(0, base.size() - 1) + suffix;
  if (baseSlash || suffixSlash) return base + suffix;
  return base + "/" + suffix;
}

bool detail::isAbsolutePath(const std::string& t, OsFamily family) {
  if (family != OsFamily::Windows) return !t.empty() && t[0] == '/';
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  // "C:\x" passes, but "C:x" does not, since it depends on the current directory of that drive.
  // "\x" also fails the test below, as it names no drive.
  if (t.size() >= 3 && std::isalpha(static_cast<unsigned char>(t[0])) && t[1] == ':' && sep(t[2]))
    return true;
  return t.size() >= 2 && sep(t[0]) && sep(t[1]);
}

// Only the name is adapted here: "My App" becomes "My-App" on macOS, stays unchanged on Windows
// and becomes "myapp" elsewhere.
ProjectDirectories ProjectDirectories::from(OsFamily family, const std::string& application,
                                            const WindowsFactory& windows,
                                            const Settings& settings) {
  if (application.empty())
    throw UnsupportedOperatingSystemException(
        "organization and application arguments cannot both be null/empty");
  std::string path;
  switch (family) {
    case OsFamily::MacOs:
      path = detail::trimLowercaseReplaceWhitespace(application, "-", false);
      break;
    case OsFamily::Windows:
      path = Windows::applicationPath(std::nullopt, std::nullopt, application);
      break;
    default:
      path = detail::trimLowercaseReplaceWhitespace(application, "", true);
  }
  return fromPath(family, path, windows, settings);
}

// Uses the path part exactly as given; the name clean-up and the check for an empty name happen
// only in from.
ProjectDirectories ProjectDirectories::fromPath(OsFamily family, const std::string& path,
                                                const WindowsFactory& windows,
                                                const Settings& settings) {
  ProjectDirectories d;
  d.projectPath = path;
  // Read for every family, although the Windows branch does not use it, so a settings source that
  // notes its reads sees user.home each time.
  std::string home = settings.property("user.home").value_or("?");
  switch (family) {
    case OsFamily::MacOs:
      d.cacheDir = home + "/Library/Caches/" + path;
      d.configDir = home + "/Library/Application Support/" + path;
      d.dataDir = d.configDir;
      d.dataLocalDir = d.dataDir;
      d.preferenceDir = home + "/Library/Preferences/" + path;
      break;
    case OsFamily::Windows: {
      // The factory is called in this branch alone, so the other families never need a working
      // one.
      auto provider = windows();
      // The order of the two identifiers matters: the first answer becomes the base of
      // configuration and data, the second that of the cache and local data.
      auto folders = provider->winDirs(
          {"3EB685DB-65F9-4CF6-A03A-E3EF65729F3D", "F1B32785-6FBA-4FCF-9D55-7B8E7F157091"});
      if (folders.size() < 2)
        throw zarn::base::IllegalState("Known Folder lookup gave too few paths");
      // An empty or relative answer would root the directories in the working directory.
      for (const std::string& f : {folders[0], folders[1]})
        if (!detail::isAbsolutePath(f, OsFamily::Windows))
          throw zarn::base::IoException("Known Folder lookup gave no usable path: '" + f + "'");
      const std::string& r = folders[0];
      const std::string& l = folders[1];
      d.cacheDir = l + "\\" + path + "\\cache";
      d.configDir = r + "\\" + path + "\\config";
      d.dataDir = r + "\\" + path + "\\data";
      d.dataLocalDir = l + "\\" + path + "\\data";
      d.preferenceDir = d.configDir;
      break;
    }
    default: {
      // The fallback already ends in a slash, and the join does not double it: "/home/u/.cache/"
      // with "app" gives "/home/u/.cache/app".
      d.cacheDir = defaultIfNullOrEmptyExtended(xdg(settings, "XDG_CACHE_HOME"), path,
                                                home + "/.cache/", path);
      d.configDir = defaultIfNullOrEmptyExtended(xdg(settings, "XDG_CONFIG_HOME"), path,
                                                 home + "/.config/", path);
      d.dataDir = defaultIfNullOrEmptyExtended(xdg(settings, "XDG_DATA_HOME"), path,
                                               home + "/.local/share/", path);
      d.dataLocalDir = d.dataDir;
      d.preferenceDir = d.configDir;
      // Unlike the others, this directory has no fallback and stays absent without a usable
      // variable, as it does on macOS and Windows.
      std::string runtime = xdg(settings, "XDG_RUNTIME_DIR");
      if (!runtime.empty()) d.runtimeDir = runtime + "/" + path;
    }
  }
  return d;
}

ProjectDirectories ProjectDirectories::from(const std::optional<std::string>&,
                                            const std::optional<std::string>&,
                                            const std::string& application,
                                            const WindowsFactory& windows) {
  // The first two arguments are ignored for every family; only the application name shapes the
  // result.
  return from(Constants::operatingSystem(), application, windows);
}

ProjectDirectories ProjectDirectories::fromPath(const std::string& path,
                                                const WindowsFactory& windows) {
  return fromPath(Constants::operatingSystem(), path, windows);
}

// Combines the fields in a fixed order, so changing that order changes the result. An absent
// runtimeDir adds 0, the same as an empty one, although operator== tells them apart.
std::int32_t ProjectDirectories::hashCode() const {
  std::uint32_t h = static_cast<std::uint32_t>(javaHash(projectPath));
  for (const std::string* f : {&cacheDir, &configDir, &dataDir, &dataLocalDir, &preferenceDir})
    h = 31 * h + static_cast<std::uint32_t>(javaHash(*f));
  h = 31 * h + (runtimeDir ? static_cast<std::uint32_t>(javaHash(*runtimeDir)) : 0);
  return static_cast<std::int32_t>(h);
}

// The name shown is that of the running system, not of the family the directories were computed
// for. An absent runtimeDir prints as 'null'.
std::string ProjectDirectories::toString() const {
  return "ProjectDirectories (" + Constants::operatingSystemName() + "):\n  projectPath   = '" +
         projectPath + "'\n  cacheDir      = '" + cacheDir + "'\n  configDir     = '" + configDir +
         "'\n  dataDir       = '" + dataDir + "'\n  dataLocalDir  = '" + dataLocalDir +
         "'\n  preferenceDir = '" + preferenceDir + "'\n  runtimeDir    = '" +
         runtimeDir.value_or("null") + "'\n";
}

}  // namespace quarry::paths::dirs
