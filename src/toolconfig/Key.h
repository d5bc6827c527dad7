#pragma once
// Typed keys of the shared tool configuration file. A key has a dotted name (prefix components
// and a last name), a specification level and a help text, and decodes the raw JSON bytes that
// the store keeps for it into its value type. Decoding failures are returned as values
// (EntryError and its kinds), never thrown; no error carries stored bytes.
//
//   auto r = toolconfig::Keys::defaultRepositories().parse(bytes);  // Either<EntryErrorPtr, list>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/Either.h"
#include "lib/base/Exception.h"
#include "lib/jsonpull/JsonReader.h"

namespace toolconfig {

// How firmly a key belongs to the file format; data of the key table, read by nobody here.
enum class SpecificationLevel { MUST, SHOULD, IMPLEMENTATION, EXPERIMENTAL, RESTRICTED };
// The level's name ("MUST", ...).
std::string toString(SpecificationLevel level);

class KeyBase;

// The failure of decoding one stored value.
class EntryError : public zarn::base::Exception {
 public:
  explicit EntryError(const std::string& message, std::exception_ptr cause = nullptr)
      : Exception(message, std::move(cause)) {}
  std::string_view typeName() const noexcept override { return "toolconfig.Key.EntryError"; }
  // The error as an exception object of its own kind, to serve as another failure's cause.
  virtual std::exception_ptr toExceptionPtr() const { return std::make_exception_ptr(*this); }
  // Throws the error as its own kind.
  [[noreturn]] void raise() const { std::rethrow_exception(toExceptionPtr()); }
};
using EntryErrorPtr = std::shared_ptr<const EntryError>;

// Malformed JSON: "Error parsing config JSON", the reader's JsonReaderException as the cause.
class JsonReaderError final : public EntryError {
 public:
  explicit JsonReaderError(std::exception_ptr readerFailure)
      : EntryError("Error parsing config JSON", std::move(readerFailure)) {}
  std::string_view typeName() const noexcept override { return "toolconfig.Key.JsonReaderError"; }
  std::exception_ptr toExceptionPtr() const override { return std::make_exception_ptr(*this); }
};

// Well-formed JSON whose content the key cannot use:
// "Malformed entry <full name>, <input>, <input>".
class MalformedEntry final : public EntryError {
 public:
  MalformedEntry(const KeyBase& key, std::vector<std::string> inputs);
  const std::string& keyFullName() const noexcept { return keyFullName_; }
  const std::vector<std::string>& inputs() const noexcept { return inputs_; }
  std::string_view typeName() const noexcept override { return "toolconfig.Key.MalformedEntry"; }
  std::exception_ptr toExceptionPtr() const override { return std::make_exception_ptr(*this); }

 private:
  std::string keyFullName_;
  std::vector<std::string> inputs_;
};

// A value the key cannot use: "Malformed value 'x' for the '<full name>' entry", then
// ", expected <shape>" (left) or ". <message>" (right).
class MalformedValue final : public EntryError {
 public:
  MalformedValue(const KeyBase& key, std::vector<std::string> inputs,
                 zarn::base::Either<std::string, std::string> expectedOrMessage);
  const std::string& keyFullName() const noexcept { return keyFullName_; }
  const std::vector<std::string>& inputs() const noexcept { return inputs_; }
  std::string_view typeName() const noexcept override { return "toolconfig.Key.MalformedValue"; }
  std::exception_ptr toExceptionPtr() const override { return std::make_exception_ptr(*this); }

 private:
  std::string keyFullName_;
  std::vector<std::string> inputs_;
};

// What every key kind has: the name, the prefix, the level and the help text.
class KeyBase {
 public:
  virtual ~KeyBase() = default;
  KeyBase(const KeyBase&) = delete;
  KeyBase& operator=(const KeyBase&) = delete;

  // The last component of the dotted name; it may itself hold a dot ("java.properties").
  const std::string& name() const noexcept { return name_; }
  // The components before the name, outermost first.
  const std::vector<std::string>& prefix() const noexcept { return prefix_; }
  // The prefix components and the name joined with "."; the name alone for an empty prefix.
  std::string fullName() const;
  SpecificationLevel specificationLevel() const noexcept { return level_; }
  const std::string& description() const noexcept { return description_; }

 protected:
  KeyBase(std::vector<std::string> prefix, std::string name, SpecificationLevel level,
          std::string description)
      : prefix_(std::move(prefix)),
        name_(std::move(name)),
        level_(level),
        description_(std::move(description)) {}

 private:
  std::vector<std::string> prefix_;
  std::string name_;
  SpecificationLevel level_;
  std::string description_;
};

// A key whose decoded value has type T.
template <class T>
class Key : public KeyBase {
 public:
  using value_type = T;
  using ParseResult = zarn::base::Either<EntryErrorPtr, T>;

  // Decodes the raw JSON text of one stored value (UTF-8, possibly with leading whitespace).
  virtual ParseResult parse(std::span<const std::uint8_t> json) const = 0;
  ParseResult parse(std::string_view json) const {
    return parse(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()),
                                               json.size()));
  }

 protected:
  using KeyBase::KeyBase;
};

// The shared codecs, one each for the process, made on first use.
// Exactly one JSON string (null refused).
const jsonpull::core::JsonValueCodec<std::string>& stringJsonCodec();
// An array of JSON strings, or null (the empty list).
const jsonpull::core::JsonValueCodec<std::vector<std::string>>& stringListJsonCodec();
// true or false.
const jsonpull::core::JsonValueCodec<bool>& booleanJsonCodec();

// A key decoded by a JSON codec: malformed JSON gives JsonReaderError.
template <class T>
class KeyWithJsonCodec : public Key<T> {
 public:
  using typename Key<T>::ParseResult;
  using Key<T>::parse;

  const jsonpull::core::JsonValueCodec<T>& jsonCodec() const noexcept { return *codec_; }
  ParseResult parse(std::span<const std::uint8_t> json) const override;

 protected:
  KeyWithJsonCodec(const jsonpull::core::JsonValueCodec<T>& codec, std::vector<std::string> prefix,
                   std::string name, SpecificationLevel level, std::string description)
      : Key<T>(std::move(prefix), std::move(name), level, std::move(description)), codec_(&codec) {}

 private:
  const jsonpull::core::JsonValueCodec<T>* codec_;
};

class StringEntry final : public KeyWithJsonCodec<std::string> {
 public:
  StringEntry(std::vector<std::string> prefix, std::string name, SpecificationLevel level,
              std::string description)
      : KeyWithJsonCodec(stringJsonCodec(), std::move(prefix), std::move(name), level,
                         std::move(description)) {}
};

class StringListEntry final : public KeyWithJsonCodec<std::vector<std::string>> {
 public:
  StringListEntry(std::vector<std::string> prefix, std::string name, SpecificationLevel level,
                  std::string description)
      : KeyWithJsonCodec(stringListJsonCodec(), std::move(prefix), std::move(name), level,
                         std::move(description)) {}
};

class BooleanEntry final : public KeyWithJsonCodec<bool> {
 public:
  BooleanEntry(std::vector<std::string> prefix, std::string name, SpecificationLevel level,
               std::string description)
      : KeyWithJsonCodec(booleanJsonCodec(), std::move(prefix), std::move(name), level,
                         std::move(description)) {}
};

extern template class KeyWithJsonCodec<std::string>;
extern template class KeyWithJsonCodec<std::vector<std::string>>;
extern template class KeyWithJsonCodec<bool>;

}  // namespace toolconfig
