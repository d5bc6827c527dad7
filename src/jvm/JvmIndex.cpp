/*
 * Turns index JSON into a JvmIndex and answers version requests from it. Loading goes from the
 * fetcher's files, tried in order, through a zip entry to one of two codecs; both end in the same
 * nested maps, and the JDK-name prefix records which key style they hold. Lookup walks those maps
 * by platform and name, selects versions, sorts them and parses their descriptors. An absent index
 * or version comes back as a left value, while an entry that is present but does not decode is
 * thrown when files are read. The cache's content check runs the same file reader as the load, so
 * the two agree on what counts as an index.
 */
#include "jvm/JvmIndex.h"

#include <algorithm>
#include <new>

#include "lib/base/TextForms.h"
#include "resolver/version/Latest.h"
#include "resolver/version/Version.h"
#include "resolver/version/VersionParse.h"

namespace quarry::jvm {

using jsonpull::core::JsonReader;
using jsonpull::core::JsonValueCodec;

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// One object level of either shape: null and {} give the empty map, a repeated key takes the
// later value, and the 1,025th member fails the read.
template <class V, class F>
std::map<std::string, V> readLevel(JsonReader& in, const std::map<std::string, V>& defaultValue,
                                   F value) {
  if (!in.isNextToken('{')) {
    // Called for its effect alone: it accepts null or fails the read, and the result is discarded.
    in.readNullOrTokenError(true, '{');
    return defaultValue;
  }
  if (in.isNextToken('}')) return defaultValue;
  // The token just tested may be the opening quote of the first key, which readKeyAsString has to
  // see again.
  in.rollbackToken();
  std::map<std::string, V> out;
  int count = 0;
  do {
    // The key needs its own statement: as arguments of one call, key and value could be read in
    // either order, and the reader moves forward with each.
    std::string key = in.readKeyAsString();
    // Indices are usually written in key order: the end is then the right place at once.
    out.insert_or_assign(out.end(), std::move(key), value(in));
    // Counts members read, not the size of the map, so an object that repeats one key 1,025 times
    // fails too. The count starts afresh for each object.
    if (++count == 1025) in.decodeError("too many map inserts");
  } while (in.isNextToken(','));
  // The loop ended on some token other than a comma; only the closing brace is a proper end.
  if (!in.isCurrentToken('}')) in.objectEndOrCommaError();
  return out;
}

// A descriptor string; null gives an absent descriptor.
std::optional<std::string> readDescriptor(JsonReader& in) {
  if (in.isNextToken('"')) {
    in.rollbackToken();
    return in.readString(std::nullopt);
  }
  in.readNullOrTokenError(true, '"');
  return std::nullopt;
}

// Both levels below a platform. A JDK name whose value is null or {} keeps its key, with an empty
// version table.
JvmIndex::JdkTable readJdks(JsonReader& in, const JvmIndex::JdkTable& defaultValue) {
  return readLevel(in, defaultValue, [](JsonReader& r) {
    return readLevel(r, JvmIndex::VersionTable{}, [](JsonReader& d) { return readDescriptor(d); });
  });
}

// Reads four nested levels: two here for system and architecture, two in readJdks. Each inner
// level defaults to an empty map, so a null there empties that branch and leaves its siblings
// alone.
class FullIndexCodec final : public JsonValueCodec<JvmIndex::Content> {
 public:
  JvmIndex::Content decodeValue(JsonReader& in,
                                const JvmIndex::Content& defaultValue) const override {
    return readLevel(in, defaultValue, [](JsonReader& os) {
      return readLevel(os, JvmIndex::ArchitectureTable{},
                       [](JsonReader& arch) { return readJdks(arch, JvmIndex::JdkTable{}); });
    });
  }
  JvmIndex::Content nullValue() const override { return {}; }
};

class ShortIndexCodec final : public JsonValueCodec<JvmIndex::JdkTable> {
 public:
  JvmIndex::JdkTable decodeValue(JsonReader& in,
                                 const JvmIndex::JdkTable& defaultValue) const override {
    return readJdks(in, defaultValue);
  }
  JvmIndex::JdkTable nullValue() const override { return {}; }
};

template <class A>
util::Either<std::exception_ptr, A> decode(std::span<const std::uint8_t> bytes,
                                           const JsonValueCodec<A>& codec) {
  using R = util::Either<std::exception_ptr, A>;
  // Running out of memory says nothing about the input, so it is passed on; other failures become
  // the left value, for the caller to attach the file and entry to.
  try {
    return R::right(
        jsonpull::core::readFromArray(bytes, jsonpull::core::ReaderConfig::defaults(), codec));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return R::left(std::current_exception());
  }
}

// A text of the index as an error shows it: its first 256 bytes (never half a UTF-8
// character) and "..." when it is longer, so that no index makes a message of megabytes.
std::string shown(std::string_view text) {
  constexpr std::size_t kShown = 256;
  if (text.size() <= kShown) return std::string(text);
  // Reading text[n] is in range because the text is longer than 256 bytes here. With a three-byte
  // character at bytes 255 to 257, byte 256 is a continuation byte, so n drops to 255, the
  // character's lead byte, and the cut falls before it.
  std::size_t n = kShown;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n)) + "...";
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i)
    out += (i ? std::string(sep) : std::string()) + parts[i];
  return out;
}

// The order matters: the first name is the one preferred, and readIndexFile picks the decoder by
// comparing the entry found with element 0.
std::vector<std::string> candidateEntries(const std::string& os, const std::string& arch) {
  return {JvmChannel::perPlatformIndexEntry(os, arch), std::string(JvmChannel::fullIndexEntry)};
}

// The index of one fetched file, or nothing when it holds neither entry.
std::optional<JvmIndex> readIndexFile(const std::string& file, const std::string& os,
                                      const std::string& arch) {
  const std::vector<std::string> candidates = candidateEntries(os, arch);
  // The bytes are copied out inside the action, so the archive is already closed when decoding
  // starts.
  auto found = JvmIndex::withZipFile(
      file, [&](ZipArchive& zip) { return zip.readFirst(candidates, JvmIndex::maxEntrySize); });
  if (!found) return std::nullopt;
  const auto& [entry, bytes] = *found;
  auto decoded = entry == candidates[0] ? JvmIndex::shortIndexFromBytes(bytes, os, arch)
                                        : JvmIndex::fromBytes(bytes);
  // Thrown instead of returned as nothing, so that a broken entry is reported and not mistaken for
  // a file without an index, which would send the search on to the next file.
  if (decoded.isLeft())
    throw zarn::base::Exception("Error parsing " + file + "!" + entry, decoded.leftValue());
  return decoded.rightValue();
}

zarn::base::Exception notFound(const std::string& os, const std::string& arch,
                               const std::vector<std::string>& files) {
  return zarn::base::Exception(joined(candidateEntries(os, arch), " or ") + " not found in " +
                               joined(files, ", "));
}

using Found = util::Either<zarn::base::Exception, JvmIndex>;

class IndexCheck final : public util::ContentCheck {
 public:
  IndexCheck(std::string os, std::string arch) : os_(std::move(os)), arch_(std::move(arch)) {}
  std::string_view what() const noexcept override { return "a JVM index"; }
  std::optional<std::string> refusal(const std::string& path) const override {
    try {
      // The decoded index is dropped; only whether the file yields one counts. The platform
      // matters, since a jar holding just another platform's entry is refused.
      if (readIndexFile(path, os_, arch_)) return std::nullopt;
      return notFound(os_, arch_, {path}).message();
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const zarn::base::Exception& e) {
      // "Error parsing <file>!<entry>" says where; its cause's first line says why (a
      // decoding failure goes on with a dump of the bytes around it).
      std::string text = e.message();
      if (!e.cause()) return text;
      std::string why = zarn::base::messageOf(e.cause());
      // Without a line break, find gives npos and the whole text stays. The six characters dropped
      // next are the label of the dump that was cut off: "x, buf:" becomes "x".
      why = why.substr(0, why.find('\n'));
      if (why.ends_with(", buf:")) why.resize(why.size() - 6);
      return text + ": " + why;
    }
  }

 private:
  std::string os_, arch_;
};

// Files are tried strictly one after another, each in a deferred step of its own.
util::Task<Found> tryFiles(std::shared_ptr<const std::vector<std::string>> files, std::size_t i,
                           std::string os, std::string arch) {
  // Reached after the last file, and at once for an empty list. The list is shared by pointer, so
  // the steps do not copy it.
  if (i == files->size()) return util::Task<Found>::point(Found::left(notFound(os, arch, *files)));
  return util::Task<std::optional<JvmIndex>>::delay(
             [files, i, os, arch] { return readIndexFile((*files)[i], os, arch); })
      .flatMap([files, i, os, arch](const std::optional<JvmIndex>& index) {
        // The step for the next file is built only after this one turned out to hold neither
        // entry, so files behind the first match are never opened.
        if (index) return util::Task<Found>::point(Found::right(*index));
        return tryFiles(files, i + 1, os, arch);
      });
}

}  // namespace

const JsonValueCodec<JvmIndex::Content>& jvmIndexCodec() {
  // Built on first use and kept for the life of the process, so the returned reference stays
  // valid; the codec has no state, which lets all readers share it.
  static const FullIndexCodec codec;
  return codec;
}

const JsonValueCodec<JvmIndex::JdkTable>& jvmShortIndexCodec() {
  static const ShortIndexCodec codec;
  return codec;
}

std::size_t JvmIndexEntry::hashCode() const {
  std::size_t h = 17;
  for (const std::string* s : {&os, &architecture, &name, &version, &url})
    h = h * 31 + std::hash<std::string>()(*s);
  return h * 31 + static_cast<std::size_t>(archiveType.hashCode());
}

std::string JvmIndexEntry::toString() const {
  return "JvmIndexEntry(" + os + ", " + architecture + ", " + name + ", " + version + ", " +
         archiveType.toString() + ", " + url + ")";
}

std::size_t JvmIndex::hashCode() const {
  // Hashes the printed form, so the cost grows with the whole index. Equal contents print alike
  // because the maps are ordered by key.
  std::size_t h = std::hash<std::string>()(zarn::base::show(*content_));
  // The added 1 keeps a prefix that happens to hash to 0 apart from an absent one.
  return h * 31 + (jdkNamePrefix_ ? std::hash<std::string>()(*jdkNamePrefix_) + 1 : 0);
}

std::string JvmIndex::toString() const {
  return "JvmIndex(" + zarn::base::show(*content_) + ", " + zarn::base::show(jdkNamePrefix_) + ")";
}

util::Either<std::exception_ptr, JvmIndex> JvmIndex::fromBytes(
    std::span<const std::uint8_t> bytes) {
  auto decoded = decode(bytes, jvmIndexCodec());
  if (decoded.isLeft())
    return util::Either<std::exception_ptr, JvmIndex>::left(decoded.leftValue());
  // With this prefix, a lookup of "temurin" searches for the key "jdk@temurin"; the short shape
  // below has bare names and so gets an empty prefix.
  return util::Either<std::exception_ptr, JvmIndex>::right(
      JvmIndex(std::move(decoded.rightValue()), std::string("jdk@")));
}

util::Either<std::exception_ptr, JvmIndex> JvmIndex::shortIndexFromBytes(
    std::span<const std::uint8_t> bytes, const std::string& operatingSystem,
    const std::string& architecture) {
  auto decoded = decode(bytes, jvmShortIndexCodec());
  if (decoded.isLeft())
    return util::Either<std::exception_ptr, JvmIndex>::left(decoded.leftValue());
  // Wraps the single platform's table in the full shape, so lookup needs no second path:
  // {"temurin": ...} read for linux and amd64 lands at content["linux"]["amd64"]["temurin"]. Any
  // other platform is then simply not found.
  Content content;
  content[operatingSystem][architecture] = std::move(decoded.rightValue());
  return util::Either<std::exception_ptr, JvmIndex>::right(
      JvmIndex(std::move(content), std::string()));
}

util::Either<std::string, std::pair<cache::ArchiveType, std::string>> JvmIndex::parseDescriptor(
    const std::string& descriptor) {
  using R = util::Either<std::string, std::pair<cache::ArchiveType, std::string>>;
  // Checked before anything is copied out of the text; exactly 8,192 bytes still pass.
  if (descriptor.size() > maxDescriptorSize)
    return R::left("Url descriptor of " + std::to_string(descriptor.size()) +
                   " bytes is longer than the " + std::to_string(maxDescriptorSize) +
                   " allowed: '" + shown(descriptor) + "'");
  // Only the first plus separates; later ones belong to the URL. "tgz+<base>/jdk-17+35.tar.gz"
  // gives the kind "tgz" and a URL that keeps its "+35".
  const auto plus = descriptor.find('+');
  if (plus == std::string::npos)
    return R::left("Malformed url descriptor '" + shown(descriptor) + "'");
  const std::string type = descriptor.substr(0, plus);
  auto kind = cache::ArchiveType::parse(type);
  if (!kind) return R::left("Unrecognized archive type '" + shown(type) + "'");
  return R::right(std::make_pair(*kind, descriptor.substr(plus + 1)));
}

JvmIndex::Entries JvmIndex::lookup(const std::string& name, const std::string& version,
                                   const std::optional<std::string>& osOpt,
                                   const std::optional<std::string>& architectureOpt) const {
  // Detection runs only for a name the caller left out, so a lookup for a named platform works on
  // a machine that is not recognised itself. The conditional yields a temporary, which the
  // reference keeps alive.
  const PlatformName& detectedOs = osOpt ? PlatformName::right(*osOpt) : JvmChannel::currentOs();
  if (detectedOs.isLeft()) return Entries::left(detectedOs.leftValue());
  const std::string os = detectedOs.rightValue();
  const PlatformName& detectedArch =
      architectureOpt ? PlatformName::right(*architectureOpt) : JvmChannel::currentArchitecture();
  if (detectedArch.isLeft()) return Entries::left(detectedArch.leftValue());
  const std::string arch = detectedArch.rightValue();

  auto osIt = content_->find(os);
  if (osIt == content_->end()) return Entries::left("No JVM found for OS " + os);
  auto archIt = osIt->second.find(arch);
  if (archIt == osIt->second.end())
    return Entries::left("No JVM found for OS " + os + " and CPU architecture " + arch);
  auto jdkIt = archIt->second.find(jdkNamePrefix_.value_or("") + name);
  if (jdkIt == archIt->second.end()) return Entries::left("JVM " + name + " not found");
  const VersionTable& table = jdkIt->second;

  // Tables of the old numbering (1.8.0_292, 1.11.0.11) are asked for with "1." in front.
  std::string text = version;
  const bool oldStyle = std::all_of(table.begin(), table.end(),
                                    [](const auto& kv) { return startsWith(kv.first, "1."); });
  if (oldStyle && !startsWith(text, "1.") && text != "1" && text != "1+") text = "1." + text;

  using Candidate = std::pair<version::Version, const VersionTable::value_type*>;
  // The pointers lead into the index's own map, which is immutable and outlives this call.
  std::vector<Candidate> candidates;
  // An exact key wins over any reading as a constraint: with the keys "17" and "17.0.2", a request
  // for "17" gives the first alone.
  if (auto exact = table.find(text); exact != table.end()) {
    candidates.emplace_back(version::Version(exact->first), &*exact);
  } else if (version::Latest::apply(text)) {
    for (const auto& kv : table) candidates.emplace_back(version::Version(kv.first), &kv);
  } else {
    auto plainInterval = [](const version::VersionConstraint& c) {
      return c.isValid() && !c.preferred();
    };
    auto constraint = version::VersionParse::eagerVersionConstraint(text);
    // A text that is invalid, or that names a preferred version instead of a mere interval, gets a
    // second try with a plus, "17" as "17+". The error shows the text without that plus but with
    // any "1." added above.
    if (!plainInterval(*constraint)) {
      constraint = version::VersionParse::eagerVersionConstraint(text + "+");
      if (!plainInterval(*constraint))
        return Entries::left("Invalid version constraint '" + text + "'");
    }
    for (const auto& kv : table) {
      version::Version v(kv.first);
      if (constraint->interval().contains(v)) candidates.emplace_back(std::move(v), &kv);
    }
    if (candidates.empty())
      return Entries::left("No " + name + " version matching '" + text + "' found");
  }
  // The map yields keys in text order, where "17.0.10" precedes "17.0.9"; comparing as versions
  // puts 17.0.10 last, where callers expect the highest. Versions that compare equal keep their
  // key order.
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const Candidate& a, const Candidate& b) { return a.first.compare(b.first) < 0; });

  std::vector<JvmIndexEntry> entries;
  entries.reserve(candidates.size());
  // A single match with a missing or unusable descriptor fails the whole lookup, even when other
  // matches are fine; versions that did not match are not examined.
  for (const auto& [v, kv] : candidates) {
    if (!kv->second)
      return Entries::left("Missing url descriptor for " + name + " version " + shown(kv->first));
    auto parsed = parseDescriptor(*kv->second);
    if (parsed.isLeft()) return Entries::left(parsed.leftValue());
    entries.push_back(JvmIndexEntry{os, arch, name, kv->first, parsed.rightValue().first,
                                    parsed.rightValue().second});
  }
  return Entries::right(std::move(entries));
}

util::Either<zarn::base::Exception, JvmIndex> JvmIndex::fromFiles(
    const std::vector<std::string>& files, const std::string& operatingSystem,
    const std::string& architecture) {
  // The immediate counterpart of tryFiles, with the same order and the same stop at the first
  // index found.
  for (const auto& file : files)
    if (auto index = readIndexFile(file, operatingSystem, architecture))
      return Found::right(*index);
  return Found::left(notFound(operatingSystem, architecture, files));
}

std::shared_ptr<const util::ContentCheck> JvmIndex::contentCheck(
    const std::optional<std::string>& operatingSystem,
    const std::optional<std::string>& architecture) {
  // Absent names are detected here, so an unrecognised platform throws from this call and not
  // later from the check.
  return std::make_shared<const IndexCheck>(
      operatingSystem ? *operatingSystem : JvmChannel::defaultOs(),
      architecture ? *architecture : JvmChannel::defaultArchitecture());
}

util::Task<util::Either<zarn::base::Exception, JvmIndex>> JvmIndex::fromModule(
    std::shared_ptr<const IndexFetcher> fetcher, const JvmChannel::FromModule& channel,
    const std::optional<std::string>& operatingSystem,
    const std::optional<std::string>& architecture) {
  const std::string os = operatingSystem ? *operatingSystem : JvmChannel::defaultOs();
  const std::string arch = architecture ? *architecture : JvmChannel::defaultArchitecture();
  // Copied because the tasks may run after the caller's channel is gone; the functions below
  // capture these copies, never the reference.
  const core::ModulePtr module = channel.module;
  const version::VersionConstraintPtr constraint = channel.versionConstraint;
  // The fetch task is made when the task runs, and again on every run.
  auto fetched = util::Task<util::Unit>::point(util::Unit{})
                     .flatMap([fetcher, module, constraint](const util::Unit&) {
                       return fetcher->fetch(module, constraint);
                     });
  return fetched.flatMap([fetcher, module, os, arch](const IndexFetchResult& r) {
    auto files = std::make_shared<const std::vector<std::string>>(r.files);
    const std::string picked = r.reconciledVersion.value_or("[unknown]");
    // The report is a step of its own ahead of the reading, so the picked version is announced
    // even when no file turns out to hold an index.
    return util::Task<util::Unit>::delay(
               [fetcher, module, picked] { fetcher->reportPickedVersion(module->repr(), picked); })
        .flatMap([files, os, arch](const util::Unit&) { return tryFiles(files, 0, os, arch); });
  });
}

util::Task<JvmIndex> JvmIndex::load(std::shared_ptr<const IndexFetcher> fetcher,
                                    const JvmChannel::FromModule& channel,
                                    const std::optional<std::string>& operatingSystem,
                                    const std::optional<std::string>& architecture) {
  const core::ModulePtr module = channel.module;
  return fromModule(std::move(fetcher), channel, operatingSystem, architecture)
      .map([module](const Found& found) {
        // Only "not found" gets this wrapper, with the list of entries and files kept as its
        // cause. A decoding failure was thrown earlier and does not pass through here.
        if (found.isLeft())
          throw zarn::base::Exception("No index found in " + module->repr(),
                                      std::make_exception_ptr(found.leftValue()));
        return found.rightValue();
      });
}

}  // namespace quarry::jvm
