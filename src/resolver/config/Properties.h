#pragma once
// The properties text format: "#" and "!" comments, key and value split at the first unescaped
// "=", ":" or blank, backslash line continuations, the "\t \n \r \f \uXXXX" escapes. Keys keep
// the order of their first appearance (a later duplicate replaces the value in place), so that
// readers that walk the entries do so in file order rather than in a hash order.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarry::credentials {

class Properties {
 public:
  // Parses UTF-8 text. Malformed "\u" escapes are an invalid-argument failure
  // ("Malformed \uxxxx encoding."), as with the platform's reader.
  static Properties parse(std::string_view text);
  // The same over bytes taken as ISO 8859-1 (every byte one character).
  static Properties parseLatin1(std::string_view bytes);

  std::optional<std::string> get(const std::string& key) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace quarry::credentials
