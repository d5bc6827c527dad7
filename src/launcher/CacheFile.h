#pragma once
// The one format of the files under <out>/zarn-daemon/cache: compact JSON of [key, value], the
// value a list of texts or one text. The key says what the value holds or was made for (a
// version mark, the inputs of a resolution); the closing bracket is the file's end mark, so a
// file cut anywhere reads as nothing.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zarn::launcher {

// A cache file's value: a list of paths or one path.
using CacheValue = std::variant<std::vector<std::string>, std::string>;
// Reading returns nothing for anything malformed.
std::string renderCacheFile(const std::string& key, const CacheValue& value);
std::optional<std::pair<std::string, CacheValue>> parseCacheFile(const std::string& text);

// A list file as views into its text, when none of its texts needs decoding (printable ASCII
// without quote or backslash, the file without spaces, as this launcher writes most files):
// no copy of any text. False for any other text, which parseCacheFile then judges.
bool parsePlainListFile(std::string_view text, std::string_view& key,
                        std::vector<std::string_view>& list);

// Writes the whole text to a fresh sibling, then renames it over path, so that a reader sees
// either the old file or the complete new one; the cache folder and the daemon folder above it
// are made the owner's alone when missing. A FIFO, link or empty folder in the place is replaced,
// and the copies that writers killed before their rename left in the folder are removed. A file
// that cannot be written is a base::UnwritableFile.
void writeCacheFile(const std::string& path, const std::string& text, mode_t mode = 0644);

namespace detail {
// The same through the general reader alone, which parseCacheFile skips for plain files.
std::optional<std::pair<std::string, CacheValue>> parseCacheFileInGeneral(const std::string& text);
}  // namespace detail

}  // namespace zarn::launcher
