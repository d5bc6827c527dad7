/*
 * Turns path text into an absolute, normalised string, so that equality and hashing can work on
 * the text alone; this is compiled only when the path library's header is absent.
 */
#include "launcher/CliPath.h"

#if !__has_include("lib/paths/Path.h")
#include <filesystem>

#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"

namespace dupra {

namespace {
std::string normalise(const std::filesystem::path& p) {
  // Purely lexical: "/a/./b/../c/" becomes "/a/c" without consulting the disk, so symbolic links
  // are not resolved.
  std::string s = p.lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

Path::Path(std::string_view text) {
  std::filesystem::path p{std::string(text)};
  if (!p.is_absolute()) throw zarn::base::RequirementFailed(std::string(text) + " is not an absolute path");
  wrapped_ = normalise(p);
}

Path::Path(std::string_view text, const Path& base) {
  std::filesystem::path p{std::string(text)};
  wrapped_ = normalise(p.is_absolute() ? p : std::filesystem::path(base.wrapped_) / p);
}

const Path& home() {
  static const Path h(zarn::base::SystemProperties::getOr("user.home", "/"));
  return h;
}

}  // namespace dupra
#endif
