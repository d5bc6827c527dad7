/*
 * Turns a JDK id into the home directory inside an unpacked archive. An id holding "://" names an
 * archive directly; any other is split into name and version request and looked up in the index
 * for this system and architecture. The resulting artifact goes to the archive cache, and
 * finalDirectory checks the directory that comes back and picks the home in it. get takes the last
 * entry found and asks for its archive, while getIfInstalled walks down the entries and asks only
 * for what exists. Ids that need the index fail until one has been set.
 */
#include "jvm/JvmCache.h"

#include <algorithm>
#include <filesystem>

#include "lib/base/TextForms.h"
#include "lib/base/Utf.h"
#include "lib/unicode/CharClass.h"

namespace quarry::jvm {

namespace fs = std::filesystem;
using util::Task;

namespace {

// The first UTF-16 unit of the text; a character outside the basic plane is a surrogate half,
// which is neither a letter nor a digit.
char16_t firstUnit(const std::string& s) {
  // Needs non-empty text; idToNameVersion returns for an empty id before it gets here.
  std::size_t i = 0;
  const char32_t cp = zarn::base::decodeUtf8(s, i);
  return cp > 0xFFFF ? char16_t{0xD800} : static_cast<char16_t>(cp);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

}  // namespace

JvmCache::EmptyArchive::EmptyArchive(std::string directory, std::string url)
    : ArchiveContentError(directory + " is empty (from " + url + ")", directory, url) {}

JvmCache::NoDirectoryFoundInArchive::NoDirectoryFoundInArchive(std::string directory,
                                                               std::string url)
    : ArchiveContentError(directory + " does not contain a directory (from " + url + ")", directory,
                          url) {}

// The base class is built before names_, so the message reads the names before they are moved
// away. Swapping the two roles would leave the message without them.
JvmCache::UnexpectedContentInArchive::UnexpectedContentInArchive(std::string directory,
                                                                 std::string url,
                                                                 std::vector<std::string> names)
    : ArchiveContentError("Unexpected content at the root of " + directory + " (from " + url +
                              "): " + joined(names),
                          directory, url),
      names_(std::move(names)) {}

JvmCache::NotAnArchiveDirectory::NotAnArchiveDirectory(std::string directory, std::string url)
    : ArchiveContentError(directory + " is not a directory (from " + url + ")", directory, url) {}

JvmCache::HomeOutsideArchive::HomeOutsideArchive(const std::string& home, std::string directory,
                                                 std::string url)
    : ArchiveContentError(home + " leads outside of " + directory + " (from " + url + ")",
                          directory, url) {}

// A null archive cache is replaced by NoJdkArchives, so the other methods use archiveCache_
// without a null check.
JvmCache::JvmCache(std::string os, std::string architecture,
                   std::optional<std::string> defaultJdkNameOpt,
                   std::optional<std::string> defaultVersionOpt,
                   std::optional<Task<JvmIndex>> index, bool handleLoggerLifecycle,
                   std::shared_ptr<const JdkArchives> archiveCache)
    : os_(std::move(os)),
      architecture_(std::move(architecture)),
      defaultJdkNameOpt_(std::move(defaultJdkNameOpt)),
      defaultVersionOpt_(std::move(defaultVersionOpt)),
      index_(std::move(index)),
      handleLoggerLifecycle_(handleLoggerLifecycle),
      archiveCache_(archiveCache ? std::move(archiveCache)
                                 : std::make_shared<const NoJdkArchives>()) {
  // An empty name asks for the platform's default, for example "zulu" on "darwin" with "arm64".
  // The resolved name is kept apart from the given one, so copies, comparison and text form still
  // work from what the caller passed. With no name at all, ids that start with a digit are
  // refused.
  if (defaultJdkNameOpt_)
    defaultJdkNameOpt0_ =
        defaultJdkNameOpt_->empty() ? defaultJdkNameFor(os_, architecture_) : *defaultJdkNameOpt_;
}

// The result has no index and an archive cache of NoJdkArchives, so withIndex and withArchiveCache
// come before real use. "[1,)" is the range from 1 upwards, used for ids that are only a name.
JvmCache JvmCache::apply() {
  std::string os = JvmChannel::defaultOs();
  std::string arch = JvmChannel::defaultArchitecture();
  return JvmCache(std::move(os), std::move(arch), std::string(), std::string("[1,)"), std::nullopt,
                  true, std::make_shared<const NoJdkArchives>());
}

// Goes through the constructor with the name as first given, so the default is worked out again in
// the copy.
JvmCache JvmCache::withIndex(Task<JvmIndex> index) const {
  return JvmCache(os_, architecture_, defaultJdkNameOpt_, defaultVersionOpt_, std::move(index),
                  handleLoggerLifecycle_, archiveCache_);
}

JvmCache JvmCache::withArchiveCache(std::shared_ptr<const JdkArchives> archiveCache) const {
  return JvmCache(os_, architecture_, defaultJdkNameOpt_, defaultVersionOpt_, index_,
                  handleLoggerLifecycle_, std::move(archiveCache));
}

// Splits an id without consulting the index. Either side of a separator may come out empty, and
// that is not refused here.
std::optional<std::pair<std::string, std::string>> JvmCache::idToNameVersion(
    const std::string& id, const std::optional<std::string>& defaultJdkNameOpt,
    const std::optional<std::string>& defaultVersionOpt) {
  // '@' is looked for before ':', so a version may hold a colon: "zulu@1:2" gives "zulu" and
  // "1:2". The first occurrence splits.
  if (auto at = id.find('@'); at != std::string::npos)
    return std::make_pair(id.substr(0, at), id.substr(at + 1));
  if (auto colon = id.find(':'); colon != std::string::npos)
    return std::make_pair(id.substr(0, colon), id.substr(colon + 1));
  if (id.empty()) return std::nullopt;
  const char16_t first = firstUnit(id);
  // A bare version gets the default JDK name and exactly one plus sign. One already there is
  // removed first, so "17" and "17+" both ask for "17+".
  if (defaultJdkNameOpt && zarn::unicode::isDigit(first)) {
    std::string v = id;
    if (v.back() == '+') v.pop_back();
    return std::make_pair(*defaultJdkNameOpt, v + "+");
  }
  // A bare name gets the default version: "zulu" with the range of apply() gives "zulu" and
  // "[1,)". Anything that starts with neither a letter nor a digit falls through and is reported
  // by entries as malformed.
  if (defaultVersionOpt && zarn::unicode::isLetter(first))
    return std::make_pair(id, *defaultVersionOpt);
  return std::nullopt;
}

// An absent system or architecture equals none of the listed values and so ends at "temurin".
std::string JvmCache::defaultJdkNameFor(const std::optional<std::string>& os,
                                        const std::optional<std::string>& architecture) {
  if (os == std::optional<std::string>("darwin") &&
      architecture == std::optional<std::string>("arm64"))
    return "zulu";
  if (os == std::optional<std::string>("windows") &&
      architecture == std::optional<std::string>("arm64"))
    return "liberica";
  return "temurin";
}

std::string JvmCache::defaultJdkName() {
  try {
    const PlatformName& os = JvmChannel::currentOs();
    const PlatformName& arch = JvmChannel::currentArchitecture();
    // Both parts must be known, since the choice depends on the pair; one failed detection is
    // enough for the general default.
    if (os.isRight() && arch.isRight())
      return defaultJdkNameFor(os.rightValue(), arch.rightValue());
  } catch (const zarn::base::Exception&) {
    // A detection that could not run counts as failed: no error here.
  }
  return "temurin";
}

// Uses the resolved default name, not the given one. The id is checked before the index, so a
// malformed id is reported as such even when no index is set. Both problems arrive as failed
// tasks, not as exceptions from the call.
Task<JvmCache::Entries> JvmCache::entries(const std::string& id) const {
  auto split = idToNameVersion(id, defaultJdkNameOpt0_, defaultVersionOpt_);
  if (!split) return Task<Entries>::fail(MalformedJvmId(id));
  if (!index_) return Task<Entries>::fail(NoIndexSpecified());
  return index_->map([name = split->first, request = split->second, os = os_, arch = architecture_](
                         const JvmIndex& index) { return index.lookup(name, request, os, arch); });
}

util::Artifact JvmCache::entryArtifact(const JvmIndexEntry& entry) {
  // The length test must come first: for a shorter version the subtraction would wrap round and
  // compare would throw. "1.0-SNAPSHOT" is marked as changing, "1.0" is not.
  const bool snapshot = entry.version.size() >= 8 &&
                        entry.version.compare(entry.version.size() - 8, 8, "SNAPSHOT") == 0;
  return util::Artifact::apply(entry.url).withChanging(snapshot);
}

Task<JvmCache::Home> JvmCache::get(const std::string& id) const {
  if (id.find("://") != std::string::npos) return get(util::Artifact::fromUrl(id));
  return entries(id).flatMap([self = *this, id](const Entries& found) -> Task<Home> {
    if (found.isLeft()) return Task<Home>::fail(JvmNotFoundInIndex(id, found.leftValue()));
    // The entries are ordered from lowest to highest version, so the last is the newest match.
    // This relies on a successful lookup holding at least one entry.
    return self.get(found.rightValue().back());
  });
}

Task<JvmCache::Home> JvmCache::get(const JvmIndexEntry& entry) const {
  return get(entryArtifact(entry));
}

Task<JvmCache::Home> JvmCache::get(const util::Artifact& artifact) const {
  // The address and system name are copied into the continuation because the artifact is only a
  // reference and may be gone when the task runs.
  return archiveCache_->get(artifact).flatMap(
      [url = artifact.url,
       os = os_](const util::Either<std::exception_ptr, JdkArchives::Path>& got) -> Task<Home> {
        if (got.isLeft()) return Task<Home>::fail(got.leftValue());
        return finalDirectory(url, got.rightValue(), os);
      });
}

namespace {

// The entries from the highest version down, each tried only after the one above gave nothing.
Task<std::optional<JvmCache::Home>> firstInstalled(
    JvmCache store, std::shared_ptr<const std::vector<JvmIndexEntry>> list, std::size_t remaining) {
  // remaining counts the entries not yet tried, and the next one is at remaining - 1: three
  // entries are tried at 2, 1 and 0. Zero ends the walk and also covers an empty list, for which
  // the index would wrap.
  if (remaining == 0) return Task<std::optional<JvmCache::Home>>::point(std::nullopt);
  const JvmIndexEntry& entry = (*list)[remaining - 1];
  return store.getIfInstalled(entry).flatMap(
      [store, list, remaining](const std::optional<JvmCache::Home>& home) {
        // Only an empty answer moves on to the next lower version. The list is shared between the
        // steps, so a long walk does not copy the entries.
        if (home) return Task<std::optional<JvmCache::Home>>::point(home);
        return firstInstalled(store, list, remaining - 1);
      });
}

}  // namespace

Task<std::optional<JvmCache::Home>> JvmCache::getIfInstalled(const std::string& id) const {
  if (id.find("://") != std::string::npos) return getIfInstalled(util::Artifact::fromUrl(id));
  return entries(id).flatMap([self = *this, id](const Entries& found) -> Task<std::optional<Home>> {
    // An id the index does not know is a failure, not an empty answer; empty means known but not
    // installed.
    if (found.isLeft())
      return Task<std::optional<Home>>::fail(JvmNotFoundInIndex(id, found.leftValue()));
    auto list = std::make_shared<const std::vector<JvmIndexEntry>>(found.rightValue());
    return firstInstalled(self, list, list->size());
  });
}

Task<std::optional<JvmCache::Home>> JvmCache::getIfInstalled(const JvmIndexEntry& entry) const {
  return getIfInstalled(entryArtifact(entry));
}

Task<std::optional<JvmCache::Home>> JvmCache::getIfInstalled(const util::Artifact& artifact) const {
  using Got = util::Either<std::exception_ptr, std::optional<JdkArchives::Path>>;
  return archiveCache_->getIfExists(artifact).flatMap(
      [url = artifact.url, os = os_](const Got& got) -> Task<std::optional<Home>> {
        if (got.isLeft()) return Task<std::optional<Home>>::fail(got.leftValue());
        // Absence is an ordinary result here. A directory that exists but fails the checks of
        // finalDirectory is still an error, so a damaged JDK is not mistaken for one that was
        // never installed.
        if (!got.rightValue()) return Task<std::optional<Home>>::point(std::nullopt);
        return finalDirectory(url, *got.rightValue(), os).map([](const Home& h) {
          return std::optional<Home>(h);
        });
      });
}

// Accepts a directory only if it holds exactly one visible entry, itself a directory, whose home
// stays inside after links are followed. The disk is read within the delayed task, not at the
// call.
Task<JvmCache::Home> JvmCache::finalDirectory(const std::string& url, const std::string& directory,
                                              const std::string& os) {
  return Task<Home>::delay([url, directory, os]() -> Home {
    std::error_code ec;
    // A path that is missing or cannot be examined also gives false, and is reported the same way.
    if (!fs::is_directory(directory, ec)) throw NotAnArchiveDirectory(directory, url);
    std::vector<std::string> names;
    fs::directory_iterator it(directory, ec);
    // An error in opening or advancing ends the loop and is thrown after it. Without that later
    // test a listing cut short could pass as an archive with a single entry.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // Names that start with a dot are skipped, so a stray hidden file beside the JDK folder does
      // not count as unexpected content.
      std::string name = it->path().filename().string();
      if (name.empty() || name[0] != '.') names.push_back(std::move(name));
    }
    if (ec) throw zarn::base::IoException(directory + ": " + ec.message());
    if (names.empty()) throw EmptyArchive(directory, url);
    if (names.size() > 1) throw UnexpectedContentInArchive(directory, url, names);
    const fs::path root = fs::path(directory) / names[0];
    if (!fs::is_directory(root, ec)) throw NoDirectoryFoundInArchive(directory, url);
    fs::path home = root;
    // JDK bundles for macOS keep the home below the root, as in "jdk-21/Contents/Home". An archive
    // without that folder uses its root on this system too.
    if (os == "darwin" && fs::is_directory(root / "Contents" / "Home", ec))
      home = root / "Contents" / "Home";
    // An archive unpacked by hand, or before links were checked, may hold a JDK folder that
    // is a link to anywhere: the JVM run must be the archive's own.
    const fs::path inside = fs::canonical(directory, ec);
    // The second call is skipped after a failed first one, because it would overwrite the error
    // that the next line tests and reports.
    const fs::path real = ec ? fs::path() : fs::canonical(home, ec);
    if (ec) throw zarn::base::IoException(home.string() + ": " + ec.message());
    // Compares whole path components, not text: "/c/jdk" is not taken as the parent of
    // "/c/jdk2/x", although the text begins the same. Both sides are resolved, so an archive
    // directory that is itself reached through a link still passes.
    if (std::mismatch(inside.begin(), inside.end(), real.begin(), real.end()).first != inside.end())
      throw HomeOutsideArchive(home.string(), directory, url);
    // Returns the path below the given directory, not the resolved one used for the check.
    return home.string();
  });
}

bool JvmCache::operator==(const JvmCache& o) const {
  // The resolved default name is left out because it follows from the fields compared. Two
  // separate archive caches may still be equal, by their own equals.
  return os_ == o.os_ && architecture_ == o.architecture_ &&
         defaultJdkNameOpt_ == o.defaultJdkNameOpt_ && defaultVersionOpt_ == o.defaultVersionOpt_ &&
         index_ == o.index_ && handleLoggerLifecycle_ == o.handleLoggerLifecycle_ &&
         (archiveCache_ == o.archiveCache_ || archiveCache_->equals(*o.archiveCache_));
}

std::size_t JvmCache::hashCode() const {
  // The archive cache takes part in equality but not in the hash: equal values still hash alike,
  // and values that differ only there share a hash. The "\x01" keeps an absent name or version
  // apart from an empty one.
  std::size_t h = std::hash<std::string>()(os_) * 31 + std::hash<std::string>()(architecture_);
  h = h * 31 + std::hash<std::string>()(defaultJdkNameOpt_.value_or("\x01"));
  h = h * 31 + std::hash<std::string>()(defaultVersionOpt_.value_or("\x01"));
  h = h * 31 + (index_ ? index_->hashCode() : 0);
  return h * 31 + (handleLoggerLifecycle_ ? 1 : 0);
}

std::string JvmCache::toString() const {
  using zarn::base::show;
  return "JvmCache(" + os_ + ", " + architecture_ + ", " + show(defaultJdkNameOpt_) + ", " +
         show(defaultVersionOpt_) + ", " + show(index_) + ", " + show(handleLoggerLifecycle_) +
         ", " + archiveCache_->toString() + ")";
}

}  // namespace quarry::jvm
