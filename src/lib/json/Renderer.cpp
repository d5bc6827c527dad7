#include "lib/json/Renderer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lib/json/DoubleToDecimal.h"
#include "lib/json/Value.h"
#include "lib/serialization/CharUtils.h"

namespace tarvo {

using vostel::core::ArrVisitor;
using vostel::core::ArrVisitorPtr;
using vostel::core::Box;
using vostel::core::ObjVisitor;
using vostel::core::ObjVisitorPtr;
using vostel::core::Visitor;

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
    : out_(out), indent_(indent < -1 ? -1 : indent), escapeUnicode_(escapeUnicode), utf8Checked_(utf8Checked) {}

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
  // Whole numbers below 2^63 in magnitude are written as their exact integer digits.
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d) {
    appendInt64(static_cast<std::int64_t>(d));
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
  if (f >= -2147483648.0f && f < 2147483648.0f && std::trunc(f) == f) {
    appendInt64(static_cast<std::int32_t>(f));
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

namespace {

// Whether s needs no escape at all: no quote, backslash, control char, and no byte from 0x80
// up when those must be looked at. Looks at eight bytes at a time.
bool plainText(std::string_view s, bool asciiOnly) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  const char* p = s.data();
  std::size_t n = s.size();
  std::size_t i = 0;
  std::uint64_t flags = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    auto zeroByte = [](std::uint64_t x) { return (x - ones) & ~x & high; };
    flags |= zeroByte(w ^ (ones * '"')) | zeroByte(w ^ (ones * '\\'));
    flags |= ~(((w & ~high) + ones * 0x60) | w) & high;
    if (asciiOnly) flags |= w & high;
    if (flags) return false;
  }
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20 || (asciiOnly && c >= 0x80)) return false;
  }
  return true;
}

}  // namespace

void BaseRenderer::visitNonNullString(std::string_view s) {
  flushBuffer();
  if (plainText(s, escapeUnicode_ || utf8Checked_)) {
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

void BaseRenderer::renderTree(const Value& root) {
  auto scalar = [this](const Value& x) {
    switch (x.kind()) {
      case Value::Kind::Null: visitNull(-1); break;
      case Value::Kind::True: visitTrue(-1); break;
      case Value::Kind::False: visitFalse(-1); break;
      case Value::Kind::Str: visitNonNullString(x.str()); break;
      default: visitFloat64(x.num(), -1); break;
    }
  };
  auto open = [this](const Value& x) {
    flushBuffer();
    buf_.push_back(x.isArr() ? '[' : '{');
    ++depth_;
    indentBuffered_ = true;
  };
  if (!root.isArr() && !root.isObj()) {
    scalar(root);
    return;
  }
  struct Frame {
    const Value* node;
    std::size_t pos;
  };
  std::vector<Frame> stack;
  open(root);
  stack.push_back(Frame{&root, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Value* child = nullptr;
    bool isObj = f.node->isObj();
    if (!isObj) {
      const ArrBuf& a = f.node->arr();
      if (f.pos < a.size()) child = &a[f.pos];
    } else {
      const ObjMap& m = f.node->obj();
      if (f.pos < m.size()) {
        const auto& e = m.entries()[f.pos];
        quoteBuffered_ = true;
        visitingKey_ = true;
        visitNonNullString(e.first);
        buf_.push_back('"');
        visitingKey_ = false;
        buf_.push_back(':');
        if (indent_ != -1) buf_.push_back(' ');
        child = &e.second;
      }
    }
    if (!child) {
      endContainer(isObj ? '}' : ']');
      stack.pop_back();
      if (!stack.empty()) {
        if (!stack.back().node->isObj()) flushBuffer();
        commaBuffered_ = true;
        indentBuffered_ = true;
        ++stack.back().pos;
      }
      continue;
    }
    if (child->isArr() || child->isObj()) {
      open(*child);
      stack.push_back(Frame{child, 0});
      continue;
    }
    scalar(*child);
    if (!isObj) flushBuffer();
    commaBuffered_ = true;
    indentBuffered_ = true;
    ++f.pos;
  }
}

}  // namespace tarvo
