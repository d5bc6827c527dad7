#include "lib/prettyprint/Value.h"

namespace glenth {

struct Value::Node {
  Kind kind = Kind::Null;
  Scalar scalar;
  std::string kindName;
  Prefix prefix = Prefix::Own;
  std::function<IterPtr<Value>()> elements;
  std::function<IterPtr<Entry>()> entries;
  IterPtr<Value> iterator;
  RecordInfo record;
  std::function<std::optional<std::string>()> otherText;
};

template <class T>
std::shared_ptr<Value::Node> Value::scalarNode(Kind kind, T v) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->scalar = Scalar(std::in_place_type<T>, std::move(v));
  return n;
}

Value::Value(bool b) : node_(scalarNode(Kind::Bool, b)) {}
Value::Value(int32_t i) : node_(scalarNode(Kind::Int, i)) {}
Value::Value(int64_t l) : node_(scalarNode(Kind::Long, l)) {}
Value::Value(float f) : node_(scalarNode(Kind::Float, f)) {}
Value::Value(double d) : node_(scalarNode(Kind::Double, d)) {}
Value::Value(const char* s) : node_(scalarNode(Kind::String, std::string(s))) {}
Value::Value(std::string s) : node_(scalarNode(Kind::String, std::move(s))) {}

Value Value::ofChar(char16_t c) { return Value(scalarNode(Kind::Char, c)); }
Value Value::ofByte(int8_t b) { return Value(scalarNode(Kind::Byte, b)); }
Value Value::ofShort(int16_t s) { return Value(scalarNode(Kind::Short, s)); }
Value Value::symbol(std::string name) { return Value(scalarNode(Kind::Symbol, std::move(name))); }

Value Value::none() {
  auto n = std::make_shared<Node>();
  n->kind = Kind::None;
  return Value(n);
}

Value Value::collection(std::string kindName, std::function<IterPtr<Value>()> elements, Prefix prefix) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Collection;
  n->kindName = std::move(kindName);
  n->elements = std::move(elements);
  n->prefix = prefix;
  return Value(n);
}

Value Value::list(std::vector<Value> elements) {
  return collection("List", [e = std::move(elements)] { return iteratorOf(e); });
}
Value Value::set(std::vector<Value> elements) {
  return collection("Set", [e = std::move(elements)] { return iteratorOf(e); }, Prefix::ImmutableHashSet);
}
Value Value::arraySeq(std::vector<Value> elements) {
  return collection("ArraySeq", [e = std::move(elements)] { return iteratorOf(e); }, Prefix::ArraySeq);
}

Value Value::map(std::string kindName, std::function<IterPtr<Entry>()> entries, Prefix prefix) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Map;
  n->kindName = std::move(kindName);
  n->entries = std::move(entries);
  n->prefix = prefix;
  return Value(n);
}
Value Value::map(std::vector<Entry> entries) {
  return map("Map", [e = std::move(entries)] { return iteratorOf(e); }, Prefix::ImmutableHashMap);
}

Value Value::array(std::vector<Value> elements) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Array;
  n->kindName = "Array";
  n->elements = [e = std::move(elements)] { return iteratorOf(e); };
  return Value(n);
}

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
  info.qualifiedName = qualifiedName.empty() ? shortName : std::move(qualifiedName);
  auto values = std::make_shared<std::vector<Value>>();
  for (auto& [name, value] : fields) {
    info.fieldNames.push_back(name);
    values->push_back(value);
  }
  info.arity = static_cast<int32_t>(values->size());
  info.field = [values](int32_t i) { return values->at(static_cast<std::size_t>(i)); };
  info.textForm = [shortName] { return shortName + "()"; };
  return record(std::move(info));
}

Value Value::tuple(std::vector<Value> elements) {
  RecordInfo info;
  std::string arity = std::to_string(elements.size());
  info.shortName = "Tuple" + arity;
  info.qualifiedName = "zarn::Tuple" + arity;
  for (std::size_t i = 1; i <= elements.size(); ++i) {
    std::string name(1, '_');
    name += std::to_string(i);
    info.fieldNames.push_back(std::move(name));
  }
  info.arity = static_cast<int32_t>(elements.size());
  auto values = std::make_shared<std::vector<Value>>(std::move(elements));
  info.field = [values](int32_t i) { return values->at(static_cast<std::size_t>(i)); };
  info.textForm = [] { return std::string("()"); };
  return record(std::move(info));
}

Value Value::other(std::function<std::optional<std::string>()> textForm) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Other;
  n->otherText = std::move(textForm);
  return Value(n);
}

Value::Kind Value::kind() const { return node_ ? node_->kind : Kind::Null; }
const Value::Scalar& Value::scalar() const {
  static const Scalar none;
  return node_ ? node_->scalar : none;
}
const std::string& Value::kindName() const {
  static const std::string none;
  return node_ ? node_->kindName : none;
}
Value::Prefix Value::prefix() const { return node_ ? node_->prefix : Prefix::Own; }
IterPtr<Value> Value::elements() const { return node_->elements(); }
IterPtr<Value::Entry> Value::entries() const { return node_->entries(); }
const IterPtr<Value>& Value::iteratorValue() const { return node_->iterator; }
const Value::RecordInfo& Value::recordInfo() const { return node_->record; }
std::optional<std::string> Value::otherText() const {
  return node_->otherText ? node_->otherText() : std::nullopt;
}

}  // namespace glenth
