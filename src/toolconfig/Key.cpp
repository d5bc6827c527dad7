/*
 * Decodes the stored JSON of a key into its value type and builds the texts of the errors that
 * report a failure. A key's parse() hands the bytes and its codec to detail::readStored; a reader
 * failure is caught there and comes back as the left side, while a decoded value comes back as the
 * right. The codecs hold no state and are shared by the keys through plain pointers. The two
 * functions in detail keep input bytes out of reader messages, which matters because such a
 * failure travels on as the cause of a JsonReaderError.
 */
#include "toolconfig/Key.h"

#include "toolconfig/detail/StoredJson.h"

namespace toolconfig {

using jsonpull::core::JsonReader;
using jsonpull::core::JsonReaderException;
using jsonpull::core::JsonValueCodec;

namespace detail {

// The hex dump is turned off because it would copy part of the input, and so perhaps a password,
// into the exception message.
const jsonpull::core::ReaderConfig& storedReaderConfig() {
  static const jsonpull::core::ReaderConfig config =
      jsonpull::core::ReaderConfig::defaults().withAppendHexDumpToParseException(false);
  return config;
}

// Cuts what stands between the "malformed byte(s)" label and the offset. For example, "malformed
// byte(s): 1 2, offset: 0x5" becomes "malformed byte(s), offset: 0x5", and without an offset only
// the label is left. A message with any other start is thrown on unchanged.
void rethrowRedacted(const JsonReaderException& e) {
  static constexpr std::string_view malformed = "malformed byte(s): ";
  const std::string& m = e.message();
  if (m.compare(0, malformed.size(), malformed) == 0) {
    auto at = m.find(", offset: 0x");
    throw JsonReaderException("malformed byte(s)" +
                              (at == std::string::npos ? std::string() : m.substr(at)));
  }
  throw e;
}

}  // namespace detail

std::string toString(SpecificationLevel level) {
  switch (level) {
    case SpecificationLevel::MUST:
      return "MUST";
    case SpecificationLevel::SHOULD:
      return "SHOULD";
    case SpecificationLevel::IMPLEMENTATION:
      return "IMPLEMENTATION";
    case SpecificationLevel::EXPERIMENTAL:
      return "EXPERIMENTAL";
    case SpecificationLevel::RESTRICTED:
      return "RESTRICTED";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new level lacks its own case.
  return "";
}

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view sep,
                   std::string_view quote = {}) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += quote;
    out += parts[i];
    out += quote;
  }
  return out;
}

std::string malformedEntryMessage(const std::string& fullName,
                                  const std::vector<std::string>& inputs) {
  return "Malformed entry " + fullName + ", " + joined(inputs, ", ");
}

// Two inputs a and b for the key x.y with a left detail d give "Malformed values 'a', 'b' for the
// 'x.y' entry, expected d"; a right detail follows as a sentence of its own.
std::string malformedValueMessage(const std::string& fullName,
                                  const std::vector<std::string>& inputs,
                                  const zarn::base::Either<std::string, std::string>& detail) {
  std::string out = "Malformed ";
  out += inputs.size() >= 2 ? "values" : "value";
  out += " ";
  out += joined(inputs, ", ", "'");
  out += " for the '" + fullName + "' entry";
  if (detail.isLeft()) {
    out += ", expected " + detail.leftValue();
  } else {
    out += ". " + detail.rightValue();
  }
  return out;
}

class StringCodec final : public JsonValueCodec<std::string> {
 public:
  // No default: null and every other non-string fail with the token error for '"'.
  std::string decodeValue(JsonReader& in, const std::string&) const override {
    return in.readString(std::nullopt);
  }
  std::string nullValue() const override { return {}; }
};

class StringListCodec final : public JsonValueCodec<std::vector<std::string>> {
 public:
  std::vector<std::string> decodeValue(
      JsonReader& in, const std::vector<std::string>& defaultValue) const override {
    // Every element must be a string: each is read with the string codec and no default.
    return detail::readArrayOrNull(in, defaultValue, [](JsonReader& r) {
      return stringJsonCodec().decodeValue(r, stringJsonCodec().nullValue());
    });
  }
  std::vector<std::string> nullValue() const override { return {}; }
};

class BooleanCodec final : public JsonValueCodec<bool> {
 public:
  bool decodeValue(JsonReader& in, const bool&) const override { return in.readBoolean(); }
  bool nullValue() const override { return false; }
};

}  // namespace

// The base is initialised before the members, so the message is built from inputs before they are
// moved into inputs_. MalformedValue relies on the same order.
MalformedEntry::MalformedEntry(const KeyBase& key, std::vector<std::string> inputs)
    : EntryError(malformedEntryMessage(key.fullName(), inputs)),
      keyFullName_(key.fullName()),
      inputs_(std::move(inputs)) {}

MalformedValue::MalformedValue(const KeyBase& key, std::vector<std::string> inputs,
                               zarn::base::Either<std::string, std::string> expectedOrMessage)
    : EntryError(malformedValueMessage(key.fullName(), inputs, expectedOrMessage)),
      keyFullName_(key.fullName()),
      inputs_(std::move(inputs)) {}

std::string KeyBase::fullName() const {
  std::string out;
  for (const auto& p : prefix_) {
    out += p;
    out += '.';
  }
  out += name_;
  return out;
}

// Keys store the address of a codec, so it must outlive them; a function-local static also exists
// in time for keys built during static initialisation.
const JsonValueCodec<std::string>& stringJsonCodec() {
  static const StringCodec codec;
  return codec;
}

const JsonValueCodec<std::vector<std::string>>& stringListJsonCodec() {
  static const StringListCodec codec;
  return codec;
}

const JsonValueCodec<bool>& booleanJsonCodec() {
  static const BooleanCodec codec;
  return codec;
}

template <class T>
typename KeyWithJsonCodec<T>::ParseResult KeyWithJsonCodec<T>::parse(
    std::span<const std::uint8_t> json) const {
  try {
    return ParseResult::right(detail::readStored(json, *codec_));
  } catch (const JsonReaderException&) {
    // current_exception() has to be called inside the handler, where it still refers to the
    // reader's failure. Exceptions of other types pass through to the caller.
    return ParseResult::left(std::make_shared<const JsonReaderError>(std::current_exception()));
  }
}

// parse() is defined in this source file and the header declares these instantiations extern, so a
// key type with a new T needs a line here as well as there.
template class KeyWithJsonCodec<std::string>;
template class KeyWithJsonCodec<std::vector<std::string>>;
template class KeyWithJsonCodec<bool>;

}  // namespace toolconfig
