#pragma once
// Options dot-files and the system properties that count as set by the user.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/SystemProperties.h"

namespace zarn::client {

struct ClientUtil {
  // One entry per line that is neither blank nor a comment, each interpolated; a missing
  // file gives no entries.
  static std::vector<std::string> readOptsFileLines(const std::string& path,
                                                    const std::map<std::string, std::string>& env);
  // The same, with the interpolation environment built only if a line refers to a variable.
  static std::vector<std::string> readOptsFileLinesLazyEnv(
      const std::string& path, const std::function<std::map<std::string, std::string>()>& envFor);
  // The same, absent (rather than empty) when there is no such file.
  static std::optional<std::vector<std::string>> readOptsFileLinesIfPresent(
      const std::string& path, const std::function<std::map<std::string, std::string>()>& envFor);
  // The properties that count as set by the user, in name order: those set in this process
  // (the -D arguments) and the run's proxy properties (in name order, one per name) over those
  // of the same names, each whose first dotted segment is not one the runtime owns.
  static base::PropertyEntries getUserSetProperties(base::PropertyEntries proxy = {});
  static bool isUserSetName(std::string_view name);
};

}  // namespace zarn::client
