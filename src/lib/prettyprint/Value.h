#pragma once
// The values the pretty printer can walk: the absent value, scalars, strings, symbols, maps,
// collections, the empty optional, iterators, arrays, records (tuples among them) and values
// that only offer a text form. Children are produced on demand, so a collection may be endless.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/prettyprint/Iter.h"

namespace glenth {

// Values built from vectors keep their children in the value itself, and dropping a value
// frees nested children without recursion, so a value of any depth is safe to destroy.
class Value {
 public:
  enum class Kind {
    Null,
    Bool,
    Char,
    Byte,
    Short,
    Int,
    Long,
    Float,
    Double,
    String,
    Symbol,
    Map,
    Collection,
    None,
    Iterator,
    Array,
    Record,
    Other
  };
  // Which collections print under a general prefix rather than their own kind name.
  enum class Prefix { Own, ImmutableHashMap, ImmutableHashSet, ArraySeq };

  using Entry = std::pair<Value, Value>;
  using Scalar = std::variant<std::monostate, bool, char16_t, int8_t, int16_t, int32_t, int64_t,
                              float, double, std::string>;

  struct RecordInfo {
    std::string shortName;      // the prefix it prints with
    std::string qualifiedName;  // its run-time type name
    std::vector<std::string> fieldNames;
    std::function<Value(int32_t)> field;  // called only when the field is walked
    int32_t arity = 0;
    std::function<std::string()> textForm;
  };

  Value() = default;  // the absent value
  Value(std::nullptr_t) {}
  Value(bool b);
  Value(int32_t i);
  Value(int64_t l);
  Value(float f);
  Value(double d);
  Value(const char* s);
  Value(std::string s);
  Value(char) = delete;  // say ofChar or ofByte

  static Value ofChar(char16_t c);
  static Value ofByte(int8_t b);
  static Value ofShort(int16_t s);
  static Value symbol(std::string name);
  static Value none();

  static Value list(std::vector<Value> elements);
  static Value set(std::vector<Value> elements);       // an immutable hash set: "Set"
  static Value arraySeq(std::vector<Value> elements);  // a sequence over an array: "Seq"
  static Value collection(std::string kindName, std::function<IterPtr<Value>()> elements,
                          Prefix prefix = Prefix::Own);
  static Value map(std::vector<Entry> entries);  // an immutable hash map: "Map"
  static Value map(std::string kindName, std::function<IterPtr<Entry>()> entries,
                   Prefix prefix = Prefix::Own);
  static Value array(std::vector<Value> elements);
  static Value iterator(IterPtr<Value> it);

  // A record with named fields; its own text form (shown only when it has no fields) is Name().
  static Value record(std::string shortName, std::vector<std::pair<std::string, Value>> fields,
                      std::string qualifiedName = "");
  static Value record(RecordInfo info);
  // A tuple of two or more elements (a one-element tuple is a record named Tuple1).
  static Value tuple(std::vector<Value> elements);
  // Anything printed through its own text form; std::nullopt prints as null.
  static Value other(std::function<std::optional<std::string>()> textForm);

  Kind kind() const;
  const Scalar& scalar() const;  // Bool to Symbol (a symbol's name is its string)
  const std::string& kindName() const;
  Prefix prefix() const;
  IterPtr<Value> elements() const;  // Collection, Array
  IterPtr<Entry> entries() const;   // Map
  const IterPtr<Value>& iteratorValue() const;
  const RecordInfo& recordInfo() const;
  Value recordField(int32_t index) const;
  std::optional<std::string> otherText() const;

 private:
  struct Node;
  template <class T>
  static std::shared_ptr<Node> scalarNode(Kind kind, T v);
  static Value held(Kind kind, std::string kindName, Prefix prefix, std::vector<Value> items);
  explicit Value(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

}  // namespace glenth
