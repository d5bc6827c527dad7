#pragma once
// The push protocol of all serialization: a producer (the JSON text parser, a value tree, a
// recording, a writer) calls one event per scalar and opens a container visitor per array or
// object; a consumer (a reader, a renderer, a builder) answers each event with its result.
// Results travel as Box; an empty Box is the absent result a reader gives for null.
//
// Text is UTF-8. `index` is the position of the event in the producer's input (-1 when the
// producer has none); it only serves to place failures.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/Exception.h"
#include "lib/visitor/Box.h"

namespace vostel::core {

class ArrVisitor;
class ObjVisitor;
using ArrVisitorPtr = std::unique_ptr<ArrVisitor>;
using ObjVisitorPtr = std::unique_ptr<ObjVisitor>;

class Visitor {
 public:
  virtual ~Visitor() = default;

  virtual ArrVisitorPtr visitArray(int length, int index) = 0;
  virtual Box visitBinary(const std::uint8_t* bytes, int offset, int len, int index) = 0;
  virtual Box visitChar(char16_t c, int index) = 0;
  virtual Box visitExt(std::int8_t tag, const std::uint8_t* bytes, int offset, int len,
                       int index) = 0;
  virtual Box visitFalse(int index) = 0;
  virtual Box visitFloat32(float d, int index) = 0;
  virtual Box visitFloat64(double d, int index) = 0;
  // A number given as chars[offset, offset+len). The default makes a text of it and hands it
  // to visitFloat64StringParts; integer readers and value builders read the range in place.
  virtual Box visitFloat64CharParts(const char* chars, int offset, int len, int decIndex,
                                    int expIndex, int index) {
    return visitFloat64StringParts(std::string_view(chars + offset, static_cast<std::size_t>(len)),
                                   decIndex, expIndex, index);
  }
  virtual Box visitFloat64String(std::string_view s, int index) = 0;
  virtual Box visitFloat64StringParts(std::string_view s, int decIndex, int expIndex,
                                      int index) = 0;
  virtual Box visitInt32(std::int32_t i, int index) = 0;
  virtual Box visitInt64(std::int64_t i, int index) = 0;
  virtual Box visitNull(int index) = 0;
  virtual ObjVisitorPtr visitObject(int length, bool jsonableKeys, int index) = 0;
  // The view may point into the producer's buffer; a consumer that keeps it copies it.
  virtual Box visitString(std::string_view s, int index) = 0;
  virtual Box visitTrue(int index) = 0;
  virtual Box visitUInt64(std::uint64_t i, int index) = 0;

  // Text form used in failure messages that list visitors.
  virtual std::string toString() const { return "Visitor"; }
};

// The receiver of one container's content, discarded after visitEnd.
class ObjArrVisitor {
 public:
  virtual ~ObjArrVisitor() = default;
  virtual bool isObj() const = 0;
  // The visitor of the next element (array) or member value (object); valid until the next
  // call of any operation of this container visitor.
  virtual Visitor& subVisitor() = 0;
  virtual void visitValue(Box v, int index) = 0;
  virtual Box visitEnd(int index) = 0;
};

class ArrVisitor : public ObjArrVisitor {
 public:
  bool isObj() const final { return false; }
};

class ObjVisitor : public ObjArrVisitor {
 public:
  bool isObj() const final { return true; }
  virtual Visitor& visitKey(int index) = 0;
  virtual void visitKeyValue(Box key) = 0;
};

// A source of events of some data.
template <class T>
class Transformer {
 public:
  virtual ~Transformer() = default;
  virtual Box transform(const T& source, Visitor& v) const = 0;
};

// What a visitor raises when the events do not fit what it builds. It carries no position;
// the driver of the visitor turns it into an AbortException at the event's index.
class Abort : public zarn::base::Exception {
 public:
  explicit Abort(const std::string& msg) : Exception(msg) {}
  const std::string& msg() const noexcept { return message(); }
  std::string_view typeName() const noexcept override { return "vostel.core.Abort"; }
  bool operator==(const Abort& o) const { return msg() == o.msg(); }
};

// An Abort placed at an input position: "<clue> at index <index>".
class AbortException : public zarn::base::Exception {
 public:
  AbortException(const std::string& clue, int index, int line, int col, std::exception_ptr cause)
      : Exception(clue + " at index " + std::to_string(index), cause),
        clue_(clue),
        index_(index),
        line_(line),
        col_(col) {}
  const std::string& clue() const noexcept { return clue_; }
  int index() const noexcept { return index_; }
  int line() const noexcept { return line_; }
  int col() const noexcept { return col_; }
  std::string_view typeName() const noexcept override { return "vostel.core.AbortException"; }
  bool operator==(const AbortException& o) const;

 private:
  std::string clue_;
  int index_;
  int line_;
  int col_;
};

// A text that is not a number of the wanted kind; the message is the offending text.
using zarn::base::NumberFormatException;

// Runs f; an Abort raised inside becomes an AbortException at `index` with the Abort as its
// cause. Every other failure, an AbortException included, passes unchanged.
template <class F>
decltype(auto) withAbortAt(int index, F&& f) {
  try {
    return f();
  } catch (const Abort& a) {
    throw AbortException(a.msg(), index, -1, -1, std::current_exception());
  }
}

// Base of readers that accept only some events: every other event fails with
// expectedMsg() followed by the event's kind; null gives the absent result.
class SimpleVisitor : public virtual Visitor {
 public:
  virtual std::string expectedMsg() const = 0;

  ArrVisitorPtr visitArray(int, int) override { fail(" got sequence"); }
  Box visitBinary(const std::uint8_t*, int, int, int) override { fail(" got binary"); }
  Box visitChar(char16_t, int) override { fail(" got char"); }
  Box visitExt(std::int8_t, const std::uint8_t*, int, int, int) override { fail(" got ext"); }
  Box visitFalse(int) override { fail(" got boolean"); }
  Box visitFloat32(float, int) override { fail(" got float32"); }
  Box visitFloat64(double, int) override { fail(" got float64"); }
  Box visitFloat64String(std::string_view, int) override { fail(" got float64 string"); }
  Box visitFloat64StringParts(std::string_view, int, int, int) override { fail(" got number"); }
  Box visitInt32(std::int32_t, int) override { fail(" got int32"); }
  Box visitInt64(std::int64_t, int) override { fail(" got int64"); }
  Box visitNull(int) override { return Box(); }
  ObjVisitorPtr visitObject(int, bool, int) override { fail(" got dictionary"); }
  Box visitString(std::string_view, int) override { fail(" got string"); }
  Box visitTrue(int) override { fail(" got boolean"); }
  Box visitUInt64(std::uint64_t, int) override { fail(" got uint64"); }

 protected:
  [[noreturn]] void fail(const char* got) const { throw Abort(expectedMsg() + got); }
};

// The reader of object keys and tag values: any scalar given as a value becomes its text;
// numbers given as text (the JSON parser's form) are refused ("expected string got number").
class StringVisitor final : public SimpleVisitor {
 public:
  static StringVisitor& instance();
  std::string expectedMsg() const override { return "expected string"; }
  Box visitChar(char16_t c, int) override;
  Box visitFalse(int) override { return Box(std::string("false")); }
  Box visitFloat32(float d, int) override;
  Box visitFloat64(double d, int) override;
  Box visitInt32(std::int32_t i, int) override { return Box(std::to_string(i)); }
  Box visitInt64(std::int64_t i, int) override { return Box(std::to_string(i)); }
  Box visitString(std::string_view s, int) override { return Box(std::string(s)); }
  Box visitTrue(int) override { return Box(std::string("true")); }
  // The 64 bits read as signed, as the peer's platform shows them.
  Box visitUInt64(std::uint64_t i, int) override {
    return Box(std::to_string(static_cast<std::int64_t>(i)));
  }
  std::string toString() const override { return "StringVisitor"; }
};

// Accepts any value of any depth and keeps nothing.
class NoOpVisitor final : public virtual Visitor {
 public:
  static NoOpVisitor& instance();
  ArrVisitorPtr visitArray(int, int) override;
  Box visitBinary(const std::uint8_t*, int, int, int) override { return Box(); }
  Box visitChar(char16_t, int) override { return Box(); }
  Box visitExt(std::int8_t, const std::uint8_t*, int, int, int) override { return Box(); }
  Box visitFalse(int) override { return Box(); }
  Box visitFloat32(float, int) override { return Box(); }
  Box visitFloat64(double, int) override { return Box(); }
  Box visitFloat64CharParts(const char*, int, int, int, int, int) override { return Box(); }
  Box visitFloat64String(std::string_view, int) override { return Box(); }
  Box visitFloat64StringParts(std::string_view, int, int, int) override { return Box(); }
  Box visitInt32(std::int32_t, int) override { return Box(); }
  Box visitInt64(std::int64_t, int) override { return Box(); }
  Box visitNull(int) override { return Box(); }
  ObjVisitorPtr visitObject(int, bool, int) override;
  Box visitString(std::string_view, int) override { return Box(); }
  Box visitTrue(int) override { return Box(); }
  Box visitUInt64(std::uint64_t, int) override { return Box(); }
  std::string toString() const override { return "NoOpVisitor"; }
};

// Forwards every event to another visitor; a number given as a character range reaches it
// as visitFloat64StringParts (the protocol's default is kept).
class DelegateVisitor : public virtual Visitor {
 public:
  explicit DelegateVisitor(Visitor& d) : delegatedReader_(&d) {}
  Visitor& delegatedReader() const { return *delegatedReader_; }

  ArrVisitorPtr visitArray(int length, int index) override {
    return delegatedReader_->visitArray(length, index);
  }
  Box visitBinary(const std::uint8_t* b, int o, int l, int index) override {
    return delegatedReader_->visitBinary(b, o, l, index);
  }
  Box visitChar(char16_t c, int index) override { return delegatedReader_->visitChar(c, index); }
  Box visitExt(std::int8_t t, const std::uint8_t* b, int o, int l, int index) override {
    return delegatedReader_->visitExt(t, b, o, l, index);
  }
  Box visitFalse(int index) override { return delegatedReader_->visitFalse(index); }
  Box visitFloat32(float d, int index) override { return delegatedReader_->visitFloat32(d, index); }
  Box visitFloat64(double d, int index) override {
    return delegatedReader_->visitFloat64(d, index);
  }
  Box visitFloat64String(std::string_view s, int index) override {
    return delegatedReader_->visitFloat64String(s, index);
  }
  Box visitFloat64StringParts(std::string_view s, int d, int e, int index) override {
    return delegatedReader_->visitFloat64StringParts(s, d, e, index);
  }
  Box visitInt32(std::int32_t i, int index) override {
    return delegatedReader_->visitInt32(i, index);
  }
  Box visitInt64(std::int64_t i, int index) override {
    return delegatedReader_->visitInt64(i, index);
  }
  Box visitNull(int index) override { return delegatedReader_->visitNull(index); }
  ObjVisitorPtr visitObject(int length, bool jk, int index) override {
    return delegatedReader_->visitObject(length, jk, index);
  }
  Box visitString(std::string_view s, int index) override {
    return delegatedReader_->visitString(s, index);
  }
  Box visitTrue(int index) override { return delegatedReader_->visitTrue(index); }
  Box visitUInt64(std::uint64_t i, int index) override {
    return delegatedReader_->visitUInt64(i, index);
  }

 protected:
  Visitor* delegatedReader_;
};

// The text of a float or double as the peer's platform shows a number: a value equal, in its
// own precision, to its value narrowed to 32 bits as that integer ("3", "0", and
// "2147483647" for the float 2^31), others in the shortest round-trip form ("2.5", "1.0E10",
// "2.147483648E9" for the double 2^31), and the words NaN, Infinity, -Infinity.
std::string numberText(double d);
std::string numberText(float f);

// The shortest text of a double or float with at least one fraction digit, plain from 1e-3
// up to below 1e7 and otherwise with an exponent ("100.0", "1.0E7", "4.9E-324").
std::string floatText(double d);
std::string floatText(float f);

}  // namespace vostel::core
