// The HTML Latin-1 named entities of descriptor files, rewritten as character references before
// the XML parser sees them.
#include <cstring>
#include <unordered_map>

#include "resolver/maven/XmlParse.h"
#include "resolver/maven/detail/Expat.h"

namespace quarry::core::compatibility {

namespace {

// Code points 160 to 255 without 178, 179, 185, 188, 189 and 190 (names with digits).
constexpr const char* kNames[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "acute",  "micro",  "para",   "middot", "cedil",  "ordm",   "raquo",  "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute",
    "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve",
    "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",
    "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute",
    "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",
    "divide", "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Filled by counting up from 160, so the order of kNames is part of the data: a name moved or
// dropped shifts the code of those after it. entries owns the strings and byReference only views
// them, so a copied Table would have a map still pointing into its source.
struct Table {
  std::vector<std::pair<std::string, std::string>> entries;
  std::unordered_map<std::string_view, std::string_view> byReference;

  Table() {
    int code = 160;
    for (const char* name : kNames) {
      // After "plusmn" takes 177, code stands at 178 and moves on to 180, which "acute" gets;
      // after "raquo" at 187 it moves to 191 for "iquest".
      while (code == 178 || code == 179 || code == 185 || code == 188 || code == 189 || code == 190)
        ++code;
      entries.emplace_back(std::string("&") + name + ";", "&#" + std::to_string(code) + ";");
      ++code;
    }
    // Views into entries, which never changes once built.
    for (const auto& [ref, replacement] : entries) byReference.emplace(ref, replacement);
  }
};

const Table& entityTable() {
  // Built at the first call; C++ runs the initialisation of a local static once, even when several
  // threads arrive together.
  static const Table t;
  return t;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string_view Entities::mapFast(std::string_view reference) {
  const auto& m = entityTable().byReference;
  auto it = m.find(reference);
  // A miss returns the argument's own view, so prepare can tell it from a hit by comparing data
  // pointers.
  return it == m.end() ? reference : it->second;
}

const std::vector<std::pair<std::string, std::string>>& Entities::table() {
  return entityTable().entries;
}

std::optional<std::pair<std::size_t, std::size_t>> entityIdx(std::string_view text,
                                                             std::size_t from) {
  const std::size_t n = text.size();
  while (from < n) {
    const void* amp = std::memchr(text.data() + from, '&', n - from);
    if (!amp) return std::nullopt;
    std::size_t i = static_cast<const char*>(amp) - text.data();
    // No room left for "&", one letter and ";".
    if (n < 3 || i > n - 3) return std::nullopt;
    std::size_t j = i + 1;
    while (j < n && isAsciiLetter(text[j])) ++j;
    // "&;", "&#160;" and "&frac12;" all fail here.
    if (j > i + 1 && j < n && text[j] == ';') return std::make_pair(i, j + 1);
    // Resumes just after this "&", since the next reference may begin where the letters stopped:
    // in "&a&yen;" the first "&" fails and the search from 1 finds (2, 7).
    from = i + 1;
  }
  return std::nullopt;
}

namespace detail {

// The result views text or storage, so both must outlive it and storage must stay unchanged.
std::string_view prepare(std::string_view text, std::string& storage) {
  std::size_t from = text.substr(0, 3) == kByteOrderMark ? 3 : 0;
  std::size_t copied = from;  // text before this index is already in storage (or dropped)
  bool building = false;
  while (auto ref = entityIdx(text, from)) {
    std::string_view reference = text.substr(ref->first, ref->second - ref->first);
    std::string_view replacement = Entities::mapFast(reference);
    // A reference outside the table stays as it is: nothing to copy for it.
    if (replacement.data() != reference.data()) {
      if (!building) {
        storage.clear();
        // Each replacement is six bytes and the shortest reference, such as "&yen;", is five, so a
        // rewrite adds at most one byte.
        storage.reserve(text.size() + 16);
        building = true;
      }
      storage.append(text.data() + copied, ref->first - copied);
      storage.append(replacement);
      copied = ref->second;
    }
    // Moves past every reference, while copied moves only past rewritten ones. In "a&amp;b&yen;c"
    // the second reference first appends "a&amp;b", then "&#165;", and "c" follows after the loop.
    from = ref->second;
  }
  if (!building) return text.substr(copied);
  storage.append(text.data() + copied, text.size() - copied);
  return storage;
}

}  // namespace detail

std::string substituteEntities(std::string_view text) {
  std::string storage;
  std::string_view prepared = detail::prepare(text, storage);
  if (prepared.data() == storage.data() && !storage.empty()) return storage;
  return std::string(prepared);
}

}  // namespace quarry::core::compatibility
