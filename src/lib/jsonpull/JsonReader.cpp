/*
 * Pulls JSON values one after another out of a byte range, without building a tree. install points
 * the reader at the range, the token methods move head_ towards tail_, and restore drops the range
 * and shrinks the character buffer again. head_ stands just past the last byte consumed, so head_
 * - 1 is the place many errors report. Strings and keys are decoded to UTF-16 units in charBuf_,
 * which the next string overwrites; callers get a length and must use the text before then.
 * decodeError builds the message, with an optional hex dump, and throws. ReaderLease lends out one
 * reader per thread and makes a fresh one for a nested read.
 */
#include "lib/jsonpull/JsonReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "lib/base/Utf.h"

namespace jsonpull::core {

namespace {

// Maps a byte to its hex value, or to -1 when it is not a hex digit. Because -1 has all bits set,
// one bad digit keeps a combined value negative, which readEscapedUnicode relies on.
constexpr std::array<int8_t, 256> makeHexDigitValues() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}
constexpr std::array<int8_t, 256> hexDigitValues = makeHexDigitValues();
constexpr char lowerHexDigits[] = "0123456789abcdef";
constexpr std::string_view dumpRuleLine =
    "\n+----------+-------------------------------------------------+------------------+";
constexpr std::string_view dumpColumnHeader =
    "\n|          |  0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f | 0123456789abcdef |";
// Plain string bytes are scanned a machine word at a time; the byte loop gives the same result.
constexpr bool wordScan = true;

// Size of the reader's own buffer, which buf_ points to while no outside input is installed.
constexpr int32_t kOwnBufSize = 16384;

// Marks the three bytes that matter when a container is skipped: the quote, because brackets
// inside strings must not count, and the container's own two brackets.
constexpr std::array<bool, 256> bytesOf(uint8_t open, uint8_t close) {
  std::array<bool, 256> t{};
  t['"'] = t[open] = t[close] = true;
  return t;
}
constexpr std::array<bool, 256> objectBytes = bytesOf('{', '}');
constexpr std::array<bool, 256> arrayBytes = bytesOf('[', ']');

// UTF-16 units to UTF-8, with a straight copy while they are ASCII.
std::string unitsToUtf8(const char16_t* units, int32_t len) {
  // Sized for the pure ASCII case, where one unit gives one byte. At the first other unit the text
  // is cut back to the part already copied and the rest is converted and appended.
  std::string out(static_cast<std::size_t>(len), '\0');
  int32_t i = 0;
  while (i < len && units[i] < 0x80) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(units[i]);
    ++i;
  }
  if (i == len) return out;
  out.resize(static_cast<std::size_t>(i));
  out += zarn::base::toUtf8(std::u16string_view(units + i, static_cast<std::size_t>(len - i)));
  return out;
}

bool isWhitespace(uint8_t b) { return b == ' ' || b == '\n' || b == '\r' || b == '\t'; }
bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Works on the unsigned value so that the shifts bring in zeros; the result has eight digits, so
// 26 gives 0000001a.
void appendHex8(std::string& out, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int shift = 28; shift >= 0; shift -= 4) out += lowerHexDigits[(u >> shift) & 0xF];
}
void appendHex2(std::string& out, uint8_t b) {
  out += lowerHexDigits[b >> 4];
  out += lowerHexDigits[b & 0xF];
}

// Whether any byte of the word is a quote, a backslash, below 0x20 or 0x80 and above.
bool hasSpecialByte(uint64_t w) {
  // The XORs turn a quote or backslash into a zero byte, and (x - 1) & ~x sets the high bit of a
  // zero byte. A borrow can also flag the byte above a real hit, but it cannot start without one,
  // so the yes-or-no answer is exact.
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highs = 0x8080808080808080ULL;
  uint64_t quote = w ^ (ones * 0x22);
  uint64_t backslash = w ^ (ones * 0x5C);
  uint64_t zeroQuote = (quote - ones) & ~quote;
  uint64_t zeroBackslash = (backslash - ones) & ~backslash;
  // Subtracting 0x20 sets the high bit for smaller bytes: 0x1F becomes 0xFF, while 0x41 becomes
  // 0x21. Bytes from 0x80 up are caught by w itself in the last line.
  uint64_t control = (w - ones * 0x20) & ~w;
  return ((zeroQuote | zeroBackslash | control | w) & highs) != 0;
}

}  // namespace

const ReaderConfig& ReaderConfig::defaults() {
  static const ReaderConfig config;
  return config;
}

JsonReader::JsonReader() : charBuf_(4096), ownBuf_(kOwnBufSize) { buf_ = ownBuf_.data(); }

// Keeps only a pointer to the bytes, so they must outlive the read. The range is from inclusive to
// to exclusive, and a mark left by an earlier read is dropped.
void JsonReader::install(std::span<const uint8_t> bytes, int32_t from, int32_t to,
                         const ReaderConfig& config) {
  buf_ = bytes.data();
  head_ = from;
  tail_ = to;
  mark_ = -1;
  config_ = config;
}

void JsonReader::restore() noexcept {
  buf_ = ownBuf_.data();
  head_ = 0;
  tail_ = 0;
  mark_ = -1;
  // At least one unit is kept. The limit comes from the config of the read just finished, so one
  // huge string does not pin its memory for later reads.
  int32_t preferred = std::max(config_.preferredCharBufSize, 1);
  if (static_cast<int32_t>(charBuf_.size()) > preferred) {
    try {
      // Swapping with a new vector gives the old memory back, which a resize to a smaller size
      // would not do. The allocation may throw, and this method is noexcept, hence the catch.
      std::vector<char16_t>(static_cast<std::size_t>(preferred)).swap(charBuf_);
    } catch (...) {
      // keeping the larger buffer is harmless
    }
  }
}

// ---- tokens

uint8_t JsonReader::nextToken() {
  // Returns the first byte that is not whitespace and leaves head_ just past it. When only
  // whitespace is left, head_ is not moved before the error is raised.
  int32_t p = head_;
  while (p < tail_) {
    uint8_t b = buf_[p++];
    if (!isWhitespace(b)) {
      head_ = p;
      return b;
    }
  }
  endOfInputError();
}

// Tries the byte at head_ first, the usual case in compact JSON. The token is consumed even when
// the answer is false, so the caller can look at it with isCurrentToken or put it back with
// rollbackToken.
bool JsonReader::isNextToken(uint8_t t) {
  int32_t p = head_;
  if (p < tail_ && buf_[p] == t) {
    head_ = p + 1;
    return true;
  }
  return nextToken() == t;
}

bool JsonReader::isCurrentToken(uint8_t t) const {
  if (head_ == 0)
    throw zarn::base::IllegalState("expected preceding call of 'nextToken()' or 'isNextToken()'");
  return buf_[head_ - 1] == t;
}

// Steps back one byte, which is the whole token; whitespace skipped before it stays consumed.
void JsonReader::rollbackToken() {
  if (head_ == 0)
    throw zarn::base::IllegalState("expected preceding call of 'nextToken()' or 'isNextToken()'");
  --head_;
}

// The mark is used up: a second rollback needs a new setMark.
void JsonReader::rollbackToMark() {
  if (mark_ < 0) throw zarn::base::IllegalState("expected preceding call of 'setMark()'");
  head_ = mark_;
  mark_ = -1;
}

void JsonReader::nextTokenOrError(uint8_t t) {
  if (nextToken() != t) tokenError(t, head_ - 1);
}

// Expects head_ just past the 'n'. For "nuxl" at offset 0 the error names offset 2, the first byte
// that differs. A zero t selects the caller's message instead of the "or null" one.
void JsonReader::readNullRest(std::string_view message, uint8_t t) {
  int32_t p = head_;
  if (p + 2 >= tail_) endOfInputError();
  head_ = p + 3;
  const char rest[] = "ull";
  for (int k = 0; k < 3; ++k) {
    if (buf_[p + k] != static_cast<uint8_t>(rest[k])) {
      if (t) tokenOrNullError(t, p + k);
      decodeError(message, p + k);
    }
  }
}

// Called after the token was consumed and found not to be t. Without a default even null is
// refused; with one, null is the only other input accepted.
void JsonReader::readNullOrTokenError(bool hasDefault, uint8_t t) {
  if (!hasDefault) tokenError(t, head_ - 1);
  if (!isCurrentToken('n')) tokenOrNullError(t, head_ - 1);
  readNullRest({}, t);
}

bool JsonReader::skipWhitespaces() {
  int32_t p = head_;
  while (p < tail_ && isWhitespace(buf_[p])) ++p;
  head_ = p;
  return p < tail_;
}

void JsonReader::endOfInputOrError() {
  if (skipWhitespaces()) decodeError("expected end of input", head_);
}

uint8_t JsonReader::nextByte() {
  if (head_ >= tail_) endOfInputError();
  return buf_[head_++];
}

// ---- character buffer

int32_t JsonReader::growCharBuf(int32_t required) {
  // The error position is the last byte read. The new capacity is returned because the old one no
  // longer holds for the caller.
  ensureCharBuf(required, head_ > 0 ? head_ - 1 : 0);
  return charBufCapacity();
}

// Makes room for the required units and keeps those already stored. The buffer may move, so
// pointers from charBuf_.data() must be fetched again afterwards.
void JsonReader::ensureCharBuf(int32_t required, int32_t pos) {
  auto capacity = static_cast<uint32_t>(charBuf_.size());
  if (required <= static_cast<int32_t>(capacity)) return;
  const int32_t limit = config_.maxCharBufSize;
  if (required > limit) decodeError("too long string exceeded 'maxCharBufSize'", pos);
  uint32_t both = capacity | static_cast<uint32_t>(required);
  // With capacity 4096 and 4097 required, the OR is 4097, the shifted mask is 8191 and the new
  // size 8192. The cap below cannot fall under required, since that was checked against the limit
  // above.
  uint64_t next = (uint64_t{0xFFFFFFFFu} >> std::countl_zero(both)) + 1;  // next power of two above
  charBuf_.resize(static_cast<std::size_t>(std::min<uint64_t>(next, static_cast<uint64_t>(limit))));
}

// ---- strings and keys

std::string JsonReader::readString(const std::optional<std::string>& defaultValue) {
  if (isNextToken('"')) {
    int32_t len = parseString();
    return unitsToUtf8(charBuf_.data(), len);
  }
  // isNextToken has already consumed the token, which is what the null check expects.
  return readNullOrTokenError(defaultValue, '"');
}

// The key stays in charBuf_ after the colon is consumed, so it can be compared or hashed without
// making a string.
int32_t JsonReader::readKeyAsCharBuf() {
  nextTokenOrError('"');
  int32_t len = parseString();
  nextTokenOrError(':');
  return len;
}

std::string JsonReader::readKeyAsString() {
  int32_t len = readKeyAsCharBuf();
  return unitsToUtf8(charBuf_.data(), len);
}

// The length is compared first because units beyond len are leftovers of earlier strings.
bool JsonReader::isCharBufEqualsTo(int32_t len, std::u16string_view s) const {
  if (static_cast<std::size_t>(len) != s.size()) return false;
  return std::equal(s.begin(), s.end(), charBuf_.begin());
}

// An ASCII name has one unit per byte and is compared in place. Other names are converted first,
// since their lengths differ: é is two bytes in UTF-8 but one unit here.
bool JsonReader::isCharBufEqualsTo(int32_t len, std::string_view utf8) const {
  bool ascii = std::all_of(utf8.begin(), utf8.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return isCharBufEqualsTo(len, std::u16string_view(zarn::base::toUtf16(utf8)));
  if (static_cast<std::size_t>(len) != utf8.size()) return false;
  for (int32_t i = 0; i < len; ++i)
    if (charBuf_[static_cast<std::size_t>(i)] !=
        static_cast<char16_t>(utf8[static_cast<std::size_t>(i)]))
      return false;
  return true;
}

// Each step is h * 31 plus the unit, in unsigned arithmetic so that overflow wraps. "ab" gives 97
// * 31 + 98 = 3105, the same as Java's String.hashCode.
int32_t JsonReader::charBufToHashCode(int32_t len) const {
  uint32_t h = 0;
  for (int32_t i = 0; i < len; ++i) h = (h << 5) - h + charBuf_[static_cast<std::size_t>(i)];
  return static_cast<int32_t>(h);
}

// Expects head_ just past the opening quote and returns the number of units stored. This is the
// fast path for plain ASCII; the first escape, control character or non-ASCII byte hands the rest
// to parseEncodedString. head_ moves only when the closing quote is found.
int32_t JsonReader::parseString() {
  int32_t i = 0;
  int32_t p = head_;
  // One unit is stored per byte read, so i and p advance together and a single limit guards both
  // the buffer and the input.
  int32_t lim = std::min(charBufCapacity(), tail_ - p);
  while (true) {
    char16_t* out = charBuf_.data();
    if constexpr (wordScan) {
      while (i + 8 <= lim) {
        uint64_t w;
        std::memcpy(&w, buf_ + p, 8);
        // The word only tells that a special byte is somewhere among the eight; the byte loop
        // below finds which one and acts on it.
        if (hasSpecialByte(w)) break;
        for (int k = 0; k < 8; ++k) out[i + k] = buf_[p + k];
        i += 8;
        p += 8;
      }
    }
    while (i < lim) {
      uint8_t b = buf_[p];
      // Stored before it is tested: there is room, and a closing quote is not counted in the
      // returned length.
      out[i] = b;
      if (b == '"') {
        head_ = p + 1;
        return i;
      }
      if (b < 0x20 || b == '\\' || b >= 0x80) return parseEncodedString(i, p);
      ++i;
      ++p;
    }
    if (p >= tail_) endOfInputError();
    ensureCharBuf(i + 1, p);
    // The limit is counted in units again. With 4096 stored, 904 bytes left and a capacity of
    // 8192, it becomes 5000.
    lim = std::min(charBufCapacity(), i + (tail_ - p));
  }
}

// The caller must have checked that four bytes are there. "00e9" gives 14 * 16 + 9 = 233.
int32_t JsonReader::readEscapedUnicode(int32_t q) const {
  int32_t v = (hexDigitValues[buf_[q]] << 12) | (hexDigitValues[buf_[q + 1]] << 8) |
              (hexDigitValues[buf_[q + 2]] << 4) | hexDigitValues[buf_[q + 3]];
  if (v < 0) hexDigitError(q);
  return v;
}

// Goes on from i units stored and byte p, and stays in this loop until the closing quote. Each
// branch checks remaining before it looks ahead, so no byte at or past tail_ is read.
int32_t JsonReader::parseEncodedString(int32_t i, int32_t p) {
  while (true) {
    // Keeps room for two units, because one round may store a surrogate pair.
    if (i >= charBufCapacity() - 1) ensureCharBuf(i + 2, p);
    char16_t* out = charBuf_.data();
    int32_t remaining = tail_ - p;
    if (remaining < 1) endOfInputError();
    uint8_t b = buf_[p];
    if (b == '"') {
      head_ = p + 1;
      return i;
    }
    if (b == '\\') {
      if (remaining < 2) endOfInputError();
      uint8_t e = buf_[p + 1];
      char16_t c;
      switch (e) {
        case 'b':
          c = 0x08;
          break;
        case 'f':
          c = 0x0C;
          break;
        case 'n':
          c = 0x0A;
          break;
        case 'r':
          c = 0x0D;
          break;
        case 't':
          c = 0x09;
          break;
        case '"':
        case '/':
        case '\\':
          c = e;
          break;
        case 'u': {
          if (remaining < 6) endOfInputError();
          int32_t c1 = readEscapedUnicode(p + 2);
          out[i] = static_cast<char16_t>(c1);
          // Outside the surrogate range the escape is a complete character.
          if (c1 < 0xD800 || c1 > 0xDFFF) {
            i += 1;
            p += 6;
            continue;
          }
          if (remaining < 12) endOfInputError();
          if (buf_[p + 6] != '\\') decodeError("illegal escape sequence", p + 6);
          if (buf_[p + 7] != 'u') decodeError("illegal escape sequence", p + 7);
          int32_t c2 = readEscapedUnicode(p + 8);
          if (c1 >= 0xDC00 || c2 < 0xDC00 || c2 > 0xDFFF)
            decodeError("illegal surrogate character pair", p + 11);
          out[i + 1] = static_cast<char16_t>(c2);
          i += 2;
          p += 12;
          continue;
        }
        default:
          decodeError("illegal escape sequence", p + 1);
      }
      out[i] = c;
      i += 1;
      p += 2;
    } else if (b < 0x20) {
      decodeError("unescaped control character", p);
    } else if (b < 0x80) {
      out[i] = b;
      i += 1;
      p += 1;
    } else if (b >= 0xC0 && b <= 0xDF) {
      if (remaining < 2) endOfInputError();
      uint8_t b2 = buf_[p + 1];
      // 0xC0 and 0xC1 could only encode ASCII in two bytes, an overlong form that UTF-8 forbids. A
      // valid pair such as C3 A9 gives 3 * 64 + 41 = 233.
      if (b == 0xC0 || b == 0xC1 || (b2 & 0xC0) != 0x80) malformedBytesError(b, b2, p + 1);
      out[i] = static_cast<char16_t>(((b & 0x1F) << 6) | (b2 & 0x3F));
      i += 1;
      p += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (remaining < 3) endOfInputError();
      uint8_t b2 = buf_[p + 1];
      uint8_t b3 = buf_[p + 2];
      int32_t u = ((b & 0x0F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
      // Refuses overlong forms (E0 followed by 80 to 9F), bytes that are not continuations, and
      // surrogates encoded directly. E2 82 AC passes and gives 0x20AC.
      if ((b == 0xE0 && b2 >= 0x80 && b2 <= 0x9F) || (b2 & 0xC0) != 0x80 || (b3 & 0xC0) != 0x80 ||
          (u >= 0xD800 && u <= 0xDFFF))
        malformedBytesError(b, b2, b3, p + 2);
      out[i] = static_cast<char16_t>(u);
      i += 1;
      p += 3;
    } else if (b >= 0xF0 && b <= 0xF7) {
      if (remaining < 4) endOfInputError();
      uint8_t b2 = buf_[p + 1];
      uint8_t b3 = buf_[p + 2];
      uint8_t b4 = buf_[p + 3];
      int32_t cp = ((b & 0x07) << 18) | ((b2 & 0x3F) << 12) | ((b3 & 0x3F) << 6) | (b4 & 0x3F);
      // The lower bound catches overlong forms; the upper one also catches the lead bytes F5 to
      // F7, whose values are all too large.
      if ((b2 & 0xC0) != 0x80 || (b3 & 0xC0) != 0x80 || (b4 & 0xC0) != 0x80 || cp < 0x10000 ||
          cp > 0x10FFFF)
        malformedBytesError(b, b2, b3, b4, p + 3);
      // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the same addition.
      // 0x1F600 gives 0xD83D and 0xDE00.
      out[i] = static_cast<char16_t>(0xD7C0 + (cp >> 10));
      out[i + 1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      i += 2;
      p += 4;
    } else {
      // Reached by stray continuation bytes (80 to BF) and by F8 and above, which cannot start a
      // character.
      malformedBytesError(b, p);
    }
  }
}

// ---- numbers and booleans

namespace {

// Digits accumulated as a negative number so that the most negative value is reachable.
template <class T>
struct IntBounds;
template <>
struct IntBounds<int32_t> {
  using U = uint32_t;
  // The most negative value divided by ten, cut towards zero: below it, one more digit cannot fit.
  static constexpr int32_t limit = -214748364;
  static constexpr const char* tooLarge = "value is too large for int";
};
template <>
struct IntBounds<int64_t> {
  using U = uint64_t;
  static constexpr int64_t limit = -922337203685477580LL;
  static constexpr const char* tooLarge = "value is too large for long";
};

}  // namespace

// head refers to the reader's own head_, so nextToken and nextByte move it too; p is copied from
// it only after those calls. As a token, the number may follow whitespace and must not have
// leading zeros; otherwise it starts at the very next byte and leading zeros are accepted.
template <class T>
static T parseInteger(JsonReader& r, const uint8_t* buf, int32_t& head, int32_t tail,
                      bool isToken) {
  using B = IntBounds<T>;
  uint8_t b = isToken ? r.nextToken() : r.nextByte();
  bool negative = b == '-';
  if (negative) b = r.nextByte();
  if (!isDigit(b)) r.decodeError("illegal number", head - 1);
  T x = static_cast<T>('0' - b);
  if (isToken && b == '0') {
    r.ensureNotLeadingZero();
    return 0;
  }
  int32_t p = head;
  while (p < tail && isDigit(buf[p])) {
    if (x < B::limit) r.decodeError(B::tooLarge, p);
    using U = typename B::U;
    x = static_cast<T>(static_cast<U>(x) * 10 - static_cast<U>(buf[p] - '0'));  // wraps, never UB
    // Catches the last digit overflowing: for -2147483649, x is -214748364 before the 9, passes
    // the limit test, then wraps to 2147483647.
    if (x > 0) r.decodeError(B::tooLarge, p);
    ++p;
  }
  head = p;
  if (p < tail && (buf[p] == '.' || buf[p] == 'e' || buf[p] == 'E'))
    r.decodeError("illegal number", p);
  if (!negative) {
    // The most negative value has no positive counterpart, so 2147483648 without a sign is refused
    // here, before the negation could overflow.
    if (x == std::numeric_limits<T>::min()) r.decodeError(B::tooLarge, p - 1);
    return -x;
  }
  return x;
}

int32_t JsonReader::parseInt(bool isToken) {
  return parseInteger<int32_t>(*this, buf_, head_, tail_, isToken);
}
int64_t JsonReader::parseLong(bool isToken) {
  return parseInteger<int64_t>(*this, buf_, head_, tail_, isToken);
}

// Called with head_ just past a zero; a digit there means input such as "01", and the error names
// the zero.
void JsonReader::ensureNotLeadingZero() {
  if (head_ < tail_ && isDigit(buf_[head_]))
    decodeError("illegal number with leading zero", head_ - 1);
}

// Starts at pos, not at head_. Whitespace is skipped only for a token. Four bytes must remain for
// any boolean, and a fifth is asked for once an 'f' is seen.
bool JsonReader::parseBoolean(bool isToken, int32_t pos) {
  int32_t p = pos;
  while (true) {
    if (p + 3 >= tail_) endOfInputError();
    uint8_t b = buf_[p];
    if (b == 't') {
      head_ = p + 4;
      if (buf_[p + 1] != 'r') decodeError("illegal boolean", p + 1);
      if (buf_[p + 2] != 'u') decodeError("illegal boolean", p + 2);
      if (buf_[p + 3] != 'e') decodeError("illegal boolean", p + 3);
      return true;
    }
    if (b == 'f') {
      if (p + 4 >= tail_) endOfInputError();
      head_ = p + 5;
      const char rest[] = "alse";
      for (int k = 0; k < 4; ++k)
        if (buf_[p + 1 + k] != static_cast<uint8_t>(rest[k]))
          decodeError("illegal boolean", p + 1 + k);
      return false;
    }
    if (isToken && isWhitespace(b)) {
      ++p;
      continue;
    }
    decodeError("illegal boolean", p);
  }
}

// ---- skipping and raw values

void JsonReader::skip() {
  // The value is measured, not checked in full: for true, false and null the first byte decides
  // how many bytes to pass. head_ is set after the helper returns, so a failure inside it leaves
  // head_ just past the first byte.
  uint8_t b = nextToken();
  int32_t p = head_;
  switch (b) {
    case '"':
      head_ = skipString(true, p);
      return;
    case 't':
    case 'n':
      if (p + 3 > tail_) endOfInputError();
      head_ = p + 3;
      return;
    case 'f':
      if (p + 4 > tail_) endOfInputError();
      head_ = p + 4;
      return;
    case '{':
      head_ = skipNested('{', '}', p);
      return;
    case '[':
      head_ = skipNested('[', ']', p);
      return;
    default:
      if (isDigit(b) || b == '-') {
        head_ = skipNumber(p);
        return;
      }
      decodeError("expected value", p - 1);
  }
}

// Returns the position after the closing quote. evenBackslashes is true when the byte at p is not
// escaped. For a\"b" the backslash at 1 makes the quote at 2 pass as escaped, and the quote at 4
// ends the string with 5.
int32_t JsonReader::skipString(bool evenBackslashes, int32_t p) const {
  while (p < tail_) {
    if (evenBackslashes) {
      // Nothing but a quote or a backslash matters here: find the next of either.
      const void* q = std::memchr(buf_ + p, '"', static_cast<std::size_t>(tail_ - p));
      int32_t quote = q ? static_cast<int32_t>(static_cast<const uint8_t*>(q) - buf_) : tail_;
      const void* s = std::memchr(buf_ + p, '\\', static_cast<std::size_t>(quote - p));
      if (!s) {
        if (!q) break;
        return quote + 1;
      }
      p = static_cast<int32_t>(static_cast<const uint8_t*>(s) - buf_) + 1;
      evenBackslashes = false;
    } else {
      ++p;
      evenBackslashes = true;
    }
  }
  endOfInputError();
}

// Takes the longest run of number characters without checking their order. Unlike the other skips,
// reaching the end of the input is a normal end.
int32_t JsonReader::skipNumber(int32_t p) const {
  while (p < tail_) {
    uint8_t b = buf_[p];
    if (!(isDigit(b) || b == '.' || b == 'e' || b == 'E' || b == '-' || b == '+')) break;
    ++p;
  }
  return p;
}

// Depth is counted, not recursed, so any nesting is accepted; brackets of the other kind
// are passed over.
int32_t JsonReader::skipNested(uint8_t open, uint8_t close, int32_t p) const {
  // Bytes other than a quote and the two brackets are passed over four at a time.
  const bool* interesting = open == '{' ? objectBytes.data() : arrayBytes.data();
  // Counts containers opened inside this one; p starts past the outer opening bracket. In
  // [1,[2],3] the inner pair goes to 1 and back to 0, so the last bracket returns.
  int32_t level = 0;
  while (p < tail_) {
    // The bitwise ORs test four bytes with one branch. A group with a hit, or a tail shorter than
    // four, is taken byte by byte below.
    while (p + 4 <= tail_ && !(interesting[buf_[p]] | interesting[buf_[p + 1]] |
                               interesting[buf_[p + 2]] | interesting[buf_[p + 3]]))
      p += 4;
    if (p >= tail_) break;
    uint8_t b = buf_[p++];
    if (b == '"') {
      p = skipString(true, p);
    } else if (b == open) {
      ++level;
    } else if (b == close) {
      if (level == 0) return p;
      --level;
    }
  }
  endOfInputError();
}

// Returns a copy of the value's bytes, including whitespace in front of it, since from is taken
// before the token is read. A mark set by the caller is kept; otherwise one is held at the start
// during the skip and removed again, also on failure.
std::vector<uint8_t> JsonReader::readRawValAsBytes() {
  int32_t from = head_;
  int32_t old = mark_;
  if (old < 0) mark_ = head_;
  try {
    skip();
  } catch (...) {
    mark_ = old;
    throw;
  }
  mark_ = old;
  return std::vector<uint8_t>(buf_ + from, buf_ + head_);
}

// ---- failures

void JsonReader::decodeError(std::string_view message, int32_t pos) const {
  std::string out(message);
  out += ", offset: 0x";
  appendHex8(out, pos);
  if (config_.appendHexDumpToParseException) {
    out += ", buf:";
    // Number of rows shown on either side of the row holding pos. With pos 50 and size 2, start is
    // 16 and end 96, giving rows 16 to 80 with 48 in the middle.
    const int64_t size = std::max(config_.hexDumpSize, 0);
    // Rounds down to a row start for negative values too, as pos - size * 16 may lie before the
    // buffer; the max then lifts it to 0.
    auto floor16 = [](int64_t v) { return v >= 0 ? v / 16 * 16 : -((-v + 15) / 16) * 16; };
    int64_t start = std::max<int64_t>(floor16(int64_t{pos} - size * 16), 0);
    int64_t end = std::min<int64_t>(floor16(int64_t{pos} + (size + 1) * 16), tail_);
    // Rounded up so that a partly filled last row is still printed, with blanks from end onwards.
    int64_t rowsEnd = (end + 15) / 16 * 16;
    out += dumpRuleLine;
    out += dumpColumnHeader;
    out += dumpRuleLine;
    for (int64_t s = start; s < rowsEnd; s += 16) {
      out += "\n| ";
      appendHex8(out, static_cast<int32_t>(s));
      out += " | ";
      for (int64_t k = s; k < s + 16; ++k) {
        if (k < end) {
          appendHex2(out, buf_[k]);
          out += ' ';
        } else {
          out += "   ";
        }
      }
      out += "| ";
      for (int64_t k = s; k < s + 16; ++k) {
        if (k < end) {
          uint8_t b = buf_[k];
          out += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
        } else {
          out += ' ';
        }
      }
      out += " |";
    }
    out += dumpRuleLine;
  }
  throw JsonReaderException(out);
}

void JsonReader::tokenError(uint8_t t, int32_t pos) const {
  std::string m = "expected '";
  m += static_cast<char>(t);
  m += "'";
  decodeError(m, pos);
}

void JsonReader::tokenOrNullError(uint8_t t, int32_t pos) const {
  std::string m = "expected '";
  m += static_cast<char>(t);
  m += "' or null";
  decodeError(m, pos);
}

// The name is read from charBuf_, so this must be called before another string is parsed.
void JsonReader::duplicatedKeyError(int32_t len) const {
  decodeError("duplicated field \"" + zarn::base::toUtf8(charBufView(len)) + "\"", head_ - 1);
}

void JsonReader::requiredFieldError(std::string_view name) const {
  decodeError("missing required field \"" + std::string(name) + "\"", head_ - 1);
}

// Called when at least one of the four digits at pos is bad. Only the first three are tested: if
// they are fine, it must be the fourth.
void JsonReader::hexDigitError(int32_t pos) const {
  int32_t p = pos;
  while (p < pos + 3 && hexDigitValues[buf_[p]] >= 0) ++p;
  decodeError("expected hex digit", p);
}

// Lists the bytes in order, for example "malformed byte(s): 0xc3, 0x28"; pos is the last byte
// looked at.
void JsonReader::malformed(const uint8_t* bytes, int count, int32_t pos) const {
  std::string m = "malformed byte(s): 0x";
  appendHex2(m, bytes[0]);
  for (int k = 1; k < count; ++k) {
    m += ", 0x";
    appendHex2(m, bytes[k]);
  }
  decodeError(m, pos);
}

void JsonReader::malformedBytesError(uint8_t b1, int32_t pos) const {
  const uint8_t b[] = {b1};
  malformed(b, 1, pos);
}
void JsonReader::malformedBytesError(uint8_t b1, uint8_t b2, int32_t pos) const {
  const uint8_t b[] = {b1, b2};
  malformed(b, 2, pos);
}
void JsonReader::malformedBytesError(uint8_t b1, uint8_t b2, uint8_t b3, int32_t pos) const {
  const uint8_t b[] = {b1, b2, b3};
  malformed(b, 3, pos);
}
void JsonReader::malformedBytesError(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
                                     int32_t pos) const {
  const uint8_t b[] = {b1, b2, b3, b4};
  malformed(b, 4, pos);
}

// ---- per-thread readers

namespace {
// busy is true while a ReaderLease holds the thread's reader, and stays on that thread, so it
// needs no lock.
struct PerThread {
  JsonReader reader;
  bool busy = false;
};
PerThread& perThread() {
  thread_local PerThread slot;
  return slot;
}
}  // namespace

// Does not look at busy, so the result may be in use by a lease on this thread.
JsonReader& readerPerThread() { return perThread().reader; }

// A read started from inside a codec must not take over the reader of the read around it.
ReaderLease::ReaderLease() {
  PerThread& slot = perThread();
  if (slot.busy) {
    own_ = std::make_unique<JsonReader>();
    reader_ = own_.get();
  } else {
    slot.busy = true;
    reader_ = &slot.reader;
  }
}

ReaderLease::~ReaderLease() {
  // own_ is empty only when the shared reader was taken, so a nested lease leaves the outer one's
  // flag alone. The lease must end on the thread it began on, because the slot is looked up again
  // here.
  if (!own_) perThread().busy = false;
}

// Positions are int32_t, so the message gives the largest one.
void inputTooLarge() { throw JsonReaderException("input is too large, offset: 0x7fffffff"); }

}  // namespace jsonpull::core
