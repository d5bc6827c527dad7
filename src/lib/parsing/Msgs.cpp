/*
 * Combines expectation messages without formatting them and turns them into text on request. Lists
 * hold shared pointers to Lazy cells, so sums and copies reuse the same cell and its text is
 * computed once, at the first render. Rendering forces the cells through parenthize; literalize
 * stands apart and quotes input text for display.
 */
#include "lib/parsing/Msgs.h"

#include <algorithm>
#include <cstdio>

#include "lib/base/Utf.h"

namespace wendlar::internal {

const Msgs& Msgs::empty() {
  static const Msgs e;
  return e;
}

Msgs Msgs::fromFunction(std::function<std::string()> f) {
  Msgs m;
  m.value.push_back(std::make_shared<const Lazy>(std::move(f)));
  return m;
}

Msgs Msgs::operator+(const Msgs& b) const {
  if (b.value.empty()) return *this;
  if (value.empty()) return b;
  Msgs out;
  out.value.reserve(value.size() + b.value.size());
  out.value.insert(out.value.end(), value.begin(), value.end());
  out.value.insert(out.value.end(), b.value.begin(), b.value.end());
  return out;
}

std::string Msgs::render() const { return Util::parenthize(value); }

namespace Util {

std::string parenthize(const std::vector<std::shared_ptr<const Lazy>>& list) {
  std::vector<std::string> texts;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const std::string& t = (*it)->force();
    // The linear search keeps first-seen order: entries a, b, a are read backwards as a, b, a and
    // give "(a | b)".
    if (std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(t);
  }
  // An empty list does not take this exit and renders as "()".
  if (texts.size() == 1) return texts[0];
  std::string out = "(";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += " | ";
    out += texts[i];
  }
  return out + ")";
}

Msgs joinBinOp(const Msgs& lhs, const Msgs& rhs) {
  if (lhs.value.empty()) return rhs;
  if (rhs.value.empty()) return lhs;
  // Both lists are captured by value, because the run's own messages may be replaced before this
  // text is rendered.
  return Msgs::fromFunction([lhs, rhs] { return lhs.render() + " ~ " + rhs.render(); });
}

std::string literalize(std::u16string_view text, bool unicode) {
  std::u16string out;
  out.reserve(text.size() + 2);
  out += u'"';
  auto hex = [&out](char16_t c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
    for (const char* p = buf; *p; ++p) out += static_cast<char16_t>(*p);
  };
  for (char16_t c : text) {
    switch (c) {
      case u'"':
        out += u"\\\"";
        break;
      case u'\\':
        out += u"\\\\";
        break;
      case u'\b':
        out += u"\\b";
        break;
      case u'\f':
        out += u"\\f";
        break;
      case u'\n':
        out += u"\\n";
        break;
      case u'\r':
        out += u"\\r";
        break;
      case u'\t':
        out += u"\\t";
        break;
      default:
        if (c < 0x20 || (unicode && c >= 0x7F))
          hex(c);
        else
          out += c;
    }
  }
  out += u'"';
  return zarn::base::toUtf8(out);
}

}  // namespace Util
}  // namespace wendlar::internal
