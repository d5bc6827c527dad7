/*
 * Adds the malloc huge page setting to a colon-separated tunables text, keeping the entries
 * already there, or gives nothing when that setting is present with whatever value.
 */
#include "lib/base/LargePages.h"

#include <cstdlib>

namespace zarn::base {

namespace {
constexpr std::string_view kSetting = "glibc.malloc.hugetlb";
}

std::optional<std::string> tunablesWithLargeHeapPages(std::optional<std::string_view> current) {
  std::string_view rest = current.value_or("");
  std::string out(rest);
  // Colon-separated "name=value" entries.
  while (!rest.empty()) {
    std::size_t end = rest.find(':');
    std::string_view entry = rest.substr(0, end);
    // Compares the whole name before "=", so a longer name that merely begins alike does not
    // count.
    if (entry.substr(0, entry.find('=')) == kSetting) return std::nullopt;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // "a=1" becomes "a=1:glibc.malloc.hugetlb=1"; empty text or a trailing colon gets no further
  // separator.
  if (!out.empty() && out.back() != ':') out += ':';
  out += kSetting;
  out += "=1";
  return out;
}

std::optional<std::string> tunablesWithLargeHeapPages() {
  const char* current = std::getenv(kTunablesVariable.data());
  return tunablesWithLargeHeapPages(current ? std::optional<std::string_view>(current)
                                            : std::nullopt);
}

}  // namespace zarn::base
