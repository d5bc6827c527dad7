/*
 * Connects C++ types to streams of visitor events. A reader is itself a visitor: it receives the
 * events of an input and returns the finished value in a Box, while a writer sends the events of a
 * value to whatever visitor it is given. Containers hand out a fresh child visitor for each array
 * or object and look up the formats of their elements through reader<E>() and writer<E>(), so
 * formats nest to suit the type. The FormatOf specializations at the end tie each type to one
 * static pair of reader and writer. Those readers are shared, so the state of a read belongs in
 * the child visitors.
 */
#pragma once
// The standard read-writers: unit, booleans, texts, characters, integers of every width,
// doubles and floats, optional values, sequences, maps (from objects or arrays of pairs),
// pairs and tuples, two-alternative values, shared/unique pointers (null for none) and the
// generic JSON value tree.
//
// Integers: a number text is read exactly (fraction dropped toward zero, "1e+2" is 100,
// "15e-1" is 1); a value outside the reader's type fails with NumberFormatException rather
// than being cut down to its low bits.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "lib/base/Either.h"
#include "lib/json/Msg.h"
#include "lib/json/Value.h"
#include "lib/serialization/Types.h"
#include "lib/visitor/CharUtils.h"

namespace vostel {

namespace detail {

// Both also accept NaN, Infinity and -Infinity, and throw NumberFormatException for text that is
// no number.
double parseDoubleText(std::string_view s);
float parseFloatText(std::string_view s);
// The text becomes the whole message of the exception, so callers pass the number as it was read.
[[noreturn]] void outOfRange(const std::string& text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Narrows v to T or fails with the given text. For a signed 8-bit T, 200 throws; for an unsigned
// one it passes.
template <class T>
T checkedIntegral(std::int64_t v, std::string_view text) {
  if constexpr (std::is_signed_v<T>) {
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      outOfRange(std::string(text));
    }
  } else {
    // Negative values are rejected first, so the conversion to unsigned keeps the value. The
    // comparison is unsigned because the maximum of a 64-bit unsigned T does not fit a signed
    // 64-bit number.
    if (v < 0 ||
        static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      outOfRange(std::string(text));
    }
  }
  return static_cast<T>(v);
}

// Truncation toward zero; NaN gives 0; outside the type fails.
template <class T, class F>
T castFloating(F f) {
  // This has to come first: comparisons with NaN are false, so it would pass the range test and
  // reach a cast that is undefined for it.
  if (std::isnan(f)) return 0;
  // The fraction goes before the range test, so 255.9 still fits an unsigned 8-bit type and -0.5
  // reads as 0 for an unsigned one.
  F t = std::trunc(f);
  // The limits are held in long double because F may round them. As a float, 2147483647 becomes
  // 2147483648, and a comparison with that would let an unfit value through to the cast.
  constexpr long double lo = static_cast<long double>(std::numeric_limits<T>::min());
  constexpr long double hi = static_cast<long double>(std::numeric_limits<T>::max());
  if (static_cast<long double>(t) < lo || static_cast<long double>(t) > hi)
    outOfRange(core::numberText(f));
  return static_cast<T>(t);
}

}  // namespace detail

// ---- unit ----

class UnitRW final : public SimpleReader<std::monostate>, public Writer<std::monostate> {
 public:
  std::string expectedMsg() const override { return "expected unit"; }
  // Null and an object with whatever members both read as unit; writing gives null.
  Box visitNull(int) override { return Box(std::monostate{}); }
  ObjVisitorPtr visitObject(int, bool, int) override;
  Box write0(Visitor& out, const std::monostate&) const override { return out.visitNull(-1); }
};

// ---- booleans ----

class BooleanRW final : public SimpleReader<bool>, public Writer<bool> {
 public:
  std::string expectedMsg() const override { return "expected boolean"; }
  Box visitTrue(int) override { return Box(true); }
  Box visitFalse(int) override { return Box(false); }
  // Accepts the words true and false in upper, lower or mixed ASCII case, and throws
  // IllegalArgument for other text.
  Box visitString(std::string_view s, int) override;
  Box write0(Visitor& out, const bool& v) const override {
    return v ? out.visitTrue(-1) : out.visitFalse(-1);
  }
  std::string toString() const override { return "BooleanReader"; }
};

// ---- texts ----

class StringRW final : public SimpleReader<std::string>, public Writer<std::string> {
 public:
  std::string expectedMsg() const override { return "expected string"; }
  Box visitString(std::string_view s, int) override { return Box(std::string(s)); }
  Box visitTrue(int) override { return Box(std::string("true")); }
  Box visitFalse(int) override { return Box(std::string("false")); }
  Box visitChar(char16_t c, int) override;
  Box visitInt32(std::int32_t i, int) override { return Box(std::to_string(i)); }
  Box visitInt64(std::int64_t i, int) override { return Box(std::to_string(i)); }
  Box visitUInt64(std::uint64_t i, int) override {
    return Box(std::to_string(static_cast<std::int64_t>(i)));
  }
  Box visitFloat64(double d, int) override { return Box(core::numberText(d)); }
  Box visitFloat32(float d, int) override { return Box(core::numberText(d)); }
  // A number that arrives as text is kept as it was written: 1.50 stays 1.50 instead of being
  // parsed and printed again.
  Box visitFloat64StringParts(std::string_view s, int, int, int) override {
    return Box(std::string(s));
  }
  Box write0(Visitor& out, const std::string& v) const override { return out.visitString(v, -1); }
  std::string toString() const override { return "StringReader"; }
};

// Handles one UTF-16 unit. Text gives its first character, and a number is taken as the unit's
// code, so 65 reads as the letter A.
class CharRW final : public SimpleReader<char16_t>, public Writer<char16_t> {
 public:
  std::string expectedMsg() const override { return "expected char"; }
  Box visitChar(char16_t c, int) override { return Box(c); }
  Box visitString(std::string_view s, int) override;
  Box visitInt32(std::int32_t i, int) override { return Box(static_cast<char16_t>(i)); }
  Box visitInt64(std::int64_t i, int) override { return Box(static_cast<char16_t>(i)); }
  Box visitUInt64(std::uint64_t i, int) override { return Box(static_cast<char16_t>(i)); }
  Box visitFloat32(float f, int) override;
  Box visitFloat64(double d, int) override;
  Box visitFloat64StringParts(std::string_view s, int decIndex, int expIndex, int) override {
    return Box(static_cast<char16_t>(core::parseIntegralNum(s, decIndex, expIndex)));
  }
  // Locates the decimal point and the exponent, then shares the path of numbers whose parts are
  // already known.
  Box visitFloat64String(std::string_view s, int) override {
    return visitFloat64StringParts(s, core::findDecIndex(s), core::findExpIndex(s), -1);
  }
  Box write0(Visitor& out, const char16_t& v) const override { return out.visitChar(v, -1); }
};

// ---- numbers ----

// Every reader of a number: "expected number" for what is no number.
template <class T>
class NumericReader : public SimpleReader<T> {
 public:
  std::string expectedMsg() const override { return "expected number"; }
  // The string rule: a number text given as a string.
  Box visitString(std::string_view s, int) override {
    // Quoted numbers and number texts both end in visitFloat64StringParts, so a derived reader
    // decides there how text becomes its type. The this-> is needed because the method comes from
    // a base that depends on T.
    return this->visitFloat64StringParts(s, core::findDecIndex(s), core::findExpIndex(s), -1);
  }
  Box visitFloat64String(std::string_view s, int) override {
    return this->visitFloat64StringParts(s, core::findDecIndex(s), core::findExpIndex(s), -1);
  }
};

// One class serves the integer types of every width. Text and integer events pass through
// checkedIntegral and floating-point events through castFloating, so 300 sent to an 8-bit reader
// fails with the message 300.
template <class T>
class IntegralRW final : public NumericReader<T>, public Writer<T> {
 public:
  Box visitInt32(std::int32_t i, int) override {
    return Box(detail::checkedIntegral<T>(i, std::to_string(i)));
  }
  Box visitInt64(std::int64_t i, int) override {
    return Box(detail::checkedIntegral<T>(i, std::to_string(i)));
  }
  Box visitUInt64(std::uint64_t i, int) override {
    // The full unsigned range is taken directly, since a detour through a signed 64-bit number
    // would lose its upper half. Two types are named because uint64_t and unsigned long long can
    // be distinct types of the same width.
    if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, unsigned long long>) {
      return Box(static_cast<T>(i));
    } else {
      // Values above the signed maximum are refused before the cast below, which would turn them
      // negative.
      if (i > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        detail::outOfRange(std::to_string(i));
      }
      return Box(detail::checkedIntegral<T>(static_cast<std::int64_t>(i), std::to_string(i)));
    }
  }
  Box visitFloat32(float f, int) override { return Box(detail::castFloating<T>(f)); }
  Box visitFloat64(double d, int) override { return Box(detail::castFloating<T>(d)); }
  Box visitFloat64CharParts(const char* chars, int offset, int len, int decIndex, int expIndex,
                            int) override {
    // A view of the caller's characters; a string is made from it only if the range check fails.
    std::string_view s(chars + offset, static_cast<std::size_t>(len));
    return Box(detail::checkedIntegral<T>(core::parseIntegralNum(s, decIndex, expIndex), s));
  }
  Box visitFloat64StringParts(std::string_view s, int decIndex, int expIndex, int) override {
    return Box(detail::checkedIntegral<T>(core::parseIntegralNum(s, decIndex, expIndex), s));
  }
  Box write0(Visitor& out, const T& v) const override {
    // Picks the narrowest event that holds every value of T: signed types up to 32 bits and
    // unsigned ones up to 16 go out as int32.
    if constexpr (sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>)) {
      return out.visitInt32(static_cast<std::int32_t>(v), -1);
    } else if constexpr (std::is_signed_v<T> || sizeof(T) == 4) {
      // An unsigned 32-bit value needs this wider event, since 4000000000 does not fit int32.
      // Signed 64-bit values share it.
      return out.visitInt64(static_cast<std::int64_t>(v), -1);
    } else {
      // What is left is the unsigned 64-bit types, whose upper half fits no signed event.
      return out.visitUInt64(static_cast<std::uint64_t>(v), -1);
    }
  }
};

class DoubleRW final : public NumericReader<double>, public Writer<double> {
 public:
  Box visitInt32(std::int32_t i, int) override { return Box(static_cast<double>(i)); }
  // Above 2^53 not every integer has a double, so the nearest is taken: 9007199254740993 reads as
  // 9007199254740992.
  Box visitInt64(std::int64_t i, int) override { return Box(static_cast<double>(i)); }
  Box visitUInt64(std::uint64_t i, int) override {
    return Box(static_cast<double>(static_cast<std::int64_t>(i)));
  }
  Box visitFloat32(float f, int) override { return Box(static_cast<double>(f)); }
  Box visitFloat64(double d, int) override { return Box(d); }
  // The positions of point and exponent are not needed, as the parser goes through the whole text
  // itself. Named values such as Infinity given as a string arrive here too.
  Box visitFloat64StringParts(std::string_view s, int, int, int) override {
    return Box(detail::parseDoubleText(s));
  }
  Box write0(Visitor& out, const double& v) const override { return out.visitFloat64(v, -1); }
};

class FloatRW final : public NumericReader<float>, public Writer<float> {
 public:
  Box visitInt32(std::int32_t i, int) override { return Box(static_cast<float>(i)); }
  Box visitInt64(std::int64_t i, int) override { return Box(static_cast<float>(i)); }
  Box visitUInt64(std::uint64_t i, int) override {
    return Box(static_cast<float>(static_cast<std::int64_t>(i)));
  }
  Box visitFloat32(float f, int) override { return Box(f); }
  Box visitFloat64(double d, int) override { return Box(static_cast<float>(d)); }
  // Parses straight to float; going through double would round twice and could end on a
  // neighbouring float.
  Box visitFloat64StringParts(std::string_view s, int, int, int) override {
    return Box(detail::parseFloatText(s));
  }
  Box write0(Visitor& out, const float& v) const override { return out.visitFloat32(v, -1); }
};

// ---- optional values ----

// Reads a T through its own reader and hands it on wrapped (Wrap::wrap); a null gives the empty
// wrapper (Wrap::none). Optional values and pointers differ only in those two.
template <class Out, class T, class Wrap>
class WrappingReader final : public PostingReader<Out> {
 public:
  // T's reader is looked up during construction. For a record that holds itself this still ends,
  // because RecordRW looks up the readers of its fields only on first use.
  WrappingReader() : PostingReader<Out>(vostel::reader<T>()) {}
  // Null is caught here, before T's reader can see it, so a T that has its own reading of null
  // does not get the chance.
  Box visitNull(int) override { return Wrap::none(); }
  Box post(Box r) const override { return Wrap::wrap(std::move(r)); }
};

template <class T>
struct OptionWrap {
  static Box none() { return Box(std::optional<T>()); }
  static Box wrap(Box r) {
    // An empty box holds no T to take out, so it is handed on as it is.
    if (r.empty()) return r;
    return Box(std::optional<T>(r.take<T>()));
  }
};
template <class T>
using OptionReader = WrappingReader<std::optional<T>, T, OptionWrap<T>>;

// Nothing marks the presence of a value. In an optional of an optional, an empty inner one is
// therefore written as null and reads back as an empty outer one.
template <class T>
class OptionWriter final : public Writer<std::optional<T>> {
 public:
  Box write0(Visitor& out, const std::optional<T>& v) const override {
    if (!v) return out.visitNull(-1);
    return vostel::writer<T>().write(out, *v);
  }
};

// ---- pointers (null for none), for records that hold themselves ----

template <class P, class T>
struct PointerWrap {
  static Box none() { return Box(P()); }
  static Box wrap(Box r) {
    // Unlike OptionWrap, an empty result becomes a null pointer here.
    if (r.empty()) return Box(P());
    // A unique pointer gets an object of its own. Other pointer types are built from a
    // shared_ptr<T>, which also covers shared_ptr<const T> because that conversion is implicit.
    if constexpr (std::is_same_v<P, std::unique_ptr<T>>) {
      return Box(std::make_unique<T>(r.take<T>()));
    } else {
      return Box(P(std::make_shared<T>(r.take<T>())));
    }
  }
};
template <class P, class T>
using PointerReader = WrappingReader<P, T, PointerWrap<P, T>>;

template <class P, class T>
class PointerWriter final : public Writer<P> {
 public:
  // Writes the object pointed to, not its identity: two pointers to one object are written twice
  // and read back as two objects. The pointers must not form a cycle, or writing would not end.
  Box write0(Visitor& out, const P& v) const override {
    if (!v) return out.visitNull(-1);
    return vostel::writer<T>().write(out, *v);
  }
};

// ---- sequences ----

template <class C>
class SeqReader final : public SimpleReader<C> {
 public:
  using E = typename C::value_type;
  std::string expectedMsg() const override { return "expected sequence"; }
  // Each array gets its own collector. The reader is one shared object, and for a vector of
  // vectors several arrays are open at the same time.
  ArrVisitorPtr visitArray(int, int) override { return std::make_unique<Collector>(); }

 private:
  class Collector final : public ArrVisitor {
   public:
    Visitor& subVisitor() override { return vostel::reader<E>(); }
    void visitValue(Box v, int) override { items_.push_back(v.takeOr<E>()); }
    // The items are moved out, so the collector is spent after this call.
    Box visitEnd(int) override { return Box(std::move(items_)); }

   private:
    C items_;
  };
};

// Announces the size first and then sends the elements in their own order.
template <class C>
class SeqWriter final : public Writer<C> {
 public:
  using E = typename C::value_type;
  Box write0(Visitor& out, const C& v) const override {
    ArrVisitorPtr a = out.visitArray(static_cast<int>(v.size()), -1);
    const Writer<E>& w = vostel::writer<E>();
    for (const auto& e : v) {
      // Asked for again before each element, since the target may hand out a different visitor
      // each time, as TupleReader does.
      Visitor& sub = a->subVisitor();
      a->visitValue(w.write(sub, e), -1);
    }
    return a->visitEnd(-1);
  }
};

// ---- tuples ----

template <class Tup>
class TupleReader final : public SimpleReader<Tup> {
 public:
  static constexpr int N = static_cast<int>(std::tuple_size_v<Tup>);
  std::string expectedMsg() const override { return "expected sequence"; }
  ArrVisitorPtr visitArray(int, int) override { return std::make_unique<Slots>(); }

 private:
  // Finds the reader for a position known only at run time by stepping through the compile-time
  // indexes. For position 1, I = 0 does not match and the call moves on to I = 1. The last index
  // is not compared, so the position must be below the tuple's size.
  template <std::size_t I = 0>
  static Visitor& readerAt(int i) {
    if constexpr (I + 1 < std::tuple_size_v<Tup>) {
      if (static_cast<int>(I) != i) return readerAt<I + 1>(i);
    }
    return vostel::reader<std::tuple_element_t<I, Tup>>();
  }
  // Steps through the indexes as readerAt does, so that the box is opened as the type of its own
  // slot.
  template <std::size_t I = 0>
  static void store(Tup& t, int i, Box& v) {
    if constexpr (I + 1 < std::tuple_size_v<Tup>) {
      if (static_cast<int>(I) != i) return store<I + 1>(t, i, v);
    }
    std::get<I>(t) = v.takeOr<std::tuple_element_t<I, Tup>>();
  }

  class Slots final : public ArrVisitor {
   public:
    // The remainder keeps surplus elements readable with the slots' readers, so that the real
    // count is known at the end.
    Visitor& subVisitor() override { return readerAt(count_ % N); }
    void visitValue(Box v, int) override {
      // The count goes up only after storing: subVisitor and the visitValue that follows it must
      // see the same position.
      store(value_, count_ % N, v);
      ++count_;
    }
    Box visitEnd(int) override {
      // Too few and too many elements both fail here. Three items for a pair give "expected 2
      // items in sequence, found 3".
      if (count_ != N) {
        throw core::Abort("expected " + std::to_string(N) + " items in sequence, found " +
                          std::to_string(count_));
      }
      return Box(std::move(value_));
    }

   private:
    Tup value_{};
    int count_ = 0;
  };
};

template <class Tup>
class TupleWriter final : public Writer<Tup> {
 public:
  Box write0(Visitor& out, const Tup& v) const override {
    ArrVisitorPtr a = out.visitArray(static_cast<int>(std::tuple_size_v<Tup>), -1);
    // The fold over the comma operator visits the elements strictly from left to right, as an
    // array needs.
    std::apply(
        [&](const auto&... e) {
          (
              [&](const auto& x) {
                using E = std::decay_t<decltype(x)>;
                // decay_t above strips the reference and const from the element's type, which
                // leaves the plain type its format is registered under.
                Visitor& sub = a->subVisitor();
                a->visitValue(vostel::writer<E>().write(sub, x), -1);
              }(e),
              ...);
        },
        v);
    return a->visitEnd(-1);
  }
};

// ---- maps ----

template <class M>
class MapReader final : public SimpleReader<M> {
 public:
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  // Two input forms lead to the same map: {"a": 1} and [["a", 1]]. The second also suits keys that
  // have no text form.
  std::string expectedMsg() const override { return "expected map or sequence"; }
  ObjVisitorPtr visitObject(int, bool, int) override { return std::make_unique<Members>(); }
  ArrVisitorPtr visitArray(int, int) override { return std::make_unique<Pairs>(); }

 private:
  class Members final : public ObjVisitor {
   public:
    // Keys pass through the reader of K, so the key text "12" becomes 12 in a map with integer
    // keys.
    Visitor& visitKey(int) override { return vostel::reader<K>(); }
    void visitKeyValue(Box k) override { key_ = k.takeOr<K>(); }
    Visitor& subVisitor() override { return vostel::reader<V>(); }
    // The key was left here by visitKeyValue and is moved away now, so each value needs its key
    // event first. A repeated key keeps its last value, unlike a record's repeated member, which
    // keeps its first.
    void visitValue(Box v, int) override { map_.insert_or_assign(std::move(key_), v.takeOr<V>()); }
    Box visitEnd(int) override { return Box(std::move(map_)); }

   private:
    M map_;
    K key_{};
  };
  class Pairs final : public ArrVisitor {
   public:
    // A pair is read by TupleReader, so an element must be an array of exactly two items.
    Visitor& subVisitor() override { return vostel::reader<std::pair<K, V>>(); }
    void visitValue(Box v, int) override {
      // A null element gives an empty box, which holds no pair to take.
      if (v.empty()) throw core::Abort("expected sequence got null");
      auto p = v.take<std::pair<K, V>>();
      // As in the object form, a later pair replaces an earlier one with the same key.
      map_.insert_or_assign(std::move(p.first), std::move(p.second));
    }
    Box visitEnd(int) override { return Box(std::move(map_)); }

   private:
    M map_;
  };
};

// Writes the object form whatever the key type is. Members follow the map's own iteration order:
// by key for std::map, unspecified for std::unordered_map.
template <class M>
class MapWriter final : public Writer<M> {
 public:
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  Box write0(Visitor& out, const M& m) const override {
    ObjVisitorPtr o = out.visitObject(static_cast<int>(m.size()), true, -1);
    const Writer<K>& kw = vostel::writer<K>();
    const Writer<V>& vw = vostel::writer<V>();
    for (const auto& [k, v] : m) {
      // The four calls per member have a fixed order: key visitor, key, value visitor, value.
      // MapReader, for one, stores the value under the key it was given last.
      Visitor& kv = o->visitKey(-1);
      o->visitKeyValue(kw.write(kv, k));
      Visitor& sub = o->subVisitor();
      o->visitValue(vw.write(sub, v), -1);
    }
    return o->visitEnd(-1);
  }
};

// ---- two alternatives ----

// zarn::base::Either, written [0, left] or [1, right].
using zarn::base::Either;

template <class L, class R>
class EitherReader final : public SimpleReader<Either<L, R>> {
 public:
  std::string expectedMsg() const override { return "expected sequence"; }
  ArrVisitorPtr visitArray(int, int) override { return std::make_unique<Elements>(); }

 private:
  // Works in two steps: the first element is the tag, and it selects the reader of the element
  // after it. For [1, "x"], tag 1 sets side_ to 2 and "x" is read as the right alternative.
  class Elements final : public ArrVisitor {
   public:
    Visitor& subVisitor() override {
      if (side_ == 0) return vostel::reader<std::int32_t>();
      if (side_ == 1) return vostel::reader<L>();
      return vostel::reader<R>();
    }
    void visitValue(Box v, int) override {
      if (side_ == 0) {
        // Tested before take, since a null tag leaves nothing to take.
        if (v.empty()) throw zarn::base::IllegalArgument("invalid either tag: null");
        int tag = v.take<std::int32_t>();
        if (tag != 0 && tag != 1)
          throw zarn::base::IllegalArgument("invalid either tag: " + std::to_string(tag));
        // Shifted by one because 0 already means that the tag has not been read.
        side_ = tag + 1;
        return;
      }
      if (side_ == 1) {
        result_ = Either<L, R>::left(v.takeOr<L>());
      } else {
        result_ = Either<L, R>::right(v.takeOr<R>());
      }
    }
    Box visitEnd(int) override {
      // An array that ends before its value, such as [] or [0], yields an empty box.
      if (!result_) return Box();
      return Box(std::move(*result_));
    }

   private:
    // 0 while the tag is awaited, 1 for left, 2 for right.
    int side_ = 0;
    // Stays empty until a side has been read, so Either needs no default value.
    std::optional<Either<L, R>> result_;
  };
};

template <class L, class R>
class EitherWriter final : public Writer<Either<L, R>> {
 public:
  Box write0(Visitor& out, const Either<L, R>& e) const override {
    ArrVisitorPtr a = out.visitArray(2, -1);
    Visitor& t = a->subVisitor();
    // The tag goes out as number text; the -1 positions say that it has neither a decimal point
    // nor an exponent.
    a->visitValue(t.visitFloat64StringParts(e.isLeft() ? "0" : "1", -1, -1, -1), -1);
    Visitor& sub = a->subVisitor();
    if (e.isLeft()) {
      a->visitValue(vostel::writer<L>().write(sub, e.leftValue()), -1);
    } else {
      a->visitValue(vostel::writer<R>().write(sub, e.rightValue()), -1);
    }
    return a->visitEnd(-1);
  }
};

// ---- the generic JSON value ----

class JsValueReader final : public Reader<tarvo::Value>, public core::DelegateVisitor {
 public:
  // The events of the input go to the tree builder, so the value is the tree that the builder
  // makes.
  JsValueReader() : DelegateVisitor(tarvo::ValueBuilder::instance()) {}
  Box visitFloat64CharParts(const char* c, int o, int l, int d, int e, int i) override {
    return delegatedReader().visitFloat64CharParts(c, o, l, d, e, i);
  }
  std::string toString() const override { return "JsValueR"; }
};

class JsValueWriter final : public Writer<tarvo::Value> {
 public:
  // A tree replays its own events into the target, so no writer is looked up for its parts.
  Box write0(Visitor& out, const tarvo::Value& v) const override { return v.transform(out); }
};

// ---- the MessagePack value ----

class MsgValueReader final : public Reader<mibra::Msg>, public core::DelegateVisitor {
 public:
  // The same arrangement as JsValueReader, with the MessagePack builder as the target.
  MsgValueReader() : DelegateVisitor(mibra::MsgBuilder::instance()) {}
  std::string toString() const override { return "MsgValueR"; }
};

class MsgValueWriter final : public Writer<mibra::Msg> {
 public:
  Box write0(Visitor& out, const mibra::Msg& v) const override { return v.transform(out); }
};

// ---- lookup of the standard formats ----

template <class T>
struct FormatOf<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                    !std::is_same_v<T, char16_t> && !std::is_same_v<T, char> &&
                                    !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t>>> {
  // The condition above leaves out bool and the character types. bool and char16_t have formats of
  // their own below, while signed and unsigned char count as 8-bit integers.
  static const ReadWriter<T>& get() { return staticFormat<T, IntegralRW<T>>(); }
};
template <>
struct FormatOf<bool> {
  static const ReadWriter<bool>& get() { return staticFormat<bool, BooleanRW>(); }
};
template <>
struct FormatOf<std::string> {
  static const ReadWriter<std::string>& get() { return staticFormat<std::string, StringRW>(); }
};
template <>
struct FormatOf<char16_t> {
  static const ReadWriter<char16_t>& get() { return staticFormat<char16_t, CharRW>(); }
};
template <>
struct FormatOf<double> {
  static const ReadWriter<double>& get() { return staticFormat<double, DoubleRW>(); }
};
template <>
struct FormatOf<float> {
  static const ReadWriter<float>& get() { return staticFormat<float, FloatRW>(); }
};
template <>
struct FormatOf<std::monostate> {
  static const ReadWriter<std::monostate>& get() { return staticFormat<std::monostate, UnitRW>(); }
};
template <>
struct FormatOf<tarvo::Value> {
  static const ReadWriter<tarvo::Value>& get() {
    // The statics are made on the first call, once even with several threads, and then shared. The
    // pair is built from the reader and the writer, so they come before it.
    static JsValueReader r;
    static const JsValueWriter w;
    static const ReadWriter<tarvo::Value> f(r, w);
    return f;
  }
};

template <>
struct FormatOf<mibra::Msg> {
  static const ReadWriter<mibra::Msg>& get() {
    static MsgValueReader r;
    static const MsgValueWriter w;
    static const ReadWriter<mibra::Msg> f(r, w);
    return f;
  }
};

// Holds one reader, one writer and their pair for each combination of types. The reader is not
// const, since visiting changes a visitor in general, yet concurrent and nested reads share it: a
// reader used here must keep no state of a running read in itself.
template <class T, class R, class W>
const ReadWriter<T>& pairedFormat() {
  static R r;
  static const W w;
  static const ReadWriter<T> f(r, w);
  return f;
}

template <class T>
struct FormatOf<std::optional<T>> {
  static const ReadWriter<std::optional<T>>& get() {
    return pairedFormat<std::optional<T>, OptionReader<T>, OptionWriter<T>>();
  }
};
template <class T>
struct FormatOf<std::shared_ptr<T>> {
  static const ReadWriter<std::shared_ptr<T>>& get() {
    return pairedFormat<std::shared_ptr<T>, PointerReader<std::shared_ptr<T>, T>,
                        PointerWriter<std::shared_ptr<T>, T>>();
  }
};
// Reads and writes through the format of plain T; only the finished pointer adds the const.
template <class T>
struct FormatOf<std::shared_ptr<const T>> {
  static const ReadWriter<std::shared_ptr<const T>>& get() {
    return pairedFormat<std::shared_ptr<const T>, PointerReader<std::shared_ptr<const T>, T>,
                        PointerWriter<std::shared_ptr<const T>, T>>();
  }
};
template <class T>
struct FormatOf<std::unique_ptr<T>> {
  static const ReadWriter<std::unique_ptr<T>>& get() {
    return pairedFormat<std::unique_ptr<T>, PointerReader<std::unique_ptr<T>, T>,
                        PointerWriter<std::unique_ptr<T>, T>>();
  }
};
template <class T, class A>
struct FormatOf<std::vector<T, A>> {
  static const ReadWriter<std::vector<T, A>>& get() {
    return pairedFormat<std::vector<T, A>, SeqReader<std::vector<T, A>>,
                        SeqWriter<std::vector<T, A>>>();
  }
};
// A pair counts as a tuple of two, so it is written as [first, second]. MapReader relies on this
// for its array form.
template <class A, class B>
struct FormatOf<std::pair<A, B>> {
  static const ReadWriter<std::pair<A, B>>& get() {
    return pairedFormat<std::pair<A, B>, TupleReader<std::pair<A, B>>,
                        TupleWriter<std::pair<A, B>>>();
  }
};
template <class... Ts>
struct FormatOf<std::tuple<Ts...>> {
  static const ReadWriter<std::tuple<Ts...>>& get() {
    return pairedFormat<std::tuple<Ts...>, TupleReader<std::tuple<Ts...>>,
                        TupleWriter<std::tuple<Ts...>>>();
  }
};
// The comparator and the allocator are part of the type, so maps that differ only in those get
// separate formats.
template <class K, class V, class C, class A>
struct FormatOf<std::map<K, V, C, A>> {
  using M = std::map<K, V, C, A>;
  static const ReadWriter<M>& get() { return pairedFormat<M, MapReader<M>, MapWriter<M>>(); }
};
template <class K, class V, class H, class E, class A>
struct FormatOf<std::unordered_map<K, V, H, E, A>> {
  using M = std::unordered_map<K, V, H, E, A>;
  static const ReadWriter<M>& get() { return pairedFormat<M, MapReader<M>, MapWriter<M>>(); }
};
// Both alternatives need formats of their own, which are looked up when a value is read or
// written.
template <class L, class R>
struct FormatOf<Either<L, R>> {
  static const ReadWriter<Either<L, R>>& get() {
    return pairedFormat<Either<L, R>, EitherReader<L, R>, EitherWriter<L, R>>();
  }
};

}  // namespace vostel
