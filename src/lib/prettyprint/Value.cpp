/*
 * Builds values as shared nodes and gives typed access to them. Each factory fills the node fields
 * its kind needs. Children come either from a producer function, run anew on each request, or from
 * a vector in the node, read through a HeldIterator; the accessors prefer the producer when there
 * is one. Copying a Value shares its node, so a node must not change once its value has been
 * handed out.
 */
#include "lib/prettyprint/Value.h"

namespace glenth {

struct Value::Node {
  Node() = default;
  Node(const Node&) = delete;
  ~Node();

  // Decides which of the fields below carry meaning; the others keep their defaults.
  Kind kind = Kind::Null;
  // Children held here rather than inside producers, so that destruction can unnest them.
  std::vector<Value> items;
  std::vector<Entry> pairs;
  Scalar scalar;
  std::string kindName;
  Prefix prefix = Prefix::Own;
  // When set, these take precedence over items and pairs, which then stay empty.
  std::function<IterPtr<Value>()> elements;
  std::function<IterPtr<Entry>()> entries;
  IterPtr<Value> iterator;
  RecordInfo record;
  std::function<std::optional<std::string>()> otherText;
};

// Frees nested children with a work list instead of recursion. For a chain A, B, C, dropping A
// moves B to pending; B gives up C before it dies, so its own destructor finds nothing to take,
// and the call stack stays shallow at any depth. Only items and pairs are walked, not values
// captured by producers.
Value::Node::~Node() {
  std::vector<std::shared_ptr<const Node>> pending;
  auto takeFrom = [&pending](Node& n) {
    auto take = [&pending](Value& v) {
      // Only a child with no other owner is taken. A shared one just loses a reference and is
      // unnested later by its last owner.
      if (v.node_ && v.node_.use_count() == 1) pending.push_back(std::move(v.node_));
    };
    for (Value& v : n.items) take(v);
    for (Entry& e : n.pairs) {
      take(e.first);
      take(e.second);
    }
  };
  takeFrom(*this);
  while (!pending.empty()) {
    // Moved out before the pop and held locally, because takeFrom may push to pending and
    // reallocate it.
    std::shared_ptr<const Node> n = std::move(pending.back());
    pending.pop_back();
    // The last owner may empty the node before it goes; nothing else can reach it.
    takeFrom(const_cast<Node&>(*n));
  }
}

namespace {
// The children of a node, pulled one at a time; the node is kept alive meanwhile.
template <class T>
class HeldIterator final : public Iterator<T> {
 public:
  // items points into the node that owner holds, so the iterator stays valid after the Value it
  // came from is gone. owner is typed as void because Node is private to Value.
  HeldIterator(std::shared_ptr<const void> owner, const std::vector<T>* items)
      : owner_(std::move(owner)), items_(items) {}
  bool hasNext() override { return pos_ < items_->size(); }
  T next() override {
    if (pos_ >= items_->size()) throw krovi::NoSuchElement();
    return (*items_)[pos_++];
  }

 private:
  std::shared_ptr<const void> owner_;
  const std::vector<T>* items_;
  std::size_t pos_ = 0;
};
}  // namespace

template <class T>
std::shared_ptr<Value::Node> Value::scalarNode(Kind kind, T v) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  // Naming the alternative stores the value as exactly T, so an int8_t can't end up as one of the
  // wider integers.
  n->scalar = Scalar(std::in_place_type<T>, std::move(v));
  return n;
}

Value::Value(bool b) : node_(scalarNode(Kind::Bool, b)) {}
Value::Value(int32_t i) : node_(scalarNode(Kind::Int, i)) {}
Value::Value(int64_t l) : node_(scalarNode(Kind::Long, l)) {}
Value::Value(float f) : node_(scalarNode(Kind::Float, f)) {}
Value::Value(double d) : node_(scalarNode(Kind::Double, d)) {}
// Without this overload a string literal would become a Bool, since pointer to bool ranks above
// the conversion to std::string. The pointer must not be null.
Value::Value(const char* s) : node_(scalarNode(Kind::String, std::string(s))) {}
Value::Value(std::string s) : node_(scalarNode(Kind::String, std::move(s))) {}

Value Value::ofChar(char16_t c) { return Value(scalarNode(Kind::Char, c)); }
Value Value::ofByte(int8_t b) { return Value(scalarNode(Kind::Byte, b)); }
Value Value::ofShort(int16_t s) { return Value(scalarNode(Kind::Short, s)); }
// Symbols and strings both store a std::string, so only the kind tells them apart.
Value Value::symbol(std::string name) { return Value(scalarNode(Kind::Symbol, std::move(name))); }

Value Value::none() {
  auto n = std::make_shared<Node>();
  n->kind = Kind::None;
  return Value(n);
}

// The producer is stored, not run, so a collection costs nothing until its elements are asked for.
// An empty function makes elements() fall back to the empty items, which reads as an empty
// collection.
Value Value::collection(std::string kindName, std::function<IterPtr<Value>()> elements,
                        Prefix prefix) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Collection;
  n->kindName = std::move(kindName);
  n->elements = std::move(elements);
  n->prefix = prefix;
  return Value(n);
}

// Shared builder for the kinds whose children are given up front; with elements left unset,
// elements() reads items.
Value Value::held(Kind kind, std::string kindName, Prefix prefix, std::vector<Value> items) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->kindName = std::move(kindName);
  n->prefix = prefix;
  n->items = std::move(items);
  return Value(n);
}

Value Value::list(std::vector<Value> elements) {
  return held(Kind::Collection, "List", Prefix::Own, std::move(elements));
}
// Elements are kept as given, in order and with duplicates; uniqueness is up to the caller.
Value Value::set(std::vector<Value> elements) {
  return held(Kind::Collection, "Set", Prefix::ImmutableHashSet, std::move(elements));
}
Value Value::arraySeq(std::vector<Value> elements) {
  return held(Kind::Collection, "ArraySeq", Prefix::ArraySeq, std::move(elements));
}

Value Value::map(std::string kindName, std::function<IterPtr<Entry>()> entries, Prefix prefix) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Map;
  n->kindName = std::move(kindName);
  n->entries = std::move(entries);
  n->prefix = prefix;
  return Value(n);
}
// Entries keep the given order, and equal keys are not merged.
Value Value::map(std::vector<Entry> entries) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Map;
  n->kindName = "Map";
  n->prefix = Prefix::ImmutableHashMap;
  n->pairs = std::move(entries);
  return Value(n);
}

Value Value::array(std::vector<Value> elements) {
  return held(Kind::Array, "Array", Prefix::Own, std::move(elements));
}

// The node holds the iterator itself, so copies of this value share one position and what one
// reader takes is gone for the others.
Value Value::iterator(IterPtr<Value> it) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Iterator;
  n->iterator = std::move(it);
  return Value(n);
}

Value Value::record(RecordInfo info) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Record;
  n->record = std::move(info);
  return Value(n);
}

Value Value::record(std::string shortName, std::vector<std::pair<std::string, Value>> fields,
                    std::string qualifiedName) {
  RecordInfo info;
  info.shortName = shortName;
  // An empty qualifiedName falls back to the short name. For record("P", {{"x", 1}}) both names
  // are "P", the arity is 1 and recordField(0) gives 1.
  info.qualifiedName = qualifiedName.empty() ? shortName : std::move(qualifiedName);
  std::vector<Value> values;
  for (auto& [name, value] : fields) {
    info.fieldNames.push_back(name);
    values.push_back(std::move(value));
  }
  info.arity = static_cast<int32_t>(values.size());
  info.textForm = [shortName] { return shortName + "()"; };
  Value v = record(std::move(info));
  // The children are attached after the node exists because RecordInfo has no place for them. The
  // cast is valid since the node was created non-const and v is still its only owner; info.field
  // stays unset, so recordField reads items.
  const_cast<Node&>(*v.node_).items = std::move(values);
  return v;
}

Value Value::tuple(std::vector<Value> elements) {
  RecordInfo info;
  std::string arity = std::to_string(elements.size());
  info.shortName = "Tuple" + arity;
  info.qualifiedName = "zarn::Tuple" + arity;
  // Names count from 1 while recordField counts from 0: a pair is a Tuple2 with fields _1 and _2,
  // and _1 is at index 0.
  for (std::size_t i = 1; i <= elements.size(); ++i) {
    std::string name(1, '_');
    name += std::to_string(i);
    info.fieldNames.push_back(std::move(name));
  }
  info.arity = static_cast<int32_t>(elements.size());
  info.textForm = [] { return std::string("()"); };
  Value v = record(std::move(info));
  const_cast<Node&>(*v.node_).items = std::move(elements);
  return v;
}

Value Value::other(std::function<std::optional<std::string>()> textForm) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Other;
  n->otherText = std::move(textForm);
  return Value(n);
}

// The absent value has no node. This accessor and the next three allow for that; the later ones
// dereference node_, so check kind() before calling them.
Value::Kind Value::kind() const { return node_ ? node_->kind : Kind::Null; }
const Value::Scalar& Value::scalar() const {
  // Returned by reference, so the fallback has to outlive the call.
  static const Scalar none;
  return node_ ? node_->scalar : none;
}
const std::string& Value::kindName() const {
  static const std::string none;
  return node_ ? node_->kindName : none;
}
Value::Prefix Value::prefix() const { return node_ ? node_->prefix : Prefix::Own; }
IterPtr<Value> Value::elements() const {
  if (node_->elements) return node_->elements();
  // Each call starts a new iterator at the first child, so stored children can be walked
  // repeatedly.
  return std::make_shared<HeldIterator<Value>>(node_, &node_->items);
}
IterPtr<Value::Entry> Value::entries() const {
  if (node_->entries) return node_->entries();
  return std::make_shared<HeldIterator<Entry>>(node_, &node_->pairs);
}
const IterPtr<Value>& Value::iteratorValue() const { return node_->iterator; }
const Value::RecordInfo& Value::recordInfo() const { return node_->record; }
Value Value::recordField(int32_t index) const {
  // The callback gets the index unchecked and must handle its range itself.
  if (node_->record.field) return node_->record.field(index);
  // at() throws for an index outside the stored fields; a negative one turns into a huge size and
  // throws too.
  return node_->items.at(static_cast<std::size_t>(index));
}
std::optional<std::string> Value::otherText() const {
  // An unset function reads the same as one that returns no text.
  return node_->otherText ? node_->otherText() : std::nullopt;
}

}  // namespace glenth
