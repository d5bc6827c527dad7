#pragma once
// The type classes of the serialization library: a Reader<T> is a visitor whose results hold
// a T, a Writer<T> pushes a T into any visitor, a ReadWriter<T> pairs the two. format<T>()
// finds the read-writer of a type: the standard types are built in (see Standard.h), records
// declare theirs with VOSTEL_RECORD (Record.h), other types with a function
// `vostelFormat(const T*)` found by argument-dependent lookup.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/visitor/Visitor.h"

namespace vostel {

using core::ArrVisitor;
using core::ArrVisitorPtr;
using core::Box;
using core::ObjArrVisitor;
using core::ObjVisitor;
using core::ObjVisitorPtr;
using core::Visitor;

// A visitor whose results hold T (an empty result is the absent value of a null).
template <class T>
class Reader : public virtual Visitor {
 public:
  using value_type = T;
};

// A Reader that accepts only some events; the others fail with expectedMsg() and the
// event's kind.
template <class T>
class SimpleReader : public Reader<T>, public core::SimpleVisitor {};

template <class T>
class Writer {
 public:
  using value_type = T;
  virtual ~Writer() = default;
  // The type's own events for v; returns out's result.
  virtual Box write0(Visitor& out, const T& v) const = 0;
  Box write(Visitor& out, const T& v) const { return write0(out, v); }
  Box transform(const T& v, Visitor& out) const { return write0(out, v); }
  virtual std::string toString() const { return "Writer"; }
};

// A writer of values written as objects, whose members can also be written into an object
// that someone else opened (the tagged writer writes them after the tag member).
template <class T>
class ObjectWriter : public Writer<T> {
 public:
  virtual int length(const T& v) const = 0;
  virtual void writeToObject(ObjVisitor& o, const T& v) const = 0;
  // A singleton case is written as its bare tag inside a sum type.
  virtual bool isSingleton() const { return false; }
  Box write0(Visitor& out, const T& v) const override {
    ObjVisitorPtr o = out.visitObject(length(v), true, -1);
    writeToObject(*o, v);
    return o->visitEnd(-1);
  }
};

// Writes one member: the key as a string, the value through w.
template <class F>
void writeMember(ObjVisitor& o, std::string_view key, const Writer<F>& w, const F& v) {
  Visitor& kv = o.visitKey(-1);
  o.visitKeyValue(kv.visitString(key, -1));
  Visitor& sub = o.subVisitor();
  o.visitValue(w.write(sub, v), -1);
}

// A reader and a writer of one type. Readers and writers live as long as the program; the
// read-writer keeps alive the ones it was made with.
template <class T>
class ReadWriter {
 public:
  ReadWriter(std::shared_ptr<Reader<T>> r, std::shared_ptr<const Writer<T>> w)
      : reader_(std::move(r)), writer_(std::move(w)) {}
  // Over readers and writers that outlive it.
  ReadWriter(Reader<T>& r, const Writer<T>& w)
      : reader_(std::shared_ptr<Reader<T>>(&r, [](Reader<T>*) {})),
        writer_(std::shared_ptr<const Writer<T>>(&w, [](const Writer<T>*) {})) {}

  Reader<T>& reader() const { return *reader_; }
  const Writer<T>& writer() const { return *writer_; }
  const std::shared_ptr<Reader<T>>& readerPtr() const { return reader_; }
  const std::shared_ptr<const Writer<T>>& writerPtr() const { return writer_; }

  // The read-writer of V made from this one: g turns a read T into a V, f a V to write into
  // a T.
  template <class V>
  ReadWriter<V> bimap(std::function<T(const V&)> f, std::function<V(T&&)> g) const;

 private:
  std::shared_ptr<Reader<T>> reader_;
  std::shared_ptr<const Writer<T>> writer_;
};

// join(reader, writer), which pairs a reader and a writer into one read-writer, is in
// Tagged.h: a tagged pair stays tagged.

// ---- mapping ----

// Forwards every event to `inner` and passes each result through `post`; a container's
// result passes once, when it ends, through `postEnd`. The base of readers that read another
// type and turn its results into theirs.
template <class T>
class PostingReader : public Reader<T>, public core::DelegateVisitor {
 public:
  explicit PostingReader(Visitor& inner) : DelegateVisitor(inner) {}

  virtual Box post(Box r) const = 0;
  virtual Box postEnd(Box r) const { return post(std::move(r)); }

  ArrVisitorPtr visitArray(int length, int index) override {
    return std::make_unique<PostArr>(delegatedReader().visitArray(length, index), *this);
  }
  ObjVisitorPtr visitObject(int length, bool jk, int index) override {
    return std::make_unique<PostObj>(delegatedReader().visitObject(length, jk, index), *this);
  }
  Box visitBinary(const std::uint8_t* b, int o, int l, int i) override {
    return post(DelegateVisitor::visitBinary(b, o, l, i));
  }
  Box visitChar(char16_t c, int i) override { return post(DelegateVisitor::visitChar(c, i)); }
  Box visitExt(std::int8_t t, const std::uint8_t* b, int o, int l, int i) override {
    return post(DelegateVisitor::visitExt(t, b, o, l, i));
  }
  Box visitFalse(int i) override { return post(DelegateVisitor::visitFalse(i)); }
  Box visitFloat32(float d, int i) override { return post(DelegateVisitor::visitFloat32(d, i)); }
  Box visitFloat64(double d, int i) override { return post(DelegateVisitor::visitFloat64(d, i)); }
  Box visitFloat64CharParts(const char* c, int o, int l, int d, int e, int i) override {
    return post(delegatedReader().visitFloat64CharParts(c, o, l, d, e, i));
  }
  Box visitFloat64String(std::string_view s, int i) override {
    return post(DelegateVisitor::visitFloat64String(s, i));
  }
  Box visitFloat64StringParts(std::string_view s, int d, int e, int i) override {
    return post(DelegateVisitor::visitFloat64StringParts(s, d, e, i));
  }
  Box visitInt32(std::int32_t v, int i) override { return post(DelegateVisitor::visitInt32(v, i)); }
  Box visitInt64(std::int64_t v, int i) override { return post(DelegateVisitor::visitInt64(v, i)); }
  Box visitNull(int i) override { return post(DelegateVisitor::visitNull(i)); }
  Box visitString(std::string_view s, int i) override {
    return post(DelegateVisitor::visitString(s, i));
  }
  Box visitTrue(int i) override { return post(DelegateVisitor::visitTrue(i)); }
  Box visitUInt64(std::uint64_t v, int i) override {
    return post(DelegateVisitor::visitUInt64(v, i));
  }

 private:
  class PostArr final : public ArrVisitor {
   public:
    PostArr(ArrVisitorPtr inner, const PostingReader& r) : inner_(std::move(inner)), r_(r) {}
    Visitor& subVisitor() override { return inner_->subVisitor(); }
    void visitValue(Box v, int i) override { inner_->visitValue(std::move(v), i); }
    Box visitEnd(int i) override { return r_.postEnd(inner_->visitEnd(i)); }

   private:
    ArrVisitorPtr inner_;
    const PostingReader& r_;
  };
  class PostObj final : public ObjVisitor {
   public:
    PostObj(ObjVisitorPtr inner, const PostingReader& r) : inner_(std::move(inner)), r_(r) {}
    Visitor& subVisitor() override { return inner_->subVisitor(); }
    Visitor& visitKey(int i) override { return inner_->visitKey(i); }
    void visitKeyValue(Box k) override { inner_->visitKeyValue(std::move(k)); }
    void visitValue(Box v, int i) override { inner_->visitValue(std::move(v), i); }
    Box visitEnd(int i) override { return r_.postEnd(inner_->visitEnd(i)); }

   private:
    ObjVisitorPtr inner_;
    const PostingReader& r_;
  };
};

// Reads through `inner` (a reader of S) and maps each present result with f; a container is
// mapped once, when it ends.
template <class S, class T>
class MappedReader final : public PostingReader<T> {
 public:
  MappedReader(Visitor& inner, std::function<T(S&&)> f)
      : PostingReader<T>(inner), f_(std::move(f)) {}

  std::string toString() const override {
    return "MappedReader(" + this->delegatedReader().toString() + ")";
  }

  Box post(Box r) const override {
    if (r.empty()) return r;
    return Box(f_(r.take<S>()));
  }
  // Containers: applied to whatever the end gives, an absent result mapped from S{}.
  Box postEnd(Box r) const override { return Box(f_(r.takeOr<S>())); }

 private:
  std::function<T(S&&)> f_;
};

// A writer of V through a writer of T.
template <class V, class T>
class ContramappedWriter final : public Writer<V> {
 public:
  ContramappedWriter(const Writer<T>& inner, std::shared_ptr<const Writer<T>> keep,
                     std::function<T(const V&)> f)
      : inner_(inner), keep_(std::move(keep)), f_(std::move(f)) {}
  Box write0(Visitor& out, const V& v) const override { return inner_.write(out, f_(v)); }

 private:
  const Writer<T>& inner_;
  std::shared_ptr<const Writer<T>> keep_;
  std::function<T(const V&)> f_;
};

template <class T>
template <class V>
ReadWriter<V> ReadWriter<T>::bimap(std::function<T(const V&)> f, std::function<V(T&&)> g) const {
  auto r = std::make_shared<MappedReader<T, V>>(*reader_, std::move(g));
  // The mapped reader refers to this read-writer's reader; keep it alive with it.
  std::shared_ptr<Reader<V>> rr(r.get(), [r, keep = reader_](Reader<V>*) mutable { r.reset(); });
  auto w = std::make_shared<ContramappedWriter<V, T>>(*writer_, writer_, std::move(f));
  return ReadWriter<V>(std::move(rr), std::move(w));
}

// A reader whose results pass through f: the map operation of readers.
template <class S, class T>
std::shared_ptr<Reader<T>> mapReader(Reader<S>& r, std::function<T(S&&)> f) {
  return std::make_shared<MappedReader<S, T>>(r, std::move(f));
}

// ---- lookup ----

template <class T, class = void>
struct FormatOf {
  static const ReadWriter<T>& get() { return vostelFormat(static_cast<const T*>(nullptr)); }
};

template <class T>
const ReadWriter<T>& format() {
  return FormatOf<T>::get();
}
template <class T>
Reader<T>& reader() {
  return format<T>().reader();
}
template <class T>
const Writer<T>& writer() {
  return format<T>().writer();
}

// A function-local read-writer built from one object that is both reader and writer.
template <class T, class RW>
const ReadWriter<T>& staticFormat() {
  static RW rw;
  static const ReadWriter<T> f(static_cast<Reader<T>&>(rw), static_cast<const Writer<T>&>(rw));
  return f;
}

}  // namespace vostel
