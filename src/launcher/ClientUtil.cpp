/*
 * Reads option files into lists of lines and picks out the properties that count as the user's.
 * The three readers share one line loop, which asks for the interpolation environment through a
 * callback, so a caller can put off building it until a line holds "$". The property half filters
 * by the first segment of the name and merges two sorted lists.
 */
#include "launcher/ClientUtil.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

#include "launcher/Util.h"
#include "lib/base/ConfigFiles.h"
#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Text.h"
#include "lib/base/Utf.h"

namespace zarn::client {

namespace {
using Env = std::map<std::string, std::string>;

std::optional<std::vector<std::string>> readLines(const std::string& path,
                                                  const std::function<const Env&()>& envFor) {
  // Not read when another user may have put it there (see lib/base/ConfigFiles.h).
  std::optional<std::string> content = base::readConfigFileIfPresent(path);
  if (!content) return std::nullopt;
  if (!base::isValidUtf8(*content))
    throw base::IoException(path + ": Input length = 1 (malformed UTF-8)");
  std::vector<std::string> out;
  for (const auto& line : constants::splitLines(*content)) {
    // The trimmed view only decides whether the line is skipped; what is stored keeps its leading
    // and trailing blanks.
    std::string_view trimmed = base::trimControl(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (line.find('$') == std::string::npos) {
      // Nothing to interpolate: the line as it is (what interpolation would give).
      out.push_back(line);
      continue;
    }
    out.push_back(constants::Util::interpolateEnvVars(line, envFor()));
  }
  return out;
}
}  // namespace

std::vector<std::string> ClientUtil::readOptsFileLines(const std::string& path, const Env& env) {
  return readLines(path, [&env]() -> const Env& { return env; })
      .value_or(std::vector<std::string>{});
}

std::vector<std::string> ClientUtil::readOptsFileLinesLazyEnv(const std::string& path,
                                                              const std::function<Env()>& envFor) {
  return readOptsFileLinesIfPresent(path, envFor).value_or(std::vector<std::string>{});
}

std::optional<std::vector<std::string>> ClientUtil::readOptsFileLinesIfPresent(
    const std::string& path, const std::function<Env()>& envFor) {
  // Kept outside the callback so that envFor runs at most once per file, and so that the reference
  // handed back stays valid while the lines are read.
  std::optional<Env> env;
  return readLines(path, [&]() -> const Env& {
    if (!env) env = envFor();
    return *env;
  });
}

bool ClientUtil::isUserSetName(std::string_view name) {
  static constexpr std::array<std::string_view, 9> excluded = {
      "user", "jdk", "file", "java", "os", "sun", "native", "line", "path"};
  // Without a dot, find gives npos and the whole name is taken. "java.home" is refused for its
  // segment "java", while "javax.net" passes because segments must match whole.
  std::string_view first = name.substr(0, name.find('.'));
  for (std::string_view ex : excluded)
    if (first == ex) return false;
  return true;
}

base::PropertyEntries ClientUtil::getUserSetProperties(base::PropertyEntries proxy) {
  // Lists, not maps: both come in name order already.
  base::PropertyEntries given = base::SystemProperties::explicitEntries(&isUserSetName);
  if (proxy.empty()) return given;
  if (given.empty()) {
    std::erase_if(proxy, [](const auto& entry) { return !isUserSetName(entry.first); });
    return proxy;
  }
  // A merge of two sorted lists, which relies on both being in name order with no name repeated.
  // Given a=1, c=3 and proxy b=2, c=9, the result is a=1, b=2, c=9.
  base::PropertyEntries out;
  out.reserve(given.size() + proxy.size());
  auto g = given.begin();
  for (auto& entry : proxy) {
    if (!isUserSetName(entry.first)) continue;
    for (; g != given.end() && g->first < entry.first; ++g) out.push_back(std::move(*g));
    // The set-up sets its properties after the user's are given: its value stands.
    if (g != given.end() && g->first == entry.first) ++g;
    out.push_back(std::move(entry));
  }
  // Given entries whose names sort after the last proxy name kept are still waiting here.
  std::move(g, given.end(), std::back_inserter(out));
  return out;
}

}  // namespace zarn::client
