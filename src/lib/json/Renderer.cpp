#include "lib/json/Renderer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/json/Value.h"
#include "lib/numbers/DoubleToDecimal.h"
#include "lib/visitor/CharUtils.h"

namespace tarvo {

using vostel::core::ArrVisitor;
using vostel::core::ArrVisitorPtr;
using vostel::core::Box;
using vostel::core::ObjVisitor;
using vostel::core::ObjVisitorPtr;
using vostel::core::Visitor;

namespace {
// The texts of the float 2^31 and the double 2^63: their values narrowed to 32 and 64 bits.
constexpr char kInt32MaxText[] = "2147483647";
constexpr char kInt64MaxText[] = "9223372036854775807";
}  // namespace

class RenderArr final : public ArrVisitor {
 public:
  explicit RenderArr(BaseRenderer& r) : r_(r) {}
  Visitor& subVisitor() override { return r_; }
  void visitValue(Box, int) override {
    r_.flushBuffer();
    r_.commaBuffered_ = true;
    r_.indentBuffered_ = true;
  }
  Box visitEnd(int) override {
    r_.endContainer(']');
    return Box();
  }

 private:
  BaseRenderer& r_;
};

class RenderObj final : public ObjVisitor {
 public:
  explicit RenderObj(BaseRenderer& r) : r_(r) {}
  Visitor& subVisitor() override { return r_; }
  Visitor& visitKey(int) override {
    r_.quoteBuffered_ = true;
    r_.visitingKey_ = true;
    return r_;
  }
  void visitKeyValue(Box) override {
    r_.buf_.push_back('"');
    r_.visitingKey_ = false;
    r_.buf_.push_back(':');
    if (r_.indent_ != -1) r_.buf_.push_back(' ');
  }
  void visitValue(Box, int) override {
    r_.commaBuffered_ = true;
    r_.indentBuffered_ = true;
  }
  Box visitEnd(int) override {
    r_.endContainer('}');
    return Box();
  }

 private:
  BaseRenderer& r_;
};

BaseRenderer::BaseRenderer(std::ostream* out, int indent, bool escapeUnicode, bool utf8Checked)
    : out_(out),
      indent_(indent < -1 ? -1 : indent),
      escapeUnicode_(escapeUnicode),
      utf8Checked_(utf8Checked) {}

std::string BaseRenderer::toString() const { return "BaseRenderer"; }

void BaseRenderer::endContainer(char close) {
  --depth_;
  if (indentBuffered_ && commaBuffered_) renderIndent();
  indentBuffered_ = false;
  commaBuffered_ = false;
  buf_.push_back(close);
  flushOut();
}

ArrVisitorPtr BaseRenderer::visitArray(int, int) {
  flushBuffer();
  buf_.push_back('[');
  ++depth_;
  indentBuffered_ = true;
  return std::make_unique<RenderArr>(*this);
}

ObjVisitorPtr BaseRenderer::visitJsonableObject(int, int) {
  flushBuffer();
  buf_.push_back('{');
  ++depth_;
  indentBuffered_ = true;
  return std::make_unique<RenderObj>(*this);
}

Box BaseRenderer::visitFalse(int) {
  flushBuffer();
  buf_.append("false", 5);
  flushOut();
  return Box();
}
Box BaseRenderer::visitTrue(int) {
  flushBuffer();
  buf_.append("true", 4);
  flushOut();
  return Box();
}
Box BaseRenderer::visitNull(int) {
  flushBuffer();
  buf_.append("null", 4);
  flushOut();
  return Box();
}

void BaseRenderer::appendInt64(std::int64_t v) {
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  buf_.append(tmp, static_cast<std::size_t>(r.ptr - tmp));
}

Box BaseRenderer::visitInt32(std::int32_t i, int) {
  flushBuffer();
  appendInt64(i);
  flushOut();
  return Box();
}

Box BaseRenderer::visitInt64(std::int64_t i, int index) {
  constexpr std::int64_t k53 = 9007199254740992LL;
  if (i >= -k53 && i <= k53) {
    flushBuffer();
    appendInt64(i);
    flushOut();
    return Box();
  }
  return visitString(std::to_string(i), index);
}

Box BaseRenderer::visitUInt64(std::uint64_t i, int index) {
  if (i < 2147483648ULL) return visitInt32(static_cast<std::int32_t>(i), index);
  return JsVisitor::visitUInt64(i, index);
}

Box BaseRenderer::visitFloat64(double d, int) {
  if (!std::isfinite(d)) {
    visitNonNullString(std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity");
    return Box();
  }
  flushBuffer();
  // Whole numbers below 2^63 in magnitude are written as their exact integer digits; 2^63
  // as its narrowing to 64 bits, which reads back as the same double.
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d) {
    appendInt64(static_cast<std::int64_t>(d));
  } else if (d == 9223372036854775808.0) {
    buf_.append(kInt64MaxText, sizeof kInt64MaxText - 1);
  } else {
    char tmp[kDoubleTextRoom];
    buf_.append(tmp, static_cast<std::size_t>(doubleToDecimal(d, tmp)));
  }
  flushOut();
  return Box();
}

Box BaseRenderer::visitFloat32(float f, int) {
  if (!std::isfinite(f)) {
    visitNonNullString(std::isnan(f) ? "NaN" : f > 0 ? "Infinity" : "-Infinity");
    return Box();
  }
  flushBuffer();
  // Whole floats of the 32-bit range as their digits; 2^31 as its narrowing to 32 bits,
  // which reads back as the same float.
  if (f >= -2147483648.0f && f < 2147483648.0f && std::trunc(f) == f) {
    appendInt64(static_cast<std::int32_t>(f));
  } else if (f == 2147483648.0f) {
    buf_.append(kInt32MaxText, sizeof kInt32MaxText - 1);
  } else if (f == 0) {
    buf_.push_back('0');
  } else {
    char tmp[kFloatTextRoom];
    buf_.append(tmp, static_cast<std::size_t>(floatToDecimal(f, tmp)));
  }
  flushOut();
  return Box();
}

Box BaseRenderer::visitFloat64StringParts(std::string_view s, int, int, int) {
  flushBuffer();
  buf_.append(s.data(), s.size());
  flushOut();
  return Box();
}

Box BaseRenderer::visitFloat64CharParts(const char* chars, int offset, int len, int, int, int) {
  flushBuffer();
  buf_.append(chars + offset, static_cast<std::size_t>(len));
  flushOut();
  return Box();
}

void BaseRenderer::visitNonNullString(std::string_view s) {
  flushBuffer();
  if (vostel::core::needsNoEscape(s, escapeUnicode_ || utf8Checked_)) {
    // Copied in one piece; a key's quotes are written by the object.
    if (visitingKey_) {
      buf_.append(s.data(), s.size());
    } else {
      std::size_t at = buf_.size();
      buf_.resize(at + s.size() + 2);
      char* d = buf_.data() + at;
      d[0] = '"';
      std::memcpy(d + 1, s.data(), s.size());
      d[s.size() + 1] = '"';
    }
    flushOut();
    return;
  }
  if (utf8Checked_) {
    vostel::core::escapeByte(buf_, s, escapeUnicode_, !visitingKey_);
  } else {
    vostel::core::escapeChar(buf_, s, escapeUnicode_, !visitingKey_);
  }
  flushOut();
}

Box BaseRenderer::visitString(std::string_view s, int) {
  visitNonNullString(s);
  return Box();
}

namespace {

using ArrItems = std::remove_cvref_t<decltype(std::declval<const Value&>().arr())>;
using ObjEntries = std::remove_cvref_t<decltype(std::declval<const Value&>().obj().entries())>;

// The elements of an array or the entries of an object, reached by index: through a pointer
// to the first when they lie in one block, else through the container.
template <class C>
class Items {
 public:
  static constexpr bool kFlat = std::ranges::contiguous_range<const C>;
  using Item = std::remove_cvref_t<decltype(std::declval<const C&>()[0])>;
  Items() = default;
  explicit Items(const C& c) noexcept {
    if constexpr (kFlat) {
      at_ = std::ranges::data(c);
    } else {
      at_ = &c;
    }
  }
  explicit operator bool() const noexcept { return at_ != nullptr; }
  const Item& operator[](std::size_t i) const {
    if constexpr (kFlat) {
      return at_[i];
    } else {
      return (*at_)[i];
    }
  }

 private:
  std::conditional_t<kFlat, const Item*, const C*> at_ = nullptr;
};

// An open container of the tree walk: its members or elements, and the next one.
struct Frame {
  Items<ArrItems> arr;
  Items<ObjEntries> obj;
  std::size_t pos;
  std::size_t size;
};

// Storage for the text of a tree: grown with realloc (large blocks move by remapping their
// pages, not by copying) and kept by the thread between renderings, so that a large text is
// written into pages that are already mapped instead of faulting in fresh ones every time.
// The walk's stack and the escaping buffer are kept with it, so a small rendering allocates
// nothing but its result.
struct Scratch {
  char* data = nullptr;
  std::size_t cap = 0;
  bool busy = false;
  std::vector<Frame> frames;
  std::string escaped;
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { std::free(data); }
};

// Blocks beyond this are handed back after use rather than held for the thread's lifetime.
constexpr std::size_t kScratchKeep = std::size_t{16} << 20;

thread_local Scratch threadScratch;

// The thread's scratch when it is free, else (a rendering inside a rendering) a private one.
class ScratchLease {
 public:
  ScratchLease() : s_(threadScratch.busy ? &own_ : &threadScratch) { s_->busy = true; }
  ~ScratchLease() {
    s_->busy = false;
    if (s_->cap > kScratchKeep) {
      std::free(s_->data);
      s_->data = nullptr;
      s_->cap = 0;
    }
    if (s_->frames.capacity() > 4096) std::vector<Frame>().swap(s_->frames);
    if (s_->escaped.capacity() > kScratchKeep) std::string().swap(s_->escaped);
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& get() noexcept { return *s_; }

 private:
  Scratch own_;
  Scratch* s_;
};

// Copies the n bytes at s to d while looking at them, and tells whether none needs an escape.
// d must have room for n + 8 bytes: short texts are stored as one whole word.
inline bool copyPlain(const char* s, std::size_t n, char* d, bool asciiOnly) noexcept {
  std::uint64_t w;
  if (n < 8) {
    // Gathered in pieces so that nothing past the text is read; the rest are blanks. The
    // word is put together in a register: loading it back from smaller stores would stall.
    if constexpr (std::endian::native == std::endian::little) {
      w = 0;
      unsigned at = 0;
      if (n & 4) {
        std::uint32_t four;
        std::memcpy(&four, s, 4);
        w = four;
        at = 4;
      }
      if (n & 2) {
        std::uint16_t two;
        std::memcpy(&two, s + at, 2);
        w |= static_cast<std::uint64_t>(two) << (8 * at);
        at += 2;
      }
      if (n & 1) {
        w |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[at])) << (8 * at);
        at += 1;
      }
      w |= 0x2020202020202020ULL << (8 * at);
    } else {
      char b[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
      std::memcpy(b, s, n);
      std::memcpy(&w, b, 8);
    }
    std::memcpy(d, &w, 8);
    return vostel::core::specialBytes(w, asciiOnly) == 0;
  }
  std::uint64_t flags = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&w, s + i, 8);
    std::memcpy(d + i, &w, 8);
    flags |= vostel::core::specialBytes(w, asciiOnly);
  }
  if (i < n) {
    // The last, partial word: the final eight bytes again, overlapping the ones before.
    std::memcpy(&w, s + n - 8, 8);
    std::memcpy(d + n - 8, &w, 8);
    flags |= vostel::core::specialBytes(w, asciiOnly);
  }
  return flags == 0;
}

// The eight decimal digits of v < 10^8 (leading zeros included) as digit values 0..9, the
// first digit in the lowest byte: divided by 10000, 100 and 10 in parallel lanes of one word.
inline std::uint64_t eightDigits(std::uint32_t v) noexcept {
  std::uint64_t m = v / 10000 | static_cast<std::uint64_t>(v % 10000) << 32;
  std::uint64_t h = ((m * 10486) >> 20) & ((0x7FULL << 32) | 0x7FULL);  // n / 100 for n < 10000
  m = h | ((m - h * 100) << 16);
  std::uint64_t t = ((m * 103) >> 10) & 0x000F000F000F000FULL;  // n / 10 for n < 100
  return t | ((m - t * 10) << 8);
}
constexpr std::uint64_t kAsciiZeros = 0x3030303030303030ULL;

// Writes 0 < v < 10^8 without leading zeros at d (room for 8 more bytes) and returns the end.
inline char* writeHead(char* d, std::uint32_t v) noexcept {
  if (v < 10) {
    *d = static_cast<char>('0' + v);
    return d + 1;
  }
  std::uint64_t x = eightDigits(v);
  int zeros = std::countr_zero(x) / 8;
  x = (x + kAsciiZeros) >> (8 * zeros);
  std::memcpy(d, &x, 8);
  return d + 8 - zeros;
}
// Writes the eight digits of v < 10^8, leading zeros included.
inline char* writeEight(char* d, std::uint32_t v) noexcept {
  std::uint64_t x = eightDigits(v) + kAsciiZeros;
  std::memcpy(d, &x, 8);
  return d + 8;
}

// Writes u without leading zeros at d (room for 20 digits plus 8) and returns the end.
inline char* writeUnsigned(char* d, std::uint64_t u) noexcept {
  if constexpr (std::endian::native != std::endian::little) {
    return std::to_chars(d, d + 20, u).ptr;
  } else {
    if (u < 100000000) {
      if (u == 0) {
        *d = '0';
        return d + 1;
      }
      return writeHead(d, static_cast<std::uint32_t>(u));
    }
    std::uint64_t high = u / 100000000;
    auto low = static_cast<std::uint32_t>(u % 100000000);
    if (high < 100000000) return writeEight(writeHead(d, static_cast<std::uint32_t>(high)), low);
    d = writeHead(d, static_cast<std::uint32_t>(high / 100000000));
    return writeEight(writeEight(d, static_cast<std::uint32_t>(high % 100000000)), low);
  }
}

// Writes a value tree straight as text: the separators of a tree are known from its shape,
// so no flags are owed between events. Iterative, for trees of any depth. The write position
// is passed along by value so that it stays in a register: stores of text bytes could
// otherwise change any field in memory, which would then be read again after each of them.
class TreeWriter {
 public:
  TreeWriter(Scratch& s, std::ostream* out, int indent, bool escapeUnicode, bool utf8Checked)
      : s_(s),
        out_(out),
        indent_(static_cast<std::size_t>(indent < 0 ? 0 : indent)),
        escapeUnicode_(escapeUnicode),
        utf8Checked_(utf8Checked),
        asciiOnly_(escapeUnicode || utf8Checked) {}

  // Writes root after the size() bytes already held; with Streamed, hands the text to the
  // stream in pieces of more than 1000 bytes on the way.
  template <bool Indented, bool Streamed>
  void write(const Value& root);

  const char* begin() const noexcept { return s_.data; }
  std::size_t size() const noexcept { return size_; }

  // Hands everything held to the stream once more than limit bytes wait.
  void flushOut(std::size_t limit) {
    size_ = static_cast<std::size_t>(flushOut(s_.data + size_, limit) - s_.data);
  }

 private:
  // Room every write may use beyond its text: whole words are stored past the end.
  static constexpr std::size_t kSlack = 16;
  // Names and strings up to this length need no room of their own (see kValueRoom).
  static constexpr std::size_t kShort = 16;
  // Room held ready whenever a value is written: a number, a literal, a bracket or a short
  // string fits, so that only long texts look at the room themselves.
  static constexpr std::size_t kValueRoom = 32;
  static_assert(kValueRoom >= kDoubleTextRoom && kValueRoom >= kShort + 2);
  // How far ahead fetchAhead looks: the next member or element (three ahead measured slower).
  static constexpr std::size_t kAhead = 1;

  char* flushOut(char* p, std::size_t limit) {
    if (static_cast<std::size_t>(p - s_.data) > limit) {
      out_->write(s_.data, p - s_.data);
      return s_.data;
    }
    return p;
  }

  // Makes room for n bytes (and the slack) at p; returns where p now is.
  char* reserve(char* p, std::size_t n) {
    if (static_cast<std::size_t>(s_.data + s_.cap - p) < n + kSlack) p = grow(p, n + kSlack);
    return p;
  }
  [[gnu::noinline]] char* grow(char* p, std::size_t n) {
    std::size_t used = static_cast<std::size_t>(p - s_.data);
    std::size_t cap = s_.cap < 4096 ? 4096 : s_.cap;
    while (cap - used < n) cap *= 2;
    void* d = std::realloc(s_.data, cap);
    if (!d) throw std::bad_alloc();
    s_.data = static_cast<char*>(d);
    s_.cap = cap;
    return s_.data + used;
  }
  static char* put(char* p, const char* s, std::size_t n) {
    std::memcpy(p, s, n);
    return p + n;
  }

  std::size_t indentRoom(std::size_t depth) const { return 1 + indent_ * depth; }
  static constexpr char kLine[] =
      "\n                                                                               "
      "                                                                                "
      "                                                                                ";
  // A line feed and the blanks of depth levels, copied sixteen bytes at a time while they
  // fit the prepared run; room for indentRoom(depth) reserved by the caller.
  char* newlineIndent(char* p, std::size_t depth) {
    std::size_t n = indentRoom(depth);
    if (n + kSlack > sizeof kLine - 1) {
      *p = '\n';
      std::memset(p + 1, ' ', n - 1);
      return p + n;
    }
    const char* src = kLine;
    std::size_t i = 0;
    do {
      std::memcpy(p + i, src + i, 16);
      i += 16;
    } while (i < n);
    return p + n;
  }

  // Text that must be escaped goes through the shared escaping (surrogate checks included);
  // kValueRoom is held ready after it.
  [[gnu::noinline]] char* escaped(char* p, std::string_view s, bool quote) {
    std::string& e = s_.escaped;
    e.clear();
    if (utf8Checked_) {
      vostel::core::escapeByte(e, s, escapeUnicode_, quote);
    } else {
      vostel::core::escapeChar(e, s, escapeUnicode_, quote);
    }
    p = reserve(p, e.size() + 4 + kValueRoom);
    return put(p, e.data(), e.size());
  }

  char* string(char* p, std::string_view s) {
    std::size_t n = s.size();
    if (n > kShort) p = reserve(p, n + 2);
    *p = '"';
    if (copyPlain(s.data(), n, p + 1, asciiOnly_)) {
      p[n + 1] = '"';
      return p + n + 2;
    }
    return escaped(p, s, true);
  }

  // A member name with its colon (and the blank after it when indenting).
  template <bool Indented>
  char* key(char* p, std::string_view k) {
    std::size_t n = k.size();
    if (n > kShort) p = reserve(p, n + 4 + kValueRoom);
    *p = '"';
    if (copyPlain(k.data(), n, p + 1, asciiOnly_)) {
      p += n + 1;
    } else {
      p = escaped(p + 1, k, false);
    }
    if (Indented) {
      std::memcpy(p, "\": ", 3);
      return p + 3;
    }
    std::memcpy(p, "\":", 2);
    return p + 2;
  }

  char* number(char* p, double d) {
    if (!std::isfinite(d))
      return string(p, std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity");
    // Whole numbers below 2^63 in magnitude are written as their exact integer digits, 2^63
    // as its narrowing to 64 bits.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      auto i = static_cast<std::int64_t>(d);
      if (static_cast<double>(i) == d) {
        if (i < 0) *p++ = '-';
        return writeUnsigned(
            p, i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i));
      }
    } else if (d == 9223372036854775808.0) {
      return put(p, kInt64MaxText, sizeof kInt64MaxText - 1);
    }
    return p + doubleToDecimal(d, p);
  }

  // Asks for the memory the text of x comes from, a little ahead of writing it: the blocks of
  // a tree are scattered, and waiting for each in turn is most of the time a walk takes.
  static void fetchAhead(const Value& x) {
    switch (x.kind()) {
      case Value::Kind::Obj: {
        const auto& es = x.obj().entries();
        // The first two lines: the walk reads the members next, and the line after the first
        // is most often needed too (the block starts with its counts).
        if (es.size() != 0) __builtin_prefetch(&es[0]);
        if (es.size() > 1) __builtin_prefetch(reinterpret_cast<const char*>(&es[0]) + 64);
        break;
      }
      case Value::Kind::Arr: {
        const auto& a = x.arr();
        if (a.size() != 0) __builtin_prefetch(&a[0]);
        if (a.size() > 3) __builtin_prefetch(reinterpret_cast<const char*>(&a[0]) + 64);
        break;
      }
      case Value::Kind::Str: {
        std::string_view sv = x.str();
        __builtin_prefetch(sv.data());
        break;
      }
      default:
        break;
    }
  }

  // Writes x (kValueRoom held ready); a container with members or elements is opened and
  // becomes f.
  [[gnu::always_inline]] char* value(char* p, const Value& x, Frame& f, bool& opened) {
    opened = false;
    switch (x.kind()) {
      case Value::Kind::Null:
        return put(p, "null", 4);
      case Value::Kind::True:
        return put(p, "true", 4);
      case Value::Kind::False:
        return put(p, "false", 5);
      case Value::Kind::Str: {
        std::string_view sv = x.str();
        return string(p, sv);
      }
      case Value::Kind::Num:
        return number(p, x.num());
      case Value::Kind::Arr: {
        const auto& a = x.arr();
        if (a.size() == 0) return put(p, "[]", 2);
        f = Frame{Items<ArrItems>(a), Items<ObjEntries>(), 0, a.size()};
        opened = true;
        *p = '[';
        return p + 1;
      }
      case Value::Kind::Obj: {
        const auto& es = x.obj().entries();
        if (es.size() == 0) return put(p, "{}", 2);
        f = Frame{Items<ArrItems>(), Items<ObjEntries>(es), 0, es.size()};
        opened = true;
        *p = '{';
        return p + 1;
      }
    }
    return p;
  }

  Scratch& s_;
  std::ostream* out_;
  std::size_t indent_;
  bool escapeUnicode_;
  bool utf8Checked_;
  bool asciiOnly_;
  std::size_t size_ = 0;
};

template <bool Indented, bool Streamed>
void TreeWriter::write(const Value& root) {
  char* p = reserve(s_.data + size_, kValueRoom);
  Frame cur;
  bool opened;
  p = value(p, root, cur, opened);
  if (!opened) {
    size_ = static_cast<std::size_t>(p - s_.data);
    return;
  }
  // The containers around the current one, innermost last.
  std::vector<Frame>& outer = s_.frames;
  outer.clear();
  while (true) {
    // The members or elements left in cur, until one opens a container.
    Frame sub;
    opened = false;
    std::size_t depth = outer.size() + 1;
    std::size_t room = 1 + (Indented ? indentRoom(depth) : 0) + kShort + 4 + kValueRoom;
    if (cur.obj) {
      while (cur.pos != cur.size) {
        p = reserve(p, room);
        if (cur.pos != 0) *p++ = ',';
        if (Indented) p = newlineIndent(p, depth);
        if (cur.pos + kAhead < cur.size) fetchAhead(cur.obj[cur.pos + kAhead].second);
        const auto& e = cur.obj[cur.pos++];
        std::string_view k = e.first;
        p = key<Indented>(p, k);
        p = value(p, e.second, sub, opened);
        if (Streamed) p = flushOut(p, 1000);
        if (opened) break;
      }
    } else {
      while (cur.pos != cur.size) {
        p = reserve(p, room);
        if (cur.pos != 0) *p++ = ',';
        if (Indented) p = newlineIndent(p, depth);
        if (cur.pos + kAhead < cur.size) fetchAhead(cur.arr[cur.pos + kAhead]);
        p = value(p, cur.arr[cur.pos++], sub, opened);
        if (Streamed) p = flushOut(p, 1000);
        if (opened) break;
      }
    }
    if (opened) {
      outer.push_back(cur);
      cur = sub;
      continue;
    }
    // cur is done: closed, and the walk goes on in the container around it.
    p = reserve(p, Indented ? indentRoom(depth - 1) + 1 : 1);
    if (Indented) p = newlineIndent(p, depth - 1);
    *p++ = cur.obj ? '}' : ']';
    if (Streamed) p = flushOut(p, 1000);
    if (outer.empty()) break;
    cur = outer.back();
    outer.pop_back();
  }
  size_ = static_cast<std::size_t>(p - s_.data);
}

}  // namespace

void BaseRenderer::renderTree(const Value& root) {
  // Separators still owed by events before this tree come first.
  flushBuffer();
  if (out_ && !buf_.empty()) {
    out_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }
  ScratchLease lease;
  TreeWriter w(lease.get(), out_, indent_, escapeUnicode_, utf8Checked_);
  if (out_) {
    if (indent_ == -1) {
      w.write<false, true>(root);
    } else {
      w.write<true, true>(root);
    }
  } else if (indent_ == -1) {
    w.write<false, false>(root);
  } else {
    w.write<true, false>(root);
  }
  if (out_ && depth_ == 0) {
    w.flushOut(0);
  } else {
    buf_.append(w.begin(), w.size());
  }
}

}  // namespace tarvo
