#pragma once
// Sum types: a std::variant whose alternatives are cases (VOSTEL_CASE, VOSTEL_SINGLETON) or
// other such variants. A record case is written as an object whose first member is "$type"
// with the case's short name, followed by the record's fields; a singleton case as the bare
// string of its name. Reading accepts the full or the short name; when "$type" is not the
// first member the object is recorded and replayed once the tag is known.
//
//   using ClientToServer = std::variant<RunCommand, Flush>;
//   std::string line = vostel::write(ClientToServer{Flush{}});   // "Flush"
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "lib/serialization/Record.h"
#include "lib/visitor/BufferedValue.h"

namespace vostel {

inline constexpr std::string_view kTagName = "$type";

template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

// The reader of a sum type V: one leaf per case (nested sums flattened, depth first in
// order), each reading its case into a V.
template <class V>
class TaggedReader final : public SimpleReader<V> {
 public:
  struct Leaf {
    std::string tagValue;
    std::string tagShortValue;
    std::shared_ptr<Reader<V>> reader;
  };

  explicit TaggedReader(std::vector<Leaf> leaves) : leaves_(std::move(leaves)) {}

  std::string expectedMsg() const override { return "expected dictionary"; }
  std::string tagKey() const { return std::string(kTagName); }
  std::string toString() const override { return "TaggedReader"; }
  const std::vector<Leaf>& leaves() const { return leaves_; }

  // The case reader of a tag: the first leaf whose full name, or else short name, it is.
  Reader<V>* findReader(std::string_view tag) const {
    for (const auto& l : leaves_) {
      if (l.tagValue == tag) return l.reader.get();
      if (l.tagShortValue == tag) return l.reader.get();
    }
    return nullptr;
  }

  ArrVisitorPtr visitArray(int, int) override { throw core::Abort(expectedMsg()); }
  ObjVisitorPtr visitObject(int, bool, int index) override {
    return std::make_unique<Context>(*this, index);
  }
  Box visitString(std::string_view s, int index) override {
    Reader<V>* r = findReader(s);
    if (!r)
      throw core::AbortException("invalid tag for tagged object: " + std::string(s), index, -1, -1,
                                 nullptr);
    return r->visitString(s, index);
  }

 private:
  static std::string missingTag() {
    return "Missing key \"" + std::string(kTagName) + "\" for tagged dictionary";
  }

  class Context final : public ObjVisitor {
   public:
    Context(const TaggedReader& r, int index) : r_(r), index_(index) {}
    Visitor& visitKey(int index) override {
      if (ctx_) return ctx_->visitKey(index);
      return core::StringVisitor::instance();
    }
    void visitKeyValue(Box k) override {
      if (ctx_) {
        ctx_->visitKeyValue(std::move(k));
        return;
      }
      std::string key = k.takeOr<std::string>();
      if (key == kTagName) return;  // the tag comes first: wait for its value
      ctx_ = core::BufferedBuilder::objectCollector(
          index_, true, core::BufferedValue::str(std::move(key), index_));
    }
    Visitor& subVisitor() override {
      if (ctx_) return ctx_->subVisitor();
      return core::StringVisitor::instance();
    }
    void visitValue(Box v, int index) override {
      if (ctx_) {
        ctx_->visitValue(std::move(v), index);
        return;
      }
      std::string tag = v.takeOr<std::string>();
      Reader<V>* cr = r_.findReader(tag);
      if (!cr) throw core::Abort("invalid tag for tagged object: " + tag);
      ctx_ = cr->visitObject(-1, true, index);
      fastPath_ = true;
    }
    Box visitEnd(int index) override {
      if (!ctx_) throw core::Abort(missingTag());
      if (fastPath_) return ctx_->visitEnd(index);
      core::BufferedValue rec = ctx_->visitEnd(index).template take<core::BufferedValue>();
      const core::BufferedValue* tagValue = nullptr;
      for (const auto& m : *rec.obj) {
        if (isTagName(m.first)) {
          tagValue = &m.second;
          break;
        }
      }
      if (!tagValue) throw core::Abort(missingTag());
      if (tagValue->kind != core::BufferedValue::Kind::Str) {
        throw core::AbortException(
            "expected string for " + std::string(kTagName) + " of tagged dictionary",
            tagValue->index, -1, -1, nullptr);
      }
      Reader<V>* cr = r_.findReader(tagValue->s);
      if (!cr) {
        throw core::AbortException("invalid tag for tagged object: " + tagValue->s, tagValue->index,
                                   -1, -1, nullptr);
      }
      ObjVisitorPtr o = cr->visitObject(-1, true, -1);
      for (const auto& m : *rec.obj) {
        if (isTagName(m.first)) continue;
        Visitor& kv = o->visitKey(-1);
        o->visitKeyValue(m.first.transform(kv));
        Visitor& sub = o->subVisitor();
        o->visitValue(m.second.transform(sub), -1);
      }
      return o->visitEnd(index);
    }

   private:
    static bool isTagName(const core::BufferedValue& k) {
      return k.kind == core::BufferedValue::Kind::Str && k.s == kTagName;
    }
    const TaggedReader& r_;
    int index_;
    ObjVisitorPtr ctx_;
    bool fastPath_ = false;
  };

  std::vector<Leaf> leaves_;
};

template <class V>
class TaggedWriter final : public Writer<V> {
 public:
  Box write0(Visitor& out, const V& v) const override {
    return std::visit([&](const auto& c) { return writeCase(out, c); }, v);
  }
  std::string toString() const override { return "TaggedWriter"; }

  // Writes one case with its tag (a nested sum writes its own tag).
  template <class C>
  static Box writeCase(Visitor& out, const C& c) {
    if constexpr (IsVariant<C>::value) {
      return vostel::writer<C>().write(out, c);
    } else {
      CaseTags tags = vostelTags(static_cast<const C*>(nullptr));
      const auto& w = dynamic_cast<const ObjectWriter<C>&>(vostel::writer<C>());
      if (w.isSingleton()) return out.visitString(tags.shortName, -1);
      ObjVisitorPtr o = out.visitObject(w.length(c) + 1, true, -1);
      Visitor& kv = o->visitKey(-1);
      o->visitKeyValue(kv.visitString(kTagName, -1));
      Visitor& sub = o->subVisitor();
      o->visitValue(sub.visitString(tags.shortName, -1), -1);
      w.writeToObject(*o, c);
      return o->visitEnd(-1);
    }
  }
};

namespace detail {

template <class V, class C>
void addLeaves(std::vector<typename TaggedReader<V>::Leaf>& out) {
  if constexpr (IsVariant<C>::value) {
    auto& inner = dynamic_cast<TaggedReader<C>&>(vostel::reader<C>());
    for (const auto& l : inner.leaves()) {
      auto mapped =
          std::make_shared<MappedReader<C, V>>(*l.reader, [](C&& c) { return V(std::move(c)); });
      out.push_back({l.tagValue, l.tagShortValue, mapped});
    }
  } else {
    CaseTags tags = vostelTags(static_cast<const C*>(nullptr));
    auto mapped = std::make_shared<MappedReader<C, V>>(vostel::reader<C>(),
                                                       [](C&& c) { return V(std::move(c)); });
    out.push_back({std::string(tags.full), std::string(tags.shortName), mapped});
  }
}

}  // namespace detail

// The tagged leaf of one case C of the sum type V: its reader under the two names
// ("annotate").
template <class V, class C>
std::shared_ptr<TaggedReader<V>> annotate(std::string full, std::string shortName) {
  auto mapped = std::make_shared<MappedReader<C, V>>(vostel::reader<C>(),
                                                     [](C&& c) { return V(std::move(c)); });
  std::vector<typename TaggedReader<V>::Leaf> leaves;
  leaves.push_back({std::move(full), std::move(shortName), mapped});
  return std::make_shared<TaggedReader<V>>(std::move(leaves));
}

// Merges the readers of the cases of V, in order (the first that knows a tag wins). Every
// reader must be tagged: "assertion failed: Can only merge Readers of case classes, not
// List(...)" names the others.
template <class V>
std::shared_ptr<TaggedReader<V>> mergeReaders(const std::vector<Visitor*>& readers) {
  std::vector<typename TaggedReader<V>::Leaf> leaves;
  std::string untagged;
  for (Visitor* r : readers) {
    auto* t = dynamic_cast<TaggedReader<V>*>(r);
    if (!t) {
      untagged += (untagged.empty() ? "" : ", ") + (r ? r->toString() : std::string("null"));
      continue;
    }
    for (const auto& l : t->leaves()) leaves.push_back(l);
  }
  if (!untagged.empty()) {
    throw zarn::base::IllegalState(
        "assertion failed: Can only merge Readers of case classes, not List(" + untagged + ")");
  }
  return std::make_shared<TaggedReader<V>>(std::move(leaves));
}

// The reading side of a joined read-writer whose parts are not both tagged: every event goes
// to the reader (a number given as a character range as text), and it is no tagged reader,
// so it cannot be merged as a case.
template <class T>
class JoinedReader final : public Reader<T>, public core::DelegateVisitor {
 public:
  explicit JoinedReader(Reader<T>& r) : DelegateVisitor(r) {}
  std::string toString() const override {
    return "JoinedReadWriter(" + delegatedReader().toString() + ")";
  }
};

// One read-writer of a reader and a writer of T, both living as long as the program. A
// tagged reader with a tagged writer (of a sum type) stays a tagged pair that can be merged
// again into a larger sum type; any other pair reads through a JoinedReader.
template <class T>
ReadWriter<T> join(Reader<T>& r, const Writer<T>& w) {
  if constexpr (IsVariant<T>::value) {
    if (dynamic_cast<TaggedReader<T>*>(&r) && dynamic_cast<const TaggedWriter<T>*>(&w)) {
      return ReadWriter<T>(r, w);
    }
  }
  return ReadWriter<T>(std::make_shared<JoinedReader<T>>(r),
                       std::shared_ptr<const Writer<T>>(&w, [](const Writer<T>*) {}));
}

template <class... Cs>
struct FormatOf<std::variant<Cs...>> {
  using V = std::variant<Cs...>;
  static const ReadWriter<V>& get() {
    static const ReadWriter<V> f = [] {
      std::vector<typename TaggedReader<V>::Leaf> leaves;
      (detail::addLeaves<V, Cs>(leaves), ...);
      return ReadWriter<V>(std::make_shared<TaggedReader<V>>(std::move(leaves)),
                           std::make_shared<TaggedWriter<V>>());
    }();
    return f;
  }
};

}  // namespace vostel
