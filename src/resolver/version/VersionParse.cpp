/*
 * Turns version texts into versions, intervals and whole constraints. eagerVersionConstraint tries
 * the forms in a fixed order and takes the first that accepts the text; the interval forms all
 * send their bounds through version, which settles the allowed characters. Each parser reports a
 * text it does not accept as absent, which is what lets the next form be tried, and a text that
 * none accepts ends as a preferred version.
 */
#include "resolver/version/VersionParse.h"

#include "lib/base/Text.h"
#include "lib/base/Utf.h"
#include "lib/unicode/CharClass.h"

namespace quarry::version {

namespace {

bool isVersionChar(char16_t c) {
  return c == u'.' || c == u'-' || c == u'_' || c == u'+' || zarn::unicode::isLetterOrDigit(c);
}

// Characters that the pattern wildcard "." does not match.
bool isLineTerminator(char16_t c) {
  return c == u'\n' || c == u'\r' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029';
}

bool isOpening(char c) { return c == '[' || c == '('; }
bool isClosing(char c) { return c == ']' || c == ')'; }

}  // namespace

// The characters are checked on the UTF-16 form, but the version is built from the trimmed
// original bytes. A text with nothing left after trimming is absent, not an empty version.
std::optional<Version> VersionParse::version(std::string_view text) {
  std::string_view t = zarn::base::trimControl(text);
  if (t.empty()) return std::nullopt;
  // ASCII, the common case, is its own UTF-16 form.
  if (zarn::base::isAscii(t)) {
    for (char c : t) {
      if (!isVersionChar(static_cast<char16_t>(c))) return std::nullopt;
    }
    return Version(std::string(t));
  }
  for (char16_t c : zarn::base::toUtf16(t)) {
    if (!isVersionChar(c)) return std::nullopt;
  }
  return Version(std::string(t));
}

// The brackets must be the very first and last characters, as the text itself is not trimmed. The
// order of the bounds is not checked: [2.0,1.0] parses, and isValid is what rejects it.
std::optional<VersionInterval> VersionParse::versionInterval(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool fromIncluded;
  if (text.front() == '[') {
    fromIncluded = true;
  } else if (text.front() == '(') {
    fromIncluded = false;
  } else {
    return std::nullopt;
  }
  bool toIncluded;
  if (text.back() == ']') {
    toIncluded = true;
  } else if (text.back() == ')') {
    toIncluded = false;
  } else {
    return std::nullopt;
  }
  if (text.size() < 2) return std::nullopt;
  std::string_view inner = text.substr(1, text.size() - 2);
  // The split is at the first comma. In [1,2,3] the upper part is "2,3", which version refuses
  // because a comma is not a version character; a union of intervals fails here in the same way.
  std::size_t comma = inner.find(',');
  if (comma != std::string_view::npos) {
    std::string_view lower = inner.substr(0, comma), upper = inner.substr(comma + 1);
    std::optional<Version> from, to;
    if (!lower.empty()) {
      from = version(lower);
      if (!from) return std::nullopt;
    }
    if (!upper.empty()) {
      to = version(upper);
      if (!to) return std::nullopt;
    }
    // Dropping the lower bound also makes its end excluded, because isValid rejects an included
    // end without a bound.
    bool lowerEmptyVersion = from && from->isEmpty();
    if (lowerEmptyVersion) from.reset();
    if (to && to->isEmpty()) to.reset();
    return VersionInterval(std::move(from), std::move(to), lowerEmptyVersion ? false : fromIncluded,
                           toIncluded);
  }
  if (inner.empty()) return std::nullopt;
  // Without a comma the text names one exact version, so both brackets must be square: [1.0] gives
  // 1.0 to 1.0 with both ends included, while (1.0] is absent.
  if (!(fromIncluded && toIncluded)) return std::nullopt;
  auto v = version(inner);
  if (!v || v->isEmpty()) return std::nullopt;
  return VersionInterval(v, v, true, true);
}

// Earlier pieces count only towards the bracket balance and are not parsed. For
// "[1.0,2.0),[3.0,4.0)" the comma at index 9 sets start to 10, and "[3.0,4.0)" is parsed.
std::optional<VersionInterval> VersionParse::multiVersionInterval(std::string_view text) {
  std::size_t opening = 0, closing = 0;
  for (char c : text) {
    if (isOpening(c)) ++opening;
    if (isClosing(c)) ++closing;
  }
  if (opening != closing || opening == 0) return std::nullopt;
  // The last piece follows the last "," that has a closing bracket before it and an opening one
  // after it.
  std::size_t start = 0;
  // The loop leaves out the first and last characters so that i - 1 and i + 1 stay inside the
  // text.
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == ',' && isClosing(text[i - 1]) && isOpening(text[i + 1])) start = i + 1;
  }
  return versionInterval(text.substr(start));
}

std::optional<VersionInterval> VersionParse::ivyLatestSubRevisionInterval(std::string_view text) {
  // The whole text must read prefix, an optional "." or "-", then "+"; the prefix is not empty,
  // does not end with "." or "-", and only its last character may be a line terminator.
  // A "+" byte is always read as itself and never as part of another character, so the
  // UTF-16 form ends with "+" exactly when the text does: most texts stop here, unconverted.
  if (text.empty() || text.back() != '+') return std::nullopt;
  std::u16string s = zarn::base::toUtf16(text);
  if (s.empty() || s.back() != u'+') return std::nullopt;
  s.pop_back();
  std::u16string delimiter;
  if (!s.empty() && (s.back() == u'.' || s.back() == u'-')) {
    delimiter.assign(1, s.back());
    s.pop_back();
  }
  if (s.empty() || s.back() == u'.' || s.back() == u'-') return std::nullopt;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (isLineTerminator(s[i])) return std::nullopt;
  }
  std::string prefix = zarn::base::toUtf8(s);
  auto lower = version(prefix);
  if (!lower) return std::nullopt;
  // Without a delimiter "." is used, so "1.2+" and "1.2.+" both reach from 1.2 to 1.2.max, while
  // "1.2-+" ends at 1.2-max.
  auto upper = version(
      prefix + (delimiter.empty() ? std::string(".") : zarn::base::toUtf8(delimiter)) + "max");
  if (!upper) return std::nullopt;
  const auto& li = lower->items();
  const auto& ui = upper->items();
  // Appending "max" must not change how the prefix splits: the items of lower without its last
  // must equal those of upper without its last two. If lower has two items, upper needs three and
  // the first of each must match. The size tests come first because the unsigned subtractions
  // would wrap.
  if (li.empty() || ui.size() < 2 || li.size() - 1 != ui.size() - 2) return std::nullopt;
  for (std::size_t i = 0; i + 1 < li.size(); ++i) {
    if (!(li[i] == ui[i])) return std::nullopt;
  }
  return VersionInterval(lower, upper, true, true);
}

std::shared_ptr<const VersionConstraint::Eager> VersionParse::eagerVersionConstraint(
    std::string_view text) {
  // The order matters: the last form accepts anything, so the special forms must be tried before
  // it. The original text is passed on unchanged, since constraints are compared and hashed by it.
  if (text.empty()) return VersionConstraint::empty();
  if (auto l = Latest::apply(text)) {
    return VersionConstraint::eager(std::string(text), VersionInterval::unbounded(), std::nullopt,
                                    l);
  }
  if (auto r = ivyLatestSubRevisionInterval(text)) {
    return VersionConstraint::eager(std::string(text), std::move(*r), std::nullopt, std::nullopt);
  }
  auto i = versionInterval(text);
  if (!i) i = multiVersionInterval(text);
  if (i)
    return VersionConstraint::eager(std::string(text), std::move(*i), std::nullopt, std::nullopt);
  // The version is built directly, without the character check in version, so even "[1.0" becomes
  // a preferred version.
  return VersionConstraint::eager(std::string(text), VersionInterval::unbounded(),
                                  Version(std::string(text)), std::nullopt);
}

}  // namespace quarry::version
