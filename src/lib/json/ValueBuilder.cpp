// Building value trees: from the events of any producer, and straight from JSON text.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "lib/json/Parser.h"
#include "lib/json/Value.h"
#include "lib/json/detail/ParserImpl.h"
#include "lib/numbers/NumberParse.h"
#include "lib/visitor/CharUtils.h"

namespace tarvo {

using detail::relocate;
using vostel::core::ArrVisitor;
using vostel::core::ArrVisitorPtr;
using vostel::core::Box;
using vostel::core::ObjArrVisitor;
using vostel::core::ObjVisitor;
using vostel::core::ObjVisitorPtr;
using vostel::core::Visitor;

namespace {

class AstArr final : public ArrVisitor {
 public:
  Visitor& subVisitor() override { return ValueBuilder::instance(); }
  void visitValue(Box v, int) override { buf_.push_back(v.take<Value>()); }
  Box visitEnd(int) override { return Box(Value::ofArr(std::move(buf_))); }

 private:
  ArrBuf buf_;
};

class AstObj final : public ObjVisitor {
 public:
  Visitor& subVisitor() override { return ValueBuilder::instance(); }
  Visitor& visitKey(int) override { return vostel::core::StringVisitor::instance(); }
  void visitKeyValue(Box k) override {
    if (k.empty()) throw zarn::base::IllegalArgument("null keys are not allowed");
    key_ = k.take<std::string>();
  }
  void visitValue(Box v, int) override { map_.put(key_, v.take<Value>()); }
  Box visitEnd(int) override { return Box(Value::ofObj(std::move(map_))); }

 private:
  ObjMap map_;
  std::string key_;
};

// Number texts reach the builder from the parser (valid JSON) or from writers and float
// events ("NaN", "Infinity" and decimal texts).
double parseDouble(std::string_view s) {
  if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (s == "Infinity") return std::numeric_limits<double>::infinity();
  if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (!isJsonNumber(s))
    throw vostel::core::NumberFormatException("For input string: \"" + std::string(s) + "\"");
  return parseJsonDouble(s);
}

Box numberFromText(std::string_view s, int decIndex, int expIndex) {
  if (decIndex == -1 && expIndex == -1 && s.size() < 19) {
    bool plain = !s.empty();
    for (std::size_t i = (s.size() > 0 && s[0] == '-') ? 1 : 0; i < s.size(); ++i)
      plain &= s[i] >= '0' && s[i] <= '9';
    if (plain) {
      return Box(Value::ofNum(static_cast<double>(vostel::core::parseIntegralNum(s, -1, -1))));
    }
  }
  return Box(Value::ofNum(parseDouble(s)));
}

}  // namespace

ValueBuilder& ValueBuilder::instance() {
  static ValueBuilder b;
  return b;
}
ArrVisitorPtr ValueBuilder::visitArray(int, int) { return std::make_unique<AstArr>(); }
ObjVisitorPtr ValueBuilder::visitJsonableObject(int, int) { return std::make_unique<AstObj>(); }

Box ValueBuilder::visitFloat64StringParts(std::string_view s, int decIndex, int expIndex, int) {
  return numberFromText(s, decIndex, expIndex);
}
Box ValueBuilder::visitFloat64CharParts(const char* chars, int offset, int len, int decIndex,
                                        int expIndex, int) {
  return numberFromText(std::string_view(chars + offset, static_cast<std::size_t>(len)), decIndex,
                        expIndex);
}

namespace detail {

// A stack of values or names that move by their bytes: a closing container takes its
// children by copying them in one piece, after which the stack forgets them.
template <class T>
class RelocStack {
 public:
  RelocStack() = default;
  RelocStack(const RelocStack&) = delete;
  RelocStack& operator=(const RelocStack&) = delete;
  ~RelocStack() {
    truncate(0);
    std::free(p_);
  }
  // A new empty element on top.
  T* grab() {
    if (n_ == cap_) grow();
    T* t = ::new (static_cast<void*>(p_ + n_)) T();
    ++n_;
    return t;
  }
  T* at(std::size_t i) noexcept { return p_ + i; }
  std::size_t size() const noexcept { return n_; }
  // Drops the elements from n on, which were moved elsewhere already.
  void forget(std::size_t n) noexcept { n_ = n; }
  void truncate(std::size_t n) noexcept {
    while (n_ > n) p_[--n_].~T();
  }
  // Gives back the memory of a stack that a big document made large.
  void trim() noexcept {
    truncate(0);
    if (cap_ > 65536) {
      std::free(p_);
      p_ = nullptr;
      cap_ = 0;
    }
  }

 private:
  void grow() {
    std::size_t cap = cap_ < 64 ? 64 : cap_ * 2;
    p_ = static_cast<T*>(reallocBlock(p_, cap * sizeof(T)));
    cap_ = cap;
  }
  T* p_ = nullptr;
  std::size_t n_ = 0;
  std::size_t cap_ = 0;
};

// Builds the tree straight from the parser: children gather on one stack and each
// container takes its slice when it closes, so every container is allocated once at its
// final size.
class TreeSink {
 public:
  void guard(int) {}
  bool inObject() const { return frames_.back().obj; }
  void string(std::string_view s, int) {
    Value* v = vals_.grab();
    textInit(v->b_, s);
    v->setKind(Value::Kind::Str);
  }
  void key(std::string_view s, int) { textInit(keys_.grab()->b_, s); }
  void number(const char* chars, int offset, int len, int decIndex, int expIndex, int) {
    std::string_view s(chars + offset, static_cast<std::size_t>(len));
    double d;
    if (decIndex == -1 && expIndex == -1 && len < 19) {
      // Digits already checked by the parser.
      std::size_t k = s[0] == '-' ? 1 : 0;
      std::int64_t acc = 0;
      for (; k < s.size(); ++k) acc = acc * 10 + (s[k] - '0');
      d = static_cast<double>(s[0] == '-' ? -acc : acc);
    } else {
      d = parseJsonDoubleAt(chars, offset, len, decIndex, expIndex);
    }
    Value* v = vals_.grab();
    std::memcpy(v->b_, &d, sizeof d);
    v->setKind(Value::Kind::Num);
  }
  void trueValue(int) { vals_.grab()->setKind(Value::Kind::True); }
  void falseValue(int) { vals_.grab()->setKind(Value::Kind::False); }
  void nullValue(int) { vals_.grab(); }
  void openArray(int) { frames_.push_back(Frame{false, vals_.size(), keys_.size()}); }
  void openObject(int) { frames_.push_back(Frame{true, vals_.size(), keys_.size()}); }
  bool close(int) {
    Frame f = frames_.back();
    std::size_t n = vals_.size() - f.valStart;
    Value v;
    if (!f.obj) {
      if (n > 0) {
        ArrBuf::Rep* r = ArrBuf::newRep(n);
        std::memcpy(static_cast<void*>(r + 1), static_cast<const void*>(vals_.at(f.valStart)),
                    n * sizeof(Value));
        r->size = static_cast<std::uint32_t>(n);
        vals_.forget(f.valStart);
        ArrBuf b;
        b.r_ = r;
        ::new (static_cast<void*>(v.b_)) ArrBuf(std::move(b));
      } else {
        ::new (static_cast<void*>(v.b_)) ArrBuf();
      }
      v.setKind(Value::Kind::Arr);
    } else {
      ObjMap m;
      if (n > 0) {
        m.adopt(keys_.at(f.keyStart), vals_.at(f.valStart), n);
        keys_.forget(f.keyStart);
        vals_.forget(f.valStart);
      }
      ::new (static_cast<void*>(v.b_)) ObjMap(std::move(m));
      v.setKind(Value::Kind::Obj);
    }
    frames_.pop_back();
    relocate(vals_.grab(), &v);
    return frames_.empty();
  }
  // The finished document: the one value left on the stack.
  Value take() {
    Value v;
    relocate(&v, vals_.at(0));
    vals_.forget(0);
    return v;
  }
  void reset() {
    vals_.trim();
    keys_.trim();
    frames_.clear();
    if (frames_.capacity() > 65536) std::vector<Frame>().swap(frames_);
  }

 private:
  struct Frame {
    bool obj;
    std::size_t valStart;
    std::size_t keyStart;
  };
  RelocStack<Value> vals_;
  RelocStack<Name> keys_;
  std::vector<Frame> frames_;
};

}  // namespace detail

Box FromString::transform(Visitor& v) const { return parseJson(text_, v); }

Value parse(std::string_view text) {
  // The sink's stacks are kept per thread between parses, so that a parse does not grow
  // them from nothing; they are released when a document made them large.
  thread_local detail::TreeSink sink;
  struct Reset {
    detail::TreeSink& s;
    ~Reset() { s.reset(); }
  } reset{sink};
  detail::runParser(text, sink);
  return sink.take();
}

}  // namespace tarvo
