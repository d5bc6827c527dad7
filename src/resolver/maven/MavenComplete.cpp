#include "resolver/maven/MavenComplete.h"

#include "lib/base/Utf.h"

namespace quarry::maven {

std::vector<std::string> MavenComplete::split0(std::string_view text, char16_t separator,
                                               std::string_view prefix) {
  // The separator as the UTF-8 bytes it stands for; a lone surrogate occurs in no UTF-8 text.
  std::string sep;
  if (separator < 0xD800 || separator > 0xDFFF) zarn::base::appendUtf8(sep, separator);
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = sep.empty() ? std::string_view::npos : text.find(sep, pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(pos, end - pos);
    if (!piece.empty() && piece.substr(0, prefix.size()) == prefix && piece.back() == '/')
      out.emplace_back(piece.substr(0, piece.size() - 1));
    pos = end + sep.size();
    if (end == text.size()) break;
  }
  return out;
}

}  // namespace quarry::maven
