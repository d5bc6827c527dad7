/*
 * Builds layout trees from values and formats floating-point numbers as Java-style text. A public
 * call packs the walker's settings into one shared, constant state, and the recursive walk passes
 * that state down with a depth that grows with nesting. walk picks a node by the value's kind and
 * leaves records to walkRecord, which chooses between plain text, an infix form, a tuple and a
 * named call. Children of collections and of records written as calls sit behind iterators that
 * call walk again when pulled, so their closures hold the state they need.
 */
#include "lib/prettyprint/Walker.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>

#include "lib/base/Utf.h"
#include "lib/prettyprint/Util.h"

namespace glenth {

namespace {

// What lazily walked children need of the walker; copied so that a sequence pulled after the
// printer is gone still works.
struct WalkState {
  HandlersPtr handlers;
  std::string tuplePrefix;
  bool escapeUnicode;
  bool showFieldNames;
};
using WalkStatePtr = std::shared_ptr<const WalkState>;

// Values nest as deep as their producer likes, but layout recurses once per level: below this
// depth a value prints as "..." so that no input can exhaust the stack.
constexpr int32_t kMaxDepth = 400;

TreePtr walk(const WalkStatePtr& st, const Value& value, int32_t depth);

// The depth is used as given for each element, so the caller adds the level before calling.
IterPtr<TreePtr> walkAll(const WalkStatePtr& st, IterPtr<Value> values, int32_t depth) {
  return mapIterator<Value, TreePtr>(std::move(values),
                                     [st, depth](Value v) { return walk(st, v, depth); });
}

IterPtr<TreePtr> productElements(const WalkStatePtr& st, const Value& record, int32_t depth) {
  const Value::RecordInfo& info = record.recordInfo();
  // The position is shared because the generator's captures are constant while the count has to
  // advance from one pull to the next.
  auto index = std::make_shared<int32_t>(0);
  // A one-field record shows its field without a name even when names are asked for.
  bool named = st->showFieldNames && info.arity >= 2;
  // The record is held so that its field producer outlives this call.
  return std::make_shared<GeneratorIterator<TreePtr>>(
      [st, record, index, named, depth]() -> std::optional<TreePtr> {
        const Value::RecordInfo& info = record.recordInfo();
        if (*index >= info.arity) return std::nullopt;
        int32_t i = (*index)++;
        TreePtr tree = walk(st, record.recordField(i), depth);
        if (!named) return tree;
        // at() throws if the record lists fewer names than its arity.
        const std::string& name = info.fieldNames.at(static_cast<std::size_t>(i));
        // A name that is no identifier, such as my-field, is shown between backquotes.
        std::string key = ProductSupport::isIdentifier(name) ? name : "`" + name + "`";
        return std::make_shared<KeyValue>(std::move(key), std::move(tree));
      });
}

TreePtr literal(std::string body) { return std::make_shared<Literal>(std::move(body)); }

// The text is asked for only when the node is rendered; an empty function and a missing text both
// print as null.
TreePtr lazyText(std::function<std::optional<std::string>()> text) {
  return std::make_shared<Lazy>([text = std::move(text)](const Ctx&) {
    std::optional<std::string> t = text ? text() : std::nullopt;
    return singleIterator<std::string>(t ? *t : "null");
  });
}

TreePtr walkRecord(const WalkStatePtr& st, const Value& value, int32_t depth) {
  const Value::RecordInfo& info = value.recordInfo();
  if (info.arity == 0)
    return lazyText([value] { return std::optional<std::string>(value.recordInfo().textForm()); });
  if (info.arity == 2 && Util::isOperator(info.shortName)) {
    // Both operands are walked here and now, unlike call arguments. A long chain of operators
    // therefore recurses at once, and the growing depth is what ends it.
    TreePtr lhs = walk(st, value.recordField(0), depth + 1);
    TreePtr rhs = walk(st, value.recordField(1), depth + 1);
    return std::make_shared<Infix>(lhs, info.shortName, rhs);
  }
  const std::string& q = info.qualifiedName;
  const std::string& prefix = st->tuplePrefix;
  // The size test comes first so that a character exists after the prefix. Only that one character
  // is looked at: Tuple2 and Tuple22 match, Tuple1 does not. A match prints with an empty name in
  // front of its elements.
  if (q.size() > prefix.size() && q.compare(0, prefix.size(), prefix) == 0 &&
      q[prefix.size()] >= '2' && q[prefix.size()] <= '9') {
    auto index = std::make_shared<int32_t>(0);
    return std::make_shared<Apply>("", std::make_shared<GeneratorIterator<TreePtr>>(
                                           [st, value, index, depth]() -> std::optional<TreePtr> {
                                             if (*index >= value.recordInfo().arity)
                                               return std::nullopt;
                                             return walk(st, value.recordField((*index)++),
                                                         depth + 1);
                                           }));
  }
  return std::make_shared<Apply>(info.shortName, productElements(st, value, depth + 1));
}

TreePtr walk(const WalkStatePtr& st, const Value& value, int32_t depth) {
  // Depth 400 is still walked and 401 gives the dots. The test precedes the handlers, so they are
  // not asked about values below the limit either.
  if (depth > kMaxDepth) return literal("...");
  if (st->handlers && *st->handlers) {
    // A handler's tree replaces the built-in one entirely; an empty result falls through to the
    // rules below.
    if (std::optional<TreePtr> t = (*st->handlers)(value)) return *t;
  }
  const Value::Scalar& s = value.scalar();
  switch (value.kind()) {
    case Value::Kind::Null:
      return literal("null");
    case Value::Kind::Bool:
      return literal(std::get<bool>(s) ? "true" : "false");
    case Value::Kind::Char: {
      // Escaping works on UTF-16 units, so the quoted text is built in UTF-16 and converted once
      // at the end.
      std::u16string out = u"'";
      Util::escapeChar(std::get<char16_t>(s), out, st->escapeUnicode);
      out += u'\'';
      return literal(zarn::base::toUtf8(out));
    }
    case Value::Kind::Byte:
      return literal(std::to_string(std::get<int8_t>(s)));
    case Value::Kind::Short:
      return literal(std::to_string(std::get<int16_t>(s)));
    case Value::Kind::Int:
      return literal(std::to_string(std::get<int32_t>(s)));
    case Value::Kind::Long:
      // The suffix tells a Long from an Int: 5L against 5.
      return literal(std::to_string(std::get<int64_t>(s)) + "L");
    case Value::Kind::Float:
      return literal(floatText(std::get<float>(s)) + "F");
    case Value::Kind::Double:
      return literal(doubleText(std::get<double>(s)));
    case Value::Kind::String: {
      const std::string& str = std::get<std::string>(s);
      // Text with a line break goes between triple quotes exactly as it is, without escaping;
      // other text is quoted and escaped on one line.
      if (str.find_first_of("\n\r") != std::string::npos) return literal("\"\"\"" + str + "\"\"\"");
      return literal(Util::literalize(std::string_view(str), st->escapeUnicode));
    }
    case Value::Kind::Symbol:
      return literal("'" + std::get<std::string>(s));
    case Value::Kind::Map: {
      auto entries = value.entries();
      return std::make_shared<Apply>(
          StringPrefix(value),
          mapIterator<Value::Entry, TreePtr>(entries, [st, depth](Value::Entry e) {
            // Two levels are added because the arrow node stands between the map and its keys and
            // values.
            TreePtr k = walk(st, e.first, depth + 2);
            TreePtr v = walk(st, e.second, depth + 2);
            return TreePtr(std::make_shared<Infix>(k, "->", v));
          }));
    }
    case Value::Kind::Collection:
      return std::make_shared<Apply>(StringPrefix(value), walkAll(st, value.elements(), depth + 1));
    case Value::Kind::None:
      return literal("None");
    case Value::Kind::Iterator:
      // Only hasNext is asked; listing the elements would use up the caller's iterator.
      return literal(value.iteratorValue()->hasNext() ? "non-empty iterator" : "empty iterator");
    case Value::Kind::Array:
      return std::make_shared<Apply>("Array", walkAll(st, value.elements(), depth + 1));
    case Value::Kind::Record:
      return walkRecord(st, value, depth);
    case Value::Kind::Other:
      break;
  }
  // Kind::Other ends here, its text fetched at rendering time.
  return lazyText([value] { return value.otherText(); });
}

// Takes the settings out of the walker once, so the trees hold no reference to the walker itself.
WalkStatePtr stateOf(const Walker& walker, bool escapeUnicode, bool showFieldNames) {
  return std::make_shared<const WalkState>(
      WalkState{walker.additionalHandlers(), walker.tuplePrefix(), escapeUnicode, showFieldNames});
}

// Java-style text of a finite, non-zero number from its shortest digits and exponent.
std::string javaStyle(const char* sci, std::size_t len, bool negative) {
  // Expects scientific text with an exponent, such as 1.234e+02, and keeps its digits (1234) apart
  // from the exponent (2). The point is then placed anew: the integer part takes exponent + 1 = 3
  // digits, giving 123.4.
  std::string_view text(sci, len);
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  // stoi copes with the sign and the leading zero of an exponent written as +02.
  int exponent = std::stoi(std::string(text.substr(e + 1)));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  // Plain notation covers magnitudes from 0.001 up to, but not including, 10000000; the rest gets
  // an exponent.
  if (exponent >= -3 && exponent < 7) {
    if (exponent >= 0) {
      auto intLen = static_cast<std::size_t>(exponent) + 1;
      std::string intPart = digits.substr(0, std::min(intLen, digits.size()));
      // Fills up with zeros when there are fewer digits than integer places: digit 1 with exponent
      // 2 becomes 100, then 100.0.
      intPart.append(intLen - intPart.size(), '0');
      std::string frac = digits.size() > intLen ? digits.substr(intLen) : "0";
      out += intPart + "." + frac;
    } else {
      // Exponent -3 puts two zeros after the point, so digit 1 gives 0.001.
      out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
  } else {
    // One digit stands before the point and at least one after it: 1e+07 becomes 1.0E7.
    out += digits.substr(0, 1) + "." + (digits.size() > 1 ? digits.substr(1) : "0") + "E" +
           std::to_string(exponent);
  }
  return out;
}

// Works in the number's own type, since the shortest digits depend on it: the float 0.1 prints as
// 0.1, but widened to double it would need many more digits.
template <class F>
std::string floatingText(F x) {
  // NaN and infinities have to leave before javaStyle, which relies on finding an exponent.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // The comparison is also true for negative zero, so the sign is read from the sign bit.
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  F a = std::fabs(x);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  std::string_view shortest(buf, static_cast<std::size_t>(r.ptr - buf));
  if (shortest.find('.') == std::string_view::npos) {
    // One digit is the shortest: the text shows two anyway (d.d), so take the two-digit
    // decimal closest to the number when it still reads back to it (4.9E-324, not 5.0E-324).
    char two[64];
    // Precision 1 means one digit after the point. For 100 this gives 1.0e+02, whose trailing zero
    // javaStyle drops again, so the result is still 100.0.
    auto t = std::to_chars(two, two + sizeof two, a, std::chars_format::scientific, 1);
    F back{};
    auto parsed = std::from_chars(two, t.ptr, back, std::chars_format::scientific);
    if (parsed.ec == std::errc() && back == a)
      return javaStyle(two, static_cast<std::size_t>(t.ptr - two), std::signbit(x));
  }
  return javaStyle(buf, static_cast<std::size_t>(r.ptr - buf), std::signbit(x));
}

}  // namespace

std::string doubleText(double d) { return floatingText(d); }
std::string floatText(float f) { return floatingText(f); }

TreePtr Walker::treeify(const Value& value, bool escapeUnicode, bool showFieldNames) const {
  return walk(stateOf(*this, escapeUnicode, showFieldNames), value, 0);
}

IterPtr<TreePtr> ProductSupport::treeifyProductElements(const Value& record, const Walker& walker,
                                                        bool escapeUnicode, bool showFieldNames) {
  // Starts at depth 1, the level the fields have when their record is walked from depth 0.
  return productElements(stateOf(walker, escapeUnicode, showFieldNames), record, 1);
}

bool ProductSupport::isIdentifier(std::string_view name) {
  if (name.empty()) return false;
  std::size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    // decodeUtf8 moves i past the character it reads, so the loop goes by code points rather than
    // bytes.
    char32_t cp = zarn::base::decodeUtf8(name, i);
    // The dollar sign needs its own test in both places because it has neither Unicode property;
    // the underscore needs one only at the start, as it counts as a continuing character.
    bool ok =
        first ? (cp == U'_' || cp == U'$' ||
                 u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_START))
              : (cp == U'$' || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_CONTINUE));
    if (!ok) return false;
    first = false;
  }
  return true;
}

// Three library types get a short common name; other values go by their own kind name.
std::string StringPrefix(const Value& value) {
  switch (value.prefix()) {
    case Value::Prefix::ImmutableHashMap:
      return "Map";
    case Value::Prefix::ImmutableHashSet:
      return "Set";
    case Value::Prefix::ArraySeq:
      return "Seq";
    case Value::Prefix::Own:
      break;
  }
  return value.kindName();
}

}  // namespace glenth
