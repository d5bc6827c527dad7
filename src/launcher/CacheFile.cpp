#include "launcher/CacheFile.h"

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "lib/base/FileIo.h"
#include "lib/base/StateFile.h"
#include "lib/serialization/Vostel.h"

namespace zarn::launcher {

std::string renderCacheFile(const std::string& key, const CacheValue& value) {
  if (auto* list = std::get_if<std::vector<std::string>>(&value))
    return vostel::write(std::pair<std::string, std::vector<std::string>>(key, *list));
  return vostel::write(std::pair<std::string, std::string>(key, std::get<std::string>(value)));
}

namespace {
// Whether every byte is printable ASCII other than a backslash, eight bytes at a step: the
// files are read at every start.
bool allPlain(std::string_view t) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= t.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, t.data() + i, 8);
    const std::uint64_t below = (x - ones * 0x20) & ~x;  // a byte under 0x20
    const std::uint64_t above = (x + ones * 0x01) | x;   // a byte of 0x7f or more
    const std::uint64_t slash = x ^ (ones * '\\');
    const std::uint64_t isSlash = (slash - ones) & ~slash;  // a backslash
    if ((below | above | isSlash) & highs) return false;
  }
  for (; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c > 0x7e || c == '\\') return false;
  }
  return true;
}

// One string with nothing to decode (the whole text is allPlain): up to the next quote.
bool plainString(std::string_view t, std::size_t& i, std::string_view& out) {
  if (i >= t.size() || t[i] != '"') return false;
  const char* start = t.data() + i + 1;
  const char* end = static_cast<const char*>(std::memchr(start, '"', t.size() - i - 1));
  if (!end) return false;
  out = std::string_view(start, static_cast<std::size_t>(end - start));
  i = static_cast<std::size_t>(end - t.data()) + 1;
  return true;
}

// The key and the position after its comma.
bool plainKey(std::string_view t, std::size_t& i, std::string_view& key) {
  i = 1;
  return !t.empty() && t[0] == '[' && plainString(t, i, key) && i < t.size() && t[i++] == ',';
}

bool plainList(std::string_view t, std::size_t i, std::vector<std::string_view>& list) {
  if (i >= t.size() || t[i++] != '[') return false;
  if (i < t.size() && t[i] == ']') {
    ++i;
  } else {
    for (;;) {
      std::string_view item;
      if (!plainString(t, i, item)) return false;
      list.push_back(item);
      if (i < t.size() && t[i] == ',') {
        ++i;
        continue;
      }
      if (i < t.size() && t[i++] == ']') break;
      return false;
    }
  }
  return t.substr(i) == "]";
}

// The file as this launcher writes it, read without the general reader, whose set-up costs more
// than the whole read. Absent for any other text, which the general reader then judges.
std::optional<std::pair<std::string, CacheValue>> parsePlainCacheFile(std::string_view t) {
  std::size_t i = 0;
  std::string_view key;
  if (!allPlain(t) || !plainKey(t, i, key)) return std::nullopt;
  if (i < t.size() && t[i] == '"') {
    std::string_view value;
    if (!plainString(t, i, value) || t.substr(i) != "]") return std::nullopt;
    return std::make_pair(std::string(key), CacheValue(std::string(value)));
  }
  std::vector<std::string_view> list;
  if (!plainList(t, i, list)) return std::nullopt;
  return std::make_pair(std::string(key),
                        CacheValue(std::vector<std::string>(list.begin(), list.end())));
}
}  // namespace

bool parsePlainListFile(std::string_view text, std::string_view& key,
                        std::vector<std::string_view>& list) {
  std::size_t i = 0;
  list.clear();
  return allPlain(text) && plainKey(text, i, key) && plainList(text, i, list);
}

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

void writeCacheFile(const std::string& path, const std::string& text, mode_t mode) {
  std::filesystem::path target(path);
  const std::string folder = target.parent_path().string();
  // The cache folder lies in the daemon folder, which is the owner's alone.
  if (!std::filesystem::exists(folder))
    base::makeOwnerOnlyFolder(target.parent_path().parent_path().string());
  base::makeOwnerOnlyFolder(folder);
  // A file is written only when it is missing or stale, as it is after a launcher was killed
  // while it wrote it: the copies that such launchers left go then, and no warm run looks.
  base::removeGoneWritersCopies(folder);
  // A FIFO or link in the place is replaced by the rename; an empty folder must go first.
  base::removeIrregularEntry(path);
  base::writeFileAtomically(path, text, mode);
}

}  // namespace zarn::launcher
