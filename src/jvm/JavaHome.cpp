/*
 * Turns a JVM id into a Java home by peeling the id from the left: a system form is answered by
 * probing the machine, and what remains goes to the managed store. The lookups return tasks, and
 * each continuation that needs the finder holds its own copy, so a task does not depend on the
 * object it came from. Unless update is set, the installed-only lookup runs first and the full
 * lookup follows only when it gives nothing. Both strip one "system|" at a time and call
 * themselves again on the rest.
 */
#include "jvm/JavaHome.h"

#include "jvm/detail/Run.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Text.h"
#include "lib/base/TextForms.h"
#include "lib/paths/LineSplitter.h"
#include "lib/paths/generators/ByteData.h"
#include "lib/paths/generators/Streams.h"
#include "lib/unicode/CaseMapping.h"

namespace quarry::jvm {

using util::Task;

namespace {

constexpr std::string_view kSystem = "system";
constexpr std::string_view kSystemPrefix = "system|";

// Needs all seven characters, so plain "system" does not match and is handled by its own test.
// compare shortens the range for an id below that length instead of throwing.
bool hasSystemPrefix(const std::string& id) {
  return id.compare(0, kSystemPrefix.size(), kSystemPrefix) == 0;
}

// The value of the first "java.home = " line of java's settings.
std::optional<std::string> javaHomeLine(const std::string& output) {
  ostrel::StringInputStream in(output);
  dupra::LineSplitter lines;
  std::string line;
  while (lines.next(in, line)) {
    // java indents its settings, so the prefix is tested on the trimmed line: "    java.home =
    // /opt/jdk" gives "/opt/jdk".
    std::string t(zarn::base::trimControl(line));
    static constexpr std::string_view prefix = "java.home = ";
    if (t.compare(0, prefix.size(), prefix) == 0) return t.substr(prefix.size());
  }
  return std::nullopt;
}

// The first source that applies decides. A set JAVA_HOME ends the search, and on "darwin" an
// unsuccessful java_home gives no system JVM without trying the java on the PATH. Everything comes
// from the record's fields, so replacing getEnv, os or commandOutput changes the whole probe.
std::optional<std::string> probeSystem(const JavaHome& self) {
  if (self.getEnv) {
    // Taken as it is, also when empty or not a directory.
    if (auto home = (*self.getEnv)("JAVA_HOME")) return home;
  }
  if (self.os == "darwin") {
    auto r = self.commandOutput->run({"/usr/libexec/java_home"}, {});
    if (r.isLeft()) return std::nullopt;
    std::string home(zarn::base::trimControl(r.rightValue()));
    if (home.empty()) return std::nullopt;
    return home;
  }
  // Declared before the try block so that it can be read after it. The -1 is never seen, because
  // the catch branch returns.
  util::Either<int, std::string> r = util::Either<int, std::string>::left(-1);
  try {
    // -version lets java end without a class to run. The settings are printed on standard error,
    // which is why the probe depends on both streams being captured together.
    r = self.commandOutput->run({"java", "-XshowSettings:properties", "-version"},
                                {{"__QUARRY_JAVA_FAIL", "true"}});
  } catch (const zarn::base::IoException&) {
    return std::nullopt;
  }
  if (r.isLeft()) return std::nullopt;
  return javaHomeLine(r.rightValue());
}

}  // namespace

util::Either<int, std::string> DefaultCommandOutput::run(const std::vector<std::string>& command,
                                                         const Env& extraEnv) const {
  auto r = detail::runMerged(command, extraEnv, true);
  // A failed program's output is dropped; the caller gets its exit code only.
  if (r.exitCode != 0) return util::Either<int, std::string>::left(r.exitCode);
  return util::Either<int, std::string>::right(ostrel::decodeUtf8Lenient(r.output));
}

JavaHome JavaHome::apply() {
  JavaHome h;
  h.getEnv = std::make_shared<const GetEnv>(
      [](const std::string& name) { return zarn::base::getEnv(name); });
  h.os = JvmChannel::defaultOs();
  h.commandOutput = std::make_shared<const DefaultCommandOutput>();
  h.pathExtensions = defaultPathExtensions();
  return h;
}

// Like the other with methods, changes a copy: this finder, and tasks already built from it, keep
// the old value.
JavaHome JavaHome::withCache(JvmCache c) const {
  JavaHome h = *this;
  h.cache = std::move(c);
  return h;
}
JavaHome JavaHome::withUpdate(bool u) const {
  JavaHome h = *this;
  h.update = u;
  return h;
}
JavaHome JavaHome::withAllowSystem(bool a) const {
  JavaHome h = *this;
  h.allowSystem = a;
  return h;
}
// An empty value is allowed and sends the installed-only lookup back to cache.
JavaHome JavaHome::withNoUpdateCache(std::optional<JvmCache> c) const {
  JavaHome h = *this;
  h.noUpdateCache = std::move(c);
  return h;
}
JavaHome JavaHome::withGetEnv(std::shared_ptr<const GetEnv> e) const {
  JavaHome h = *this;
  h.getEnv = std::move(e);
  return h;
}
JavaHome JavaHome::withOs(std::string o) const {
  JavaHome h = *this;
  h.os = std::move(o);
  return h;
}
JavaHome JavaHome::withCommandOutput(std::shared_ptr<const CommandOutput> c) const {
  JavaHome h = *this;
  h.commandOutput = std::move(c);
  return h;
}

// The name depends on the machine: "darwin" with "arm64" gives "zulu:21", and so the default id
// "system|zulu:21".
std::string JavaHome::defaultJvm() { return JvmCache::defaultJdkName() + ":21"; }
std::string JavaHome::defaultId() { return std::string(kSystemPrefix) + defaultJvm(); }

std::optional<std::vector<std::string>> JavaHome::pathExtensionsFor(
    const std::optional<std::string>& osName, const std::optional<std::string>& pathext) {
  // An absent system name becomes empty text and therefore counts as not Windows. The test ignores
  // case and accepts the word anywhere, as in "Windows 11".
  const std::string name = zarn::unicode::englishLower(std::string_view(osName.value_or("")));
  if (name.find("windows") == std::string::npos || !pathext) return std::nullopt;
  const std::string sep = zarn::base::SystemProperties::getOr("path.separator", ":");
  std::vector<std::string> pieces;
  std::size_t from = 0;
  // Only the first character of the separator splits, and an empty separator leaves the value
  // whole. Empty entries at the end are dropped but inner ones stay: with ";" the value
  // ".COM;;.EXE;" gives ".COM", "" and ".EXE". An empty value therefore gives an empty list, not
  // an absent one.
  for (;;) {
    std::size_t at = sep.empty() ? std::string::npos : pathext->find(sep[0], from);
    pieces.push_back(
        pathext->substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  return pieces;
}

std::optional<std::vector<std::string>> JavaHome::defaultPathExtensions() {
  auto osName = zarn::base::SystemProperties::get("os.name");
  return pathExtensionsFor(osName, zarn::base::getEnv("pathext"));
}

Task<std::optional<JavaHome::Home>> JavaHome::system() const {
  // With the system JVM disallowed nothing is probed, so "system|x" behaves as "x" and "system"
  // finds nothing.
  if (!allowSystem) return Task<std::optional<Home>>::point(std::nullopt);
  return Task<std::optional<Home>>::delay([self = *this] { return probeSystem(self); });
}

Task<JavaHome::Home> JavaHome::get(const std::string& id) const {
  return getWithIsSystem(id).map([](const WithIsSystem& r) { return r.second; });
}

Task<JavaHome::WithIsSystem> JavaHome::getWithIsSystem(const std::string& id) const {
  if (update) return getWithIsSystem0(id);
  return getWithIsSystemIfInstalled(id).flatMap(
      [self = *this, id](const std::optional<WithIsSystem>& found) {
        // For "system" on a machine without one, the empty answer leads on to getWithIsSystem0,
        // which probes again and raises the error.
        if (found) return Task<WithIsSystem>::point(*found);
        return self.getWithIsSystem0(id);
      });
}

Task<JavaHome::WithIsSystem> JavaHome::getWithIsSystem0(const std::string& id) const {
  if (id == kSystem) {
    return system().map([](const std::optional<Home>& home) -> WithIsSystem {
      if (!home) throw zarn::base::Exception("No system JVM found");
      return {true, *home};
    });
  }
  if (hasSystemPrefix(id)) {
    return system().flatMap(
        [self = *this, rest = id.substr(kSystemPrefix.size())](const std::optional<Home>& home) {
          if (home) return Task<WithIsSystem>::point({true, *home});
          // The rest goes back through getWithIsSystem, not this method, so that installed JDKs
          // still come first when update is off: "system|temurin:21" continues as "temurin:21".
          return self.getWithIsSystem(rest);
        });
  }
  if (!cache) return Task<WithIsSystem>::fail(zarn::base::Exception("No JVM cache passed"));
  return cache->get(id).map([](const Home& home) { return WithIsSystem{false, home}; });
}

Task<std::optional<JavaHome::WithIsSystem>> JavaHome::getWithIsSystemIfInstalled(
    const std::string& id) const {
  using R = std::optional<WithIsSystem>;
  if (id == kSystem) {
    return system().map([](const std::optional<Home>& home) -> R {
      if (!home) return std::nullopt;
      return WithIsSystem{true, *home};
    });
  }
  if (hasSystemPrefix(id)) {
    return system().flatMap(
        [self = *this, rest = id.substr(kSystemPrefix.size())](const std::optional<Home>& home) {
          if (home) return Task<R>::point(WithIsSystem{true, *home});
          return self.getWithIsSystemIfInstalled(rest);
        });
  }
  // noUpdateCache replaces cache here, it does not add to it: a JDK known only to cache is not
  // found at this step. Having neither store is an empty answer, while the full lookup fails
  // without cache.
  const std::optional<JvmCache>& store = noUpdateCache ? noUpdateCache : cache;
  if (!store) return Task<R>::point(std::nullopt);
  return store->getIfInstalled(id).map([](const std::optional<Home>& home) -> R {
    if (!home) return std::nullopt;
    return WithIsSystem{false, *home};
  });
}

bool JavaHome::operator==(const JavaHome& o) const {
  // getEnv and commandOutput are compared by pointer, so two results of apply() are unequal while
  // copies of one finder are equal.
  return cache == o.cache && getEnv == o.getEnv && os == o.os && commandOutput == o.commandOutput &&
         pathExtensions == o.pathExtensions && allowSystem == o.allowSystem && update == o.update &&
         noUpdateCache == o.noUpdateCache;
}

std::string JavaHome::toString() const {
  using zarn::base::show;
  return "JavaHome(" + show(cache) + ", " + (getEnv ? "Some(<function1>)" : "None") + ", " + os +
         ", " + (commandOutput ? "<command output>" : "null") + ", " + show(pathExtensions) + ", " +
         show(allowSystem) + ", " + show(update) + ", " + show(noUpdateCache) + ")";
}

}  // namespace quarry::jvm
