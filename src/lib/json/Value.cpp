#include "lib/json/Value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/json/NumberParse.h"
#include "lib/json/Parser.h"
#include "lib/json/ParserImpl.h"
#include "lib/json/Renderer.h"
#include "lib/serialization/CharUtils.h"

namespace tarvo {

using vostel::core::ArrVisitor;
using vostel::core::ArrVisitorPtr;
using vostel::core::Box;
using vostel::core::ObjArrVisitor;
using vostel::core::ObjVisitor;
using vostel::core::ObjVisitorPtr;
using vostel::core::Visitor;

const Value True = Value::ofBool(true);
const Value False = Value::ofBool(false);

InvalidData::InvalidData(const Value& data, const std::string& msg)
    : Exception(msg + " (data: " + data.toString() + ")"),
      data_(std::make_shared<Value>(data)),
      msg_(msg) {}

Value Value::ofBool(bool b) noexcept {
  Value v;
  v.kind_ = b ? Kind::True : Kind::False;
  return v;
}
Value Value::ofStr(std::string s) {
  Value v;
  v.kind_ = Kind::Str;
  ::new (&v.str_) std::string(std::move(s));
  return v;
}
Value Value::ofNum(double d) noexcept {
  Value v;
  v.kind_ = Kind::Num;
  v.num_ = d;
  return v;
}
Value Value::ofArr(ArrBuf items) {
  Value v;
  ::new (&v.arr_) ArrBuf(std::move(items));
  v.kind_ = Kind::Arr;
  return v;
}
Value Value::ofObj(ObjMap members) {
  Value v;
  v.obj_ = new ObjMap(std::move(members));
  v.kind_ = Kind::Obj;
  return v;
}
Value Value::ofObj() { return ofObj(ObjMap()); }

Value Arr(std::initializer_list<Value> items) {
  ArrBuf b;
  b.reserve(items.size() > 0 ? items.size() : 1);
  for (const auto& v : items) b.push_back(v);
  return Value::ofArr(std::move(b));
}

Value Obj(std::initializer_list<std::pair<std::string, Value>> members) {
  ObjMap m;
  for (const auto& kv : members) m.put(kv.first, kv.second);
  return Value::ofObj(std::move(m));
}

Value::Value(const Value& o) : kind_(Kind::Null), num_(0) { copyFrom(o); }


Value& Value::operator=(const Value& o) {
  if (this != &o) {
    Value tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    // o may live inside this value; detach it first.
    Value tmp(std::move(o));
    destroy();
    kind_ = tmp.kind_;
    moveFrom(tmp);
  }
  return *this;
}

void Value::destroy() noexcept {
  if (kind_ == Kind::Str) {
    str_.~basic_string();
    kind_ = Kind::Null;
    return;
  }
  if (kind_ != Kind::Arr && kind_ != Kind::Obj) {
    kind_ = Kind::Null;
    return;
  }
  if (kind_ == Kind::Arr) {
    bool flat = true;
    for (const Value& c : arr_) flat &= c.kind_ != Kind::Arr && c.kind_ != Kind::Obj;
    if (flat) {
      arr_.~ArrBuf();
      kind_ = Kind::Null;
      return;
    }
  }
  // Containers are taken apart without recursion: children that are containers are detached
  // onto a work list before their parent is freed.
  std::vector<Value> work;
  work.push_back(std::move(*this));
  kind_ = Kind::Null;
  while (!work.empty()) {
    Value v = std::move(work.back());
    work.pop_back();
    if (v.kind_ == Kind::Arr) {
      for (Value& c : v.arr_) {
        if (c.kind_ == Kind::Arr || c.kind_ == Kind::Obj) work.push_back(std::move(c));
      }
      v.arr_.~ArrBuf();
    } else if (v.kind_ == Kind::Obj) {
      for (auto& e : *v.obj_) {
        if (e.second.kind_ == Kind::Arr || e.second.kind_ == Kind::Obj) work.push_back(std::move(e.second));
      }
      delete v.obj_;
    } else {
      continue;
    }
    v.kind_ = Kind::Null;
  }
}

void Value::copyFrom(const Value& o) {
  std::vector<std::pair<const Value*, Value*>> work;
  work.emplace_back(&o, this);
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    switch (src->kind_) {
      case Kind::Str:
        *dst = Value::ofStr(src->str_);
        break;
      case Kind::Num:
        *dst = Value::ofNum(src->num_);
        break;
      case Kind::Arr: {
        ArrBuf b;
        b.resize(src->arr_.size());
        *dst = Value::ofArr(std::move(b));
        for (std::size_t i = 0; i < src->arr_.size(); ++i) {
          work.emplace_back(&src->arr_[i], &dst->arr_[i]);
        }
        break;
      }
      case Kind::Obj: {
        *dst = Value::ofObj();
        dst->obj_->reserve(src->obj_->size());
        for (const auto& e : *src->obj_) dst->obj_->putNew(e.first, Value());
        auto& de = dst->obj_->entries();
        const auto& se = src->obj_->entries();
        for (std::size_t i = 0; i < se.size(); ++i) work.emplace_back(&se[i].second, &de[i].second);
        break;
      }
      default:
        *dst = Value::ofBool(true);
        dst->kind_ = src->kind_;
        break;
    }
  }
}

const std::string& Value::str() const {
  if (kind_ != Kind::Str) throw InvalidData(*this, "Expected tarvo.Str");
  return str_;
}
double Value::num() const {
  if (kind_ != Kind::Num) throw InvalidData(*this, "Expected tarvo.Num");
  return num_;
}
ArrBuf& Value::arr() {
  if (kind_ != Kind::Arr) throw InvalidData(*this, "Expected tarvo.Arr");
  return arr_;
}
const ArrBuf& Value::arr() const {
  if (kind_ != Kind::Arr) throw InvalidData(*this, "Expected tarvo.Arr");
  return arr_;
}
ObjMap& Value::obj() {
  if (kind_ != Kind::Obj) throw InvalidData(*this, "Expected tarvo.Obj");
  return *obj_;
}
const ObjMap& Value::obj() const {
  if (kind_ != Kind::Obj) throw InvalidData(*this, "Expected tarvo.Obj");
  return *obj_;
}
const Value& Value::operator[](std::string_view key) const { return obj().apply(key); }

std::string Value::render(int indent, bool escapeUnicode) const {
  StringRenderer r(indent, escapeUnicode);
  r.renderTree(*this);
  return r.takeText();
}

void Value::writeBytesTo(std::ostream& out, int indent, bool escapeUnicode) const {
  ByteRenderer r(out, indent, escapeUnicode);
  r.renderTree(*this);
}

bool Value::operator==(const Value& o) const {
  std::vector<std::pair<const Value*, const Value*>> work;
  work.emplace_back(this, &o);
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    if (a == b) continue;
    if (a->kind_ != b->kind_) return false;
    switch (a->kind_) {
      case Kind::Str:
        if (a->str_ != b->str_) return false;
        break;
      case Kind::Num:
        if (!(a->num_ == b->num_)) return false;
        break;
      case Kind::Arr:
        if (a->arr_.size() != b->arr_.size()) return false;
        for (std::size_t i = 0; i < a->arr_.size(); ++i) work.emplace_back(&a->arr_[i], &b->arr_[i]);
        break;
      case Kind::Obj:
        if (a->obj_->size() != b->obj_->size()) return false;
        for (const auto& e : *a->obj_) {
          const Value* bv = b->obj_->get(e.first);
          if (!bv) return false;
          work.emplace_back(&e.second, bv);
        }
        break;
      default:
        break;
    }
  }
  return true;
}

std::size_t Value::hash() const {
  // Shallow, so that it needs no walk: consistent with the structural equality.
  std::size_t h = static_cast<std::size_t>(kind_) * 0x9E3779B97F4A7C15ULL;
  switch (kind_) {
    case Kind::Str: return h ^ std::hash<std::string>{}(str_);
    case Kind::Num: return h ^ std::hash<double>{}(num_ == 0 ? 0.0 : num_);
    case Kind::Arr: return h ^ arr_.size();
    case Kind::Obj: return h ^ obj_->size();
    default: return h;
  }
}

Box Value::transform(Visitor& v) const {
  auto scalar = [](const Value& x, Visitor& vis) -> Box {
    switch (x.kind_) {
      case Kind::Null: return vis.visitNull(-1);
      case Kind::True: return vis.visitTrue(-1);
      case Kind::False: return vis.visitFalse(-1);
      case Kind::Str: return vis.visitString(x.str_, -1);
      default: return vis.visitFloat64(x.num_, -1);
    }
  };
  if (kind_ != Kind::Arr && kind_ != Kind::Obj) return scalar(*this, v);
  struct Frame {
    const Value* node;
    std::size_t pos;
    std::unique_ptr<ObjArrVisitor> ctx;
  };
  std::vector<Frame> stack;
  auto open = [&](const Value& x, Visitor& vis) {
    std::unique_ptr<ObjArrVisitor> ctx;
    if (x.kind_ == Kind::Arr) {
      ctx.reset(vis.visitArray(static_cast<int>(x.arr_.size()), -1).release());
    } else {
      ctx.reset(vis.visitObject(static_cast<int>(x.obj_->size()), true, -1).release());
    }
    stack.push_back(Frame{&x, 0, std::move(ctx)});
  };
  open(*this, v);
  for (;;) {
    Frame& f = stack.back();
    const Value* child = nullptr;
    if (f.node->kind_ == Kind::Arr) {
      if (f.pos < f.node->arr_.size()) child = &f.node->arr_[f.pos];
    } else if (f.pos < f.node->obj_->size()) {
      const auto& e = f.node->obj_->entries()[f.pos];
      auto& o = static_cast<ObjVisitor&>(*f.ctx);
      Visitor& kv = o.visitKey(-1);
      o.visitKeyValue(kv.visitString(e.first, -1));
      child = &e.second;
    }
    if (!child) {
      Box r = f.ctx->visitEnd(-1);
      stack.pop_back();
      if (stack.empty()) return r;
      stack.back().ctx->visitValue(std::move(r), -1);
      ++stack.back().pos;
      continue;
    }
    Visitor& sub = f.ctx->subVisitor();
    if (child->kind_ == Kind::Arr || child->kind_ == Kind::Obj) {
      open(*child, sub);
      continue;
    }
    Box r = scalar(*child, sub);
    f.ctx->visitValue(std::move(r), -1);
    ++f.pos;
  }
}

// ---- building ----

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
  void visitValue(Box v, int) override { map_.put(std::move(key_), v.take<Value>()); }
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
  if (!isJsonNumber(s)) throw vostel::core::NumberFormatException("For input string: \"" + std::string(s) + "\"");
  return parseJsonDouble(s);
}

Box numberFromText(std::string_view s, int decIndex, int expIndex) {
  if (decIndex == -1 && expIndex == -1 && s.size() < 19) {
    bool plain = !s.empty();
    for (std::size_t i = (s.size() > 0 && s[0] == '-') ? 1 : 0; i < s.size(); ++i) plain &= s[i] >= '0' && s[i] <= '9';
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
  return numberFromText(std::string_view(chars + offset, static_cast<std::size_t>(len)), decIndex, expIndex);
}

namespace {

// Builds the tree straight from the parser: children gather on one stack and each
// container takes its slice when it closes, so every container is allocated once at its
// final size.
class TreeSink {
 public:
  void guard(int) {}
  bool inObject() const { return frames_.back().obj; }
  void string(std::string_view s, int) { push(Value::ofStr(std::string(s))); }
  void key(std::string_view s, int) { keys_.emplace_back(s); }
  void number(const char* chars, int offset, int len, int decIndex, int expIndex, int) {
    std::string_view s(chars + offset, static_cast<std::size_t>(len));
    if (decIndex == -1 && expIndex == -1 && len < 19) {
      // Digits already checked by the parser.
      std::size_t k = s[0] == '-' ? 1 : 0;
      std::int64_t acc = 0;
      for (; k < s.size(); ++k) acc = acc * 10 + (s[k] - '0');
      push(Value::ofNum(static_cast<double>(s[0] == '-' ? -acc : acc)));
      return;
    }
    push(Value::ofNum(parseJsonDouble(s)));
  }
  void trueValue(int) { push(Value::ofBool(true)); }
  void falseValue(int) { push(Value::ofBool(false)); }
  void nullValue(int) { push(Value()); }
  void openArray(int) { frames_.push_back(Frame{false, vals_.size(), keys_.size()}); }
  void openObject(int) { frames_.push_back(Frame{true, vals_.size(), keys_.size()}); }
  bool close(int) {
    Frame f = frames_.back();
    frames_.pop_back();
    Value v;
    std::size_t n = vals_.size() - f.valStart;
    if (!f.obj) {
      ArrBuf b;
      b.reserve(n);
      for (std::size_t i = f.valStart; i < vals_.size(); ++i) b.push_back(std::move(vals_[i]));
      v = Value::ofArr(std::move(b));
    } else {
      ObjMap m;
      m.reserve(n);
      for (std::size_t i = 0; i < n; ++i) m.put(std::move(keys_[f.keyStart + i]), std::move(vals_[f.valStart + i]));
      keys_.resize(f.keyStart);
      v = Value::ofObj(std::move(m));
    }
    vals_.resize(f.valStart);
    if (frames_.empty()) {
      result_ = std::move(v);
      return true;
    }
    vals_.push_back(std::move(v));
    return false;
  }
  Value take() { return std::move(result_); }
  void reset() {
    vals_.clear();
    keys_.clear();
    frames_.clear();
    result_ = Value();
    if (vals_.capacity() > 65536) std::vector<Value>().swap(vals_);
    if (keys_.capacity() > 65536) std::vector<std::string>().swap(keys_);
    if (frames_.capacity() > 65536) std::vector<Frame>().swap(frames_);
  }

 private:
  struct Frame {
    bool obj;
    std::size_t valStart;
    std::size_t keyStart;
  };
  void push(Value v) {
    if (frames_.empty()) {
      result_ = std::move(v);
    } else {
      vals_.push_back(std::move(v));
    }
  }
  std::vector<Value> vals_;
  std::vector<std::string> keys_;
  std::vector<Frame> frames_;
  Value result_;
};

}  // namespace

Box FromString::transform(Visitor& v) const { return parseJson(text_, v); }

Value parse(std::string_view text) {
  // The sink's stacks are kept per thread between parses, so that a parse does not grow
  // them from nothing; they are released when a document made them large.
  thread_local TreeSink sink;
  struct Reset {
    TreeSink& s;
    ~Reset() { s.reset(); }
  } reset{sink};
  detail::runParser(text, sink);
  return sink.take();
}

}  // namespace tarvo
