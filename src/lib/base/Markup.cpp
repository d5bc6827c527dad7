/*
 * Escapes text byte by byte in a single pass: the place decides what happens to quotes, carriage
 * returns, tabs and line feeds, while the other characters are treated alike everywhere. The
 * returning form goes through the appending one, so both give the same result.
 */
#include "lib/base/Markup.h"

namespace zarn::base {

void appendEscapedMarkup(std::string& out, std::string_view s, MarkupPlace place) {
  const bool attribute = place == MarkupPlace::Attribute;
  const bool page = place == MarkupPlace::PageName;
  for (char ch : s) {
    switch (ch) {
      // Replaced in every place, so a reference already in the input has its ampersand escaped
      // again.
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (attribute || page)
          out += "&quot;";
        else
          out += ch;
        break;
      case '\'':
        if (page)
          out += "&#39;";
        else
          out += ch;
        break;
      case '\r':
        if (page)
          out += ch;
        else
          out += "&#13;";
        break;
      case '\t':
        if (attribute)
          out += "&#9;";
        else
          out += ch;
        break;
      case '\n':
        if (attribute)
          out += "&#10;";
        else
          out += ch;
        break;
      default:
        out += ch;
    }
  }
}

std::string escapedMarkup(std::string_view s, MarkupPlace place) {
  std::string out;
  appendEscapedMarkup(out, s, place);
  return out;
}

}  // namespace zarn::base
