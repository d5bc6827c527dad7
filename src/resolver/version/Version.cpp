/*
 * Turns version text into typed items and orders versions by comparing the item lists. A reader
 * walks the text once, over bytes when it is ASCII and over UTF-16 otherwise, and hands each item
 * with the separator before it to callbacks. A version keeps its text in shared data, where the
 * items, their count without build metadata and the length of the leading numeric run are filled
 * in together on first use. Comparison therefore asks both sides for their items before it reads
 * those fields, while equality and hashing need only the text.
 */
#include "resolver/version/Version.h"

#include <algorithm>

#include "lib/base/Utf.h"
#include "lib/unicode/CaseMapping.h"
#include "lib/unicode/CharClass.h"

namespace quarry::version {

using zarn::unicode::digitValue;
using zarn::unicode::englishLower;
using zarn::unicode::isDigit;
using zarn::unicode::isLetter;

namespace {

// Expects lower-case text: "RC" would not match "rc". An unknown word gets -5, between dev and
// alpha, so 1.0-foo sorts before 1.0 and also before 1.0-alpha.
int tagLevel(const std::string& t) {
  if (t == "dev") return -6;
  if (t == "a" || t == "alpha") return -4;
  if (t == "b" || t == "beta") return -3;
  if (t == "rc" || t == "cr") return -2;
  if (t == "snapshot") return -1;
  if (t.empty() || t == "ga" || t == "final") return 0;
  if (t == "sp" || t == "bin") return 1;
  return Version::Item::otherLevel;
}

int sign(long long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Decimal text of a numeric item, without leading zeros.
std::string digitsOf(const Version::Item& i) {
  return i.isNumber() ? std::to_string(i.value()) : i.text();
}

int compareNumeric(const Version::Item& a, const Version::Item& b) {
  // Widened to 64 bits because the difference of two int32 values may not fit in 32.
  if (a.isNumber() && b.isNumber()) return sign(static_cast<long long>(a.value()) - b.value());
  std::string x = digitsOf(a), y = digitsOf(b);
  // Without leading zeros a longer text is a larger number, and at equal length text order is
  // numeric order: 9999999999 has ten digits and sorts before 10000000000 with eleven.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return sign(x.compare(y));
}

}  // namespace

// ---- Item ----

Version::Item::Item(Kind k, std::int32_t n, std::string t)
    : kind_(k), number_(n), text_(std::move(t)) {
  if (kind_ == Kind::Tag) level_ = tagLevel(text_);
}

Version::Item Version::Item::number(std::int32_t value) { return Item(Kind::Number, value, {}); }

Version::Item Version::Item::bigNumber(std::string_view digits) {
  // The last digit is kept even if it is zero, so "000" becomes "0", the one spelling of zero that
  // compareToEmpty looks for.
  std::size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  std::string d(digits.substr(i));
  if (d.empty()) d = "0";
  return Item(Kind::BigNumber, 0, std::move(d));
}

Version::Item Version::Item::tag(std::string value) { return Item(Kind::Tag, 0, std::move(value)); }
Version::Item Version::Item::buildMetadata(std::string value) {
  return Item(Kind::BuildMetadata, 0, std::move(value));
}

const Version::Item& Version::Item::min() {
  static const Item m(Kind::Min, 0, {});
  return m;
}
const Version::Item& Version::Item::max() {
  static const Item m(Kind::Max, 0, {});
  return m;
}

// Breaks ties between items of different kinds, and only after compareToEmpty has put them on the
// same side of a missing item.
int Version::Item::order() const noexcept {
  switch (kind_) {
    case Kind::Number:
    case Kind::BigNumber:
      return 0;
    case Kind::Tag:
      return -1;
    case Kind::BuildMetadata:
      return 1;
    case Kind::Min:
      return -8;
    case Kind::Max:
      return 8;
  }
  return 0;
}

// The sign of this item against no item at all. Zero means that it changes nothing at the end of a
// version, as with 0, "ga" or build metadata.
int Version::Item::compareToEmpty() const noexcept {
  switch (kind_) {
    case Kind::Number:
      return number_ == 0 ? 0 : 1;
    case Kind::BigNumber:
      return text_ == "0" ? 0 : 1;
    case Kind::Tag:
      return level_ < 0 ? -1 : (level_ > 0 ? 1 : 0);
    case Kind::BuildMetadata:
      return 0;
    case Kind::Min:
      return -1;
    case Kind::Max:
      return 1;
  }
  return 1;
}

// Tags of one known level are equal however they are spelled, such as "a" and "alpha" or "rc" and
// "cr"; only unknown words go on to compare their text.
int Version::Item::compareTag(const Item& other) const {
  if (level_ != other.level_) return level_ < other.level_ ? -1 : 1;
  if (level_ != otherLevel) return 0;
  if (text_ == other.text_) return 0;
  return sign(zarn::unicode::compareIgnoreCase(zarn::base::toUtf16(text_),
                                               zarn::base::toUtf16(other.text_)));
}

int Version::Item::compare(const Item& other) const {
  if (isNumeric() && other.isNumeric()) return compareNumeric(*this, other);
  if (isTag() && other.isTag()) return compareTag(other);
  // Items of different kinds meet here. Number 1 and tag "sp" both rank above a missing item, so
  // order() decides, 0 against -1, and "sp" comes first.
  int a = compareToEmpty(), b = other.compareToEmpty();
  if (a != b) return a < b ? -1 : 1;
  int oa = order(), ob = other.order();
  return oa == ob ? 0 : (oa < ob ? -1 : 1);
}

// Covers the fields that operator== compares. The level is left out because kind and text already
// fix it.
std::size_t Version::Item::hash() const noexcept {
  std::size_t h = std::hash<std::string>{}(text_);
  h ^= (static_cast<std::size_t>(number_) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  return h * 31 + static_cast<std::size_t>(kind_);
}

std::string Version::Item::toString() const {
  switch (kind_) {
    case Kind::Number:
      return "Number(" + std::to_string(number_) + ")";
    case Kind::BigNumber:
      return "BigNumber(" + text_ + ")";
    case Kind::Tag:
      return "Tag(" + text_ + ")";
    case Kind::BuildMetadata:
      return "BuildMetadata(" + text_ + ")";
    case Kind::Min:
      return "Min";
    case Kind::Max:
      return "Max";
  }
  return {};
}

// ---- Tokenizer ----

std::string_view Version::Tokenizer::toString(Separator s) noexcept {
  switch (s) {
    case Separator::Dot:
      return "Dot";
    case Separator::Hyphen:
      return "Hyphen";
    case Separator::Underscore:
      return "Underscore";
    case Separator::Plus:
      return "Plus";
    case Separator::None:
      return "None";
  }
  return "None";
}

namespace {

bool isSeparatorChar(char16_t c) { return c == u'.' || c == u'-' || c == u'_' || c == u'+'; }

// The text of a run, lower-cased, as UTF-8. An ASCII text is read byte by byte: its UTF-16
// form holds the same characters at the same places, so both readings give the same items.
std::string lowered(std::u16string_view run) { return zarn::base::toUtf8(englishLower(run)); }
std::string lowered(std::string_view run) { return zarn::base::asciiLower(run); }
std::string asText(std::u16string_view run) { return zarn::base::toUtf8(run); }
std::string asText(std::string_view run) { return std::string(run); }

template <class Char>
struct Reader {
  std::basic_string_view<Char> s;
  std::size_t pos = 0;

  // Reads one item; `prev` is the separator before it (absent for the first item).
  Version::Item item(std::optional<Version::Tokenizer::Separator> prev) {
    using Sep = Version::Tokenizer::Separator;
    // Empty text, or text that ends in a separator, still yields an item: "" gives 0 and "1."
    // gives 1, 0.
    if (pos >= s.size()) return Version::Item::number(0);
    char16_t c = s[pos];
    if (isDigit(c)) {
      std::size_t start = pos;
      std::string digits;
      std::int32_t value = 0;
      while (pos < s.size() && isDigit(s[pos])) {
        const int d = digitValue(s[pos]);
        digits += static_cast<char>('0' + d);
        // Fewer than ten digits always fit.
        if (pos - start < 9) value = value * 10 + d;
        ++pos;
      }
      // The length counts leading zeros, so 0000000001 becomes a big number with the text "1". It
      // still compares as equal to the plain number 1, because compareNumeric falls back to
      // digits.
      if (pos - start < 10) return Version::Item::number(value);
      return Version::Item::bigNumber(digits);
    }
    if (isLetter(c)) {
      std::size_t start = pos;
      while (pos < s.size() && isLetter(s[pos])) ++pos;
      std::string t = lowered(s.substr(start, pos - start));
      if (t == "min") return Version::Item::min();
      if (t == "max") return Version::Item::max();
      // Only a dot makes "x" a wildcard: 1.x ends in Max, while 1-x ends in the tag "x".
      if (t == "x" && prev == Sep::Dot) return Version::Item::max();
      return Version::Item::tag(std::move(t));
    }
    if (isSeparatorChar(c)) {
      // The plus is not consumed here, so the caller's loop reads it next as a separator. "1.+"
      // gives 1, Max and empty build metadata, which ordering ignores.
      if (prev == Sep::Dot && c == u'+') return Version::Item::max();
      // A separator where an item should stand counts as zero and is left for the next step:
      // "1..2" gives 1, 0, 2.
      return Version::Item::number(0);
    }
    std::size_t start = pos;
    while (pos < s.size() && !isLetter(s[pos]) && !isDigit(s[pos]) && !isSeparatorChar(s[pos]))
      ++pos;
    std::string t = lowered(s.substr(start, pos - start));
    if (t == "*" && prev == Sep::Dot) return Version::Item::max();
    return Version::Item::tag(std::move(t));
  }

  Version::Tokenizer::Separator separator() {
    using Sep = Version::Tokenizer::Separator;
    switch (s[pos]) {
      case u'.':
        ++pos;
        return Sep::Dot;
      case u'-':
        ++pos;
        return Sep::Hyphen;
      case u'_':
        ++pos;
        return Sep::Underscore;
      case u'+':
        ++pos;
        return Sep::Plus;
      default:
        // Nothing is consumed when the kind of character merely changes, as between 1 and rc in
        // "1rc". The next item then takes at least one character, so the loop in tokenizeView
        // still advances.
        return Sep::None;
    }
  }
};

template <class Char, class First, class Emit>
void tokenizeView(std::basic_string_view<Char> s, First&& first, Emit&& emit) {
  using Sep = Version::Tokenizer::Separator;
  Reader<Char> r{s};
  first(r.item(std::nullopt));
  while (r.pos < s.size()) {
    Sep sep = r.separator();
    // Everything after the plus is one item in its original letter case, further separators
    // included: "1.0+A.b" gives 1, 0 and build metadata "A.b".
    if (sep == Sep::Plus) {
      emit(sep, Version::Item::buildMetadata(asText(s.substr(r.pos))));
      break;
    }
    emit(sep, r.item(sep));
  }
}

// first(item) takes the first item, emit(separator, item) each further one.
template <class First, class Emit>
void tokenize(std::string_view text, First&& first, Emit&& emit) {
  if (zarn::base::isAscii(text)) return tokenizeView(text, first, emit);
  std::u16string s = zarn::base::toUtf16(text);
  tokenizeView(std::u16string_view(s), first, emit);
}

}  // namespace

Version::Tokenizer::Result Version::Tokenizer::apply(std::string_view text) {
  std::optional<Item> first;
  std::vector<std::pair<Separator, Item>> rest;
  tokenize(
      text, [&](Item i) { first.emplace(std::move(i)); },
      [&](Separator s, Item i) { rest.emplace_back(s, std::move(i)); });
  // tokenizeView hands over a first item even for empty text, so first is set here.
  return Result{std::move(*first), std::move(rest)};
}

// ---- Version ----

Version::Version() {
  static const std::shared_ptr<const Data> empty = std::make_shared<const Data>(std::string());
  data_ = empty;
}

Version::Version(std::string repr) : data_(std::make_shared<const Data>(std::move(repr))) {}

namespace {

// About how many items an ASCII text gives: one, and one more for each separator and each
// change between digits, letters and other characters; sized so, the list is allocated once.
std::size_t itemsHint(std::string_view text) {
  // For "1.0rc1" the count goes up at the dot, at "r" and at the last 1, which gives 4 for the
  // items 1, 0, rc, 1.
  auto kind = [](char c) { return isDigit(c) ? 0 : isLetter(c) ? 1 : isSeparatorChar(c) ? 2 : 3; };
  std::size_t n = 1;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const int k = kind(text[i]);
    if (k == 2 && text[i] == '+') return n + 1;
    if (k == 2 || (k != kind(text[i - 1]) && kind(text[i - 1]) != 2)) ++n;
  }
  return n;
}

}  // namespace

std::vector<Version::Item> Version::items(std::string_view text) {
  std::vector<Item> out;
  if (zarn::base::isAscii(text)) out.reserve(itemsHint(text));
  auto add = [&](Item i) { out.push_back(std::move(i)); };
  // Separators are dropped here, which is why 1.0 and 1-0 compare as equal.
  tokenize(text, add, [&](Tokenizer::Separator, Item i) { add(std::move(i)); });
  return out;
}

namespace {
std::size_t leadingRun(const Version::Item* v, std::size_t n);
}

const std::vector<Version::Item>& Version::items() const {
  // The data is shared between copies of a version and possibly between threads, so its mutable
  // fields are written only inside this call. Code that reads coreSize or run must call items()
  // first.
  data_->itemsOnce.call([this] {
    data_->items = items(data_->repr);
    // The tokenizer emits build metadata only as the last item.
    std::size_t n = data_->items.size();
    if (n > 0 && data_->items.back().isBuildMetadata()) --n;
    data_->coreSize = n;
    data_->run = leadingRun(data_->items.data(), n);
  });
  return data_->items;
}

// Holds for more than the empty text: "0.0", "final" and "0+abc" are also made only of items that
// count as absent.
bool Version::isEmpty() const {
  const auto& it = items();
  return std::all_of(it.begin(), it.end(), [](const Item& i) { return i.isEmpty(); });
}

namespace {

std::size_t leadingRun(const Version::Item* v, std::size_t n) {
  std::size_t r = 0;
  while (r < n && v[r].isNumericOrMinMax()) ++r;
  return r;
}

// Two item lists without build metadata, each with the length of its leading numeric run.
int compareViews(const Version::Item* a, std::size_t sizeA, std::size_t runA,
                 const Version::Item* b, std::size_t sizeB, std::size_t runB) {
  using Item = Version::Item;
  // The shorter leading run is padded with zeros right after it, virtually.
  std::size_t padA = runA < runB ? runB - runA : 0;
  std::size_t padB = runB < runA ? runA - runB : 0;
  static const Item zero = Item::number(0);
  // Index i runs over the leading run, then the padding zeros, then the remaining items shifted by
  // the padding. For 1-rc against 1.0.0-rc the left side reads as 1, 0, 0, rc, so the two are
  // equal; unpadded, rc would meet a 0 and sort lower.
  auto at = [](const Item* v, std::size_t run, std::size_t pad, std::size_t i) -> const Item& {
    if (i < run) return v[i];
    if (i < run + pad) return zero;
    return v[i - pad];
  };
  std::size_t lenA = sizeA + padA, lenB = sizeB + padB;
  std::size_t n = std::min(lenA, lenB);
  for (std::size_t i = 0; i < n; ++i) {
    const Item& x = at(a, runA, padA, i);
    const Item& y = at(b, runB, padB, i);
    int c = (x.isNumber() && y.isNumber())
                ? (x.value() < y.value() ? -1 : (x.value() > y.value() ? 1 : 0))
                : x.compare(y);
    if (c != 0) return c;
  }
  if (lenA == lenB) return 0;
  if (lenA < lenB) {
    // The first leftover item that is not empty decides, negated because it belongs to the right
    // side. In 1.0 against 1.0-rc, rc gives -1, so the result is 1 and the release is the higher.
    for (std::size_t i = n; i < lenB; ++i) {
      const Item& it = at(b, runB, padB, i);
      if (!it.isEmpty()) return -it.compareToEmpty();
    }
    return 0;
  }
  for (std::size_t i = n; i < lenA; ++i) {
    const Item& it = at(a, runA, padA, i);
    if (!it.isEmpty()) return it.compareToEmpty();
  }
  return 0;
}

}  // namespace

int Version::compare(const Version& other) const {
  // Copies of one version share their data, so they compare as equal without being tokenized.
  if (data_ == other.data_) return 0;
  (void)items();
  (void)other.items();
  const Data& a = *data_;
  const Data& b = *other.data_;
  return compareViews(a.items.data(), a.coreSize, a.run, b.items.data(), b.coreSize, b.run);
}

int Version::listCompare(const std::vector<Item>& first, const std::vector<Item>& second) {
  // Build metadata never takes part in the order.
  auto strip = [](const std::vector<Item>& v, std::vector<Item>& copy) -> const std::vector<Item>& {
    // A list from a caller may hold build metadata at any place, so each item is checked. The list
    // is copied only when there is something to remove, into a vector that outlives the
    // comparison.
    if (std::none_of(v.begin(), v.end(), [](const Item& i) { return i.isBuildMetadata(); }))
      return v;
    std::copy_if(v.begin(), v.end(), std::back_inserter(copy),
                 [](const Item& i) { return !i.isBuildMetadata(); });
    return copy;
  };
  std::vector<Item> copyA, copyB;
  const auto& a = strip(first, copyA);
  const auto& b = strip(second, copyB);
  return compareViews(a.data(), a.size(), leadingRun(a.data(), a.size()), b.data(), b.size(),
                      leadingRun(b.data(), b.size()));
}

std::size_t Version::hash() const noexcept {
  // The acquire pairs with the release store below, so a thread that sees the flag also sees the
  // value. Threads that race here compute the same hash from the unchanging text, so it does not
  // matter which one stores last.
  if (data_->hashed.load(std::memory_order_acquire))
    return data_->hashValue.load(std::memory_order_relaxed);
  std::size_t h = std::hash<std::string>{}(data_->repr);
  data_->hashValue.store(h, std::memory_order_relaxed);
  data_->hashed.store(true, std::memory_order_release);
  return h;
}

}  // namespace quarry::version
