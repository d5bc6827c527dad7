/*
 * Turns mirror definitions in properties text into Mirror records, and works out which files may
 * hold them. The path overload of parse reads a file, has Properties decode it, and hands the
 * table to the other overload, which makes one record per key ending in ".to". The functions that
 * choose configuration files only compute names and touch no file. Nothing is kept between calls.
 */
#include "resolver/config/Mirror.h"

#include <filesystem>
#include <functional>

#include "lib/base/TextForms.h"
#include "lib/paths/Files.h"

namespace quarry::paths {

namespace {

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Removes a single slash, so "repo/" and "repo" end up the same while "repo//" keeps one.
std::string dropOneSlash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string readAll(const std::string& path) {
  return dupra::read.bytes(dupra::Path(path, dupra::Path(std::filesystem::current_path())));
}

}  // namespace

std::size_t Mirror::hashCode() const {
  // Hashes the same three fields that operator== compares, so equal records hash alike; the order
  // of the prefixes counts in both.
  std::size_t h = 17;
  for (const auto& f : from) h = h * 31 + std::hash<std::string>()(f);
  h = h * 31 + std::hash<std::string>()(to);
  return h * 31 + std::hash<std::string>()(type);
}

std::string Mirror::toString() const {
  return "Mirror(from=" + zarn::base::showSeq("List", from) + ", to=" + to + ", type=" + type + ")";
}

std::vector<std::string> Mirror::defaultConfigFiles(const std::optional<std::string>& fromEnv,
                                                    const std::optional<std::string>& fromProps,
                                                    const std::vector<std::string>& dirs) {
  if (fromEnv && !fromEnv->empty()) return {*fromEnv};
  if (fromProps && !fromProps->empty()) return {*fromProps};
  std::vector<std::string> out;
  for (const auto& d : dirs) out.push_back(d + (endsWith(d, "/") ? "" : "/") + "mirror.properties");
  return out;
}

std::optional<std::string> Mirror::extraConfigFile(const std::optional<std::string>& fromEnv,
                                                   const std::optional<std::string>& fromProps) {
  if (fromEnv) return fromEnv;
  return fromProps;
}

std::vector<Mirror> Mirror::parse(const credentials::Properties& table) {
  std::vector<Mirror> out;
  for (const auto& [key, value] : table.entries()) {
    if (!endsWith(key, ".to")) continue;
    // The suffix is 3 characters long: "corp.to" gives "corp", which leads to "corp.from" and
    // "corp.type".
    std::string name = key.substr(0, key.size() - 3);
    auto fromText = table.get(name + ".from");
    if (!fromText) throw MirrorPropertiesException("Property " + name + ".from not found");
    Mirror m;
    std::size_t start = 0;
    while (true) {
      // For "a/;;b" the pieces are "a/", an empty one that is dropped, and "b", so from becomes
      // {"a", "b"}.
      std::size_t end = fromText->find(';', start);
      std::string piece =
          fromText->substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!piece.empty()) m.from.push_back(dropOneSlash(std::move(piece)));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    m.to = dropOneSlash(value);
    m.type = table.get(name + ".type").value_or("tree");
    if (m.type != "maven" && m.type != "tree")
      throw MirrorPropertiesException("Invalid value for property " + name + ".type");
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<Mirror> Mirror::parse(const std::string& path) {
  credentials::Properties table = credentials::Properties::parseLatin1(readAll(path));
  try {
    return parse(table);
  } catch (const MirrorPropertiesException&) {
    // The inner exception travels along as the cause, so the property it names is not lost.
    throw MirrorPropertiesException("Parsing " + path, std::current_exception());
  }
}

}  // namespace quarry::paths
