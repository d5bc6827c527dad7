#include "launcher/ProxyRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <system_error>

#include "launcher/CacheFile.h"
#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/base/StateFile.h"
#include "lib/base/SystemProperties.h"

extern char** environ;

namespace zarn::launcher {

namespace {
// Far above any real record: a bigger file is no record.
constexpr std::size_t kRecordLimit = 1 << 16;

std::string recordFile(const std::string& cacheFolder) {
  return cacheFolder + "/" + std::string(kProxyRecordName);
}
}  // namespace

std::string renderProxyRecord(const provision::ProxySetup& setup) {
  return renderCacheFile(std::string(kProxyRecordKey),
                         CacheValue(provision::encodeProxySetup(setup)));
}

bool environmentIs(const std::vector<std::string_view>& names,
                   const std::vector<std::optional<std::string_view>>& values) {
  const std::size_t n = names.size();
  if (n == 0) return true;
  // One pass over the environment. Most of its entries begin with a letter that no name begins
  // with: a bit per first letter lets them pass at one test.
  std::uint64_t firsts[4] = {};
  for (std::string_view name : names) {
    unsigned char c = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
    firsts[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  // The names met so far, a bit each: on the stack for any real record.
  std::uint64_t local[2] = {};
  std::unique_ptr<std::uint64_t[]> more;
  std::uint64_t* met = local;
  if (n > 64 * std::size(local)) {
    more = std::make_unique<std::uint64_t[]>((n + 63) / 64);
    met = more.get();
  }
  std::size_t unseen = n;
  for (char** e = environ; e && *e && unseen; ++e) {
    const char* entry = *e;
    const unsigned char c = static_cast<unsigned char>(*entry);
    if (!((firsts[c >> 6] >> (c & 63)) & 1)) continue;
    for (std::size_t i = 0; i < n; ++i) {
      std::string_view name = names[i];
      if ((met[i / 64] >> (i % 64)) & 1 || name.empty() || name[0] != entry[0] ||
          std::strncmp(entry, name.data(), name.size()) != 0 || entry[name.size()] != '=')
        continue;
      // The first entry of a name counts: later ones are not looked at.
      if (!values[i] || std::string_view(entry + name.size() + 1) != *values[i]) return false;
      met[i / 64] |= std::uint64_t{1} << (i % 64);
      --unseen;
    }
  }
  if (!unseen) return true;
  for (std::size_t i = 0; i < n; ++i)
    if (!((met[i / 64] >> (i % 64)) & 1) && values[i]) return false;
  return true;
}

std::optional<RecordedProperties> recordedProxyProperties(std::string_view text,
                                                          std::vector<std::string>& decoded) {
  std::string_view key;
  std::vector<std::string_view> list;
  list.reserve(64);
  decoded.clear();
  if (!parsePlainListFile(text, key, list)) {
    // Texts with escapes or beyond ASCII: the general reader, which copies them.
    auto parsed = detail::parseCacheFileInGeneral(std::string(text));
    if (!parsed) return std::nullopt;
    auto* all = std::get_if<std::vector<std::string>>(&parsed->second);
    if (!all || parsed->first != kProxyRecordKey) return std::nullopt;
    decoded = std::move(*all);
    list.assign(decoded.begin(), decoded.end());
    key = kProxyRecordKey;
  }
  if (key != kProxyRecordKey) return std::nullopt;

  // Each entry of a record that holds takes two texts at least: room for all at once.
  const std::size_t most = list.size() / 2;
  // The properties that were read, with what zarn gave (none: nothing), and whether any value
  // counts (a password, whose value the record does not hold).
  struct Read {
    std::string_view name;
    std::optional<std::string_view> value;
    bool anyValue;
  };
  struct Check {
    std::vector<std::string_view> envNames;
    std::vector<std::optional<std::string_view>> envValues;
    std::vector<Read> read;
    std::size_t given = 0;
    RecordedProperties set;

    bool environment(std::string_view name, std::optional<std::string_view> value) {
      envNames.push_back(name);
      envValues.push_back(value);
      return true;
    }
    bool properties(std::string_view name, std::optional<std::string_view> value, bool anyValue) {
      if (value) ++given;
      read.push_back({name, value, anyValue});
      return true;
    }
    bool files(std::string_view path, std::string_view identity) {
      return base::fileIdentity(std::string(path)) == identity;
    }
    bool derived(std::string_view name, std::string_view value) {
      set.emplace_back(name, value);
      return true;
    }
    // What a set-up that is not lasting set holds for its own run alone.
    bool notLasting() { return false; }
  } check;
  check.envNames.reserve(most);
  check.envValues.reserve(most);
  check.read.reserve(most);
  check.set.reserve(most);
  if (!provision::readProxySetup(list, check)) return std::nullopt;
  if (!environmentIs(check.envNames, check.envValues)) return std::nullopt;
  // The properties zarn gives now among those read are those recorded, with the same values.
  bool same = true;
  std::size_t matched = 0;
  base::SystemProperties::forEachExplicit([&](std::string_view k, std::string_view v) {
    for (const auto& r : check.read) {
      if (r.name != k) continue;
      if (r.anyValue || (r.value && *r.value == v))
        ++matched;
      else
        same = false;
      return;
    }
  });
  if (!same || matched != check.given) return std::nullopt;
  return std::move(check.set);
}

std::optional<ProxyRecord> readProxyRecord(const std::string& cacheFolder) {
  // Only a regular file: a FIFO, folder or link in the place is no record (and is replaced when
  // the record is written).
  struct stat st {};
  base::UniqueFd fd = base::openStateFile(recordFile(cacheFolder), O_RDONLY, 0, &st);
  if (!fd) return std::nullopt;
  // The record may hold a password: one that others could read or write is not trusted, and
  // the record written in its place is the owner's alone.
  // (openStateFile already refuses a file of another user.)
  if ((st.st_mode & 077) != 0) return std::nullopt;
  ProxyRecord record;
  if (base::readAll(fd.get(), record.text, kRecordLimit, st.st_size) != 0) return std::nullopt;
  auto properties = recordedProxyProperties(record.text, record.decoded);
  if (!properties) return std::nullopt;
  record.properties = std::move(*properties);
  return record;
}

void writeProxyRecord(const std::string& cacheFolder, const provision::ProxySetup& setup) {
  std::string file = recordFile(cacheFolder);
  if (!setup.lasting) {
    ::unlink(file.c_str());
    return;
  }
  std::string text = renderProxyRecord(setup);
  {
    struct stat st {};
    base::UniqueFd fd = base::openStateFile(file, O_RDONLY, 0, &st);
    std::string now;
    if (fd && (st.st_mode & 077) == 0 && static_cast<std::size_t>(st.st_size) == text.size() &&
        base::readAll(fd.get(), now, kRecordLimit, st.st_size) == 0 && now == text)
      return;
  }
  std::error_code ec;
  if (base::isIrregularEntry(file)) {
    // A folder with entries, as anything else that is no regular file, is no record of ours.
    try {
      base::removeIrregularEntry(file);
    } catch (const base::IoException&) {
      std::filesystem::remove_all(file, ec);
    }
    if (base::isIrregularEntry(file))
      throw base::IoException(file + " is not a file, and could not be removed: remove it");
  }
  writeCacheFile(file, text, 0600);
}

}  // namespace zarn::launcher
