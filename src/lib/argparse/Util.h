#pragma once
// Small operations the rest of the argument library shares: the field-name mapper, quoting of
// texts for messages, and per-key gathering of tokens.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pilvane {

// A field name to an option name; nothing means "no name of this kind".
using NameMapper = std::function<std::optional<std::string>(const std::string&)>;

// An insertion-ordered immutable-by-use map of key to a sequence of values. Lookups are linear;
// the maps built here hold one entry per argument of a parser.
template <class K, class V>
struct SeqMap {
  std::vector<std::pair<K, std::vector<V>>> entries;

  const std::vector<V>* find(const K& key) const {
    for (const auto& [k, v] : entries)
      if (k == key) return &v;
    return nullptr;
  }
  bool contains(const K& key) const { return find(key) != nullptr; }
  bool empty() const { return entries.empty(); }
  std::size_t size() const { return entries.size(); }
  bool operator==(const SeqMap& o) const {
    if (entries.size() != o.entries.size()) return false;
    for (const auto& [k, v] : entries) {
      const auto* ov = o.find(k);
      if (!ov || *ov != v) return false;
    }
    return true;
  }
};

namespace Util {

// Camel case to lower-case words joined by sep: "noDaemon" -> "no-daemon". Always present.
std::optional<std::string> baseNameMapper(const std::string& name, char16_t sep);

// The mapper the parsers use by default: baseNameMapper with '-'.
NameMapper defaultNameMapper();

// A mapper that maps nothing.
NameMapper nullNameMapper();

// The text between double quotes with backslash escapes; unicode asks for \u escapes of every
// UTF-16 code unit from 127 up.
std::string literalize(std::string_view text, bool unicode = false);

// A new map with value appended to the sequence under key (or a new one-element entry).
template <class K, class V>
SeqMap<K, V> appendMap(const SeqMap<K, V>& map, const K& key, V value) {
  SeqMap<K, V> out = map;
  for (auto& [k, v] : out.entries) {
    if (k == key) {
      v.push_back(std::move(value));
      return out;
    }
  }
  out.entries.emplace_back(key, std::vector<V>{std::move(value)});
  return out;
}

}  // namespace Util
}  // namespace pilvane
