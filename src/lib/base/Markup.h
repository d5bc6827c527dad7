#pragma once
// Text written into XML or HTML markup with the characters that would change the markup
// replaced by references. Where the text goes decides which characters those are.
#include <string>
#include <string_view>

namespace zarn::base {

enum class MarkupPlace {
  // Element content: "&", "<", ">", and "\r" as "&#13;", which a reader would otherwise fold
  // into a line feed.
  Content,
  // An attribute value between double quotes: as content, and '"', tab and line feed too, which
  // a reader would otherwise turn into a quote's end or into blanks.
  Attribute,
  // A name that a generated page writes both as an attribute value and as content: "&", "<",
  // ">" and both quotes; blanks and line ends kept.
  PageName,
};

// Appends s to out, escaped for the place it goes.
void appendEscapedMarkup(std::string& out, std::string_view s, MarkupPlace place);

// s escaped for the place it goes.
std::string escapedMarkup(std::string_view s, MarkupPlace place);

}  // namespace zarn::base
