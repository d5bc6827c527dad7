#pragma once
// A token-level JSON reader over one UTF-8 document held whole in memory. Decoders written
// per record pull tokens, keys and values from it and build their records themselves; no
// tree is made. Failures carry the byte offset and, unless turned off, a hex dump around it.
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/Exception.h"

namespace jsonpull::core {

// The failure of a decoding: the failure text, ", offset: 0x" and eight hex digits, and
// optionally ", buf:" and the dump.
class JsonReaderException : public zarn::base::Exception {
 public:
  explicit JsonReaderException(const std::string& message) : Exception(message) {}
  std::string_view typeName() const noexcept override {
    return "jsonpull.core.JsonReaderException";
  }
};

struct ReaderConfig {
  // A character buffer grown past this is replaced by one of this size after each read.
  int32_t preferredCharBufSize = 4096;
  // 16-byte lines shown before and after the line of the failure position.
  int32_t hexDumpSize = 2;
  // Only whitespace may follow the top-level value.
  bool checkForEndOfInput = true;
  bool appendHexDumpToParseException = true;
  bool throwReaderExceptionWithStackTrace = false;
  // The character buffer never grows past this; a longer string or key fails the read.
  int32_t maxCharBufSize = 1 << 30;

  static const ReaderConfig& defaults();
  ReaderConfig withAppendHexDumpToParseException(bool on) const {
    ReaderConfig c = *this;
    c.appendHexDumpToParseException = on;
    return c;
  }
  bool operator==(const ReaderConfig&) const = default;
};

class JsonReader;

[[noreturn]] void inputTooLarge();

// A decoder of one value type.
template <class A>
class JsonValueCodec {
 public:
  virtual ~JsonValueCodec() = default;
  // Reads exactly one value; `defaultValue` is what JSON null gives where null is accepted.
  virtual A decodeValue(JsonReader& in, const A& defaultValue) const = 0;
  virtual A nullValue() const = 0;
};

class JsonReader {
 public:
  JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // One read of bytes[from, to) with the given settings; the reader is restored afterwards,
  // also when the read fails.
  template <class A>
  A read(const JsonValueCodec<A>& codec, std::span<const uint8_t> bytes, int32_t from, int32_t to,
         const ReaderConfig& config);
  // The text form: a text is already UTF-8 here, so its bytes are read in place.
  template <class A>
  A read(const JsonValueCodec<A>& codec, std::string_view text, const ReaderConfig& config) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) inputTooLarge();
    return read(
        codec, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
        0, static_cast<int32_t>(text.size()), config);
  }

  // ---- tokens
  uint8_t nextToken();
  bool isNextToken(uint8_t t);
  bool isCurrentToken(uint8_t t) const;
  void rollbackToken();
  void setMark() { mark_ = head_; }
  void rollbackToMark();
  void nextTokenOrError(uint8_t t);
  // After a token: null (its rest is read) gives `defaultValue`, anything else fails.
  template <class T>
  T readNullOrError(T defaultValue, std::string_view message) {
    if (!isCurrentToken('n')) decodeError(message, head_ - 1);
    readNullRest(message, 0);
    return defaultValue;
  }
  // After a token that was not t: without a default null is refused with the token error.
  void readNullOrTokenError(bool hasDefault, uint8_t t);
  template <class T>
  T readNullOrTokenError(const std::optional<T>& defaultValue, uint8_t t) {
    readNullOrTokenError(defaultValue.has_value(), t);
    return *defaultValue;
  }
  bool skipWhitespaces();
  void endOfInputOrError();
  uint8_t nextByte();

  // ---- strings and keys
  std::string readString(const std::optional<std::string>& defaultValue);
  int32_t readKeyAsCharBuf();
  std::string readKeyAsString();
  bool isCharBufEqualsTo(int32_t len, std::u16string_view s) const;
  bool isCharBufEqualsTo(int32_t len, std::string_view utf8) const;
  int32_t charBufToHashCode(int32_t len) const;
  // After the opening quote: decodes into the character buffer, returns the length.
  int32_t parseString();
  std::u16string_view charBufView(int32_t len) const {
    return {charBuf_.data(), static_cast<std::size_t>(len)};
  }
  int32_t charBufCapacity() const { return static_cast<int32_t>(charBuf_.size()); }
  int32_t growCharBuf(int32_t required);

  // ---- numbers, booleans, skipping, raw values
  int32_t readInt() { return parseInt(true); }
  int64_t readLong() { return parseLong(true); }
  bool readBoolean() { return parseBoolean(true, head_); }
  int32_t parseInt(bool isToken);
  int64_t parseLong(bool isToken);
  void ensureNotLeadingZero();
  bool parseBoolean(bool isToken, int32_t pos);
  void skip();
  std::vector<uint8_t> readRawValAsBytes();

  // ---- failures (none returns)
  [[noreturn]] void decodeError(std::string_view message) const { decodeError(message, head_ - 1); }
  [[noreturn]] void decodeError(std::string_view message, int32_t pos) const;
  [[noreturn]] void tokenError(uint8_t t, int32_t pos) const;
  [[noreturn]] void tokenOrNullError(uint8_t t, int32_t pos) const;
  [[noreturn]] void objectEndOrCommaError() const { decodeError("expected '}' or ','"); }
  [[noreturn]] void arrayEndOrCommaError() const { decodeError("expected ']' or ','"); }
  [[noreturn]] void duplicatedKeyError(int32_t len) const;
  [[noreturn]] void requiredFieldError(std::string_view name) const;
  [[noreturn]] void hexDigitError(int32_t pos) const;
  [[noreturn]] void malformedBytesError(uint8_t b1, int32_t pos) const;
  [[noreturn]] void malformedBytesError(uint8_t b1, uint8_t b2, int32_t pos) const;
  [[noreturn]] void malformedBytesError(uint8_t b1, uint8_t b2, uint8_t b3, int32_t pos) const;
  [[noreturn]] void malformedBytesError(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
                                        int32_t pos) const;

  int32_t head() const { return head_; }
  int32_t tail() const { return tail_; }
  int32_t mark() const { return mark_; }
  const ReaderConfig& config() const { return config_; }

 private:
  friend struct ReadScope;
  void install(std::span<const uint8_t> bytes, int32_t from, int32_t to,
               const ReaderConfig& config);
  void restore() noexcept;
  // The rest of null after an n token; fails with `message`, or the token-or-null error for t.
  void readNullRest(std::string_view message, uint8_t t);
  int32_t parseEncodedString(int32_t i, int32_t p);
  int32_t readEscapedUnicode(int32_t q) const;
  void ensureCharBuf(int32_t required, int32_t pos);
  int32_t skipString(bool evenBackslashes, int32_t p) const;
  int32_t skipNumber(int32_t p) const;
  int32_t skipNested(uint8_t open, uint8_t close, int32_t p) const;
  [[noreturn]] void endOfInputError() const { decodeError("unexpected end of input", tail_); }
  [[noreturn]] void malformed(const uint8_t* bytes, int count, int32_t pos) const;

  const uint8_t* buf_;
  int32_t head_ = 0;
  int32_t tail_ = 0;
  int32_t mark_ = -1;
  std::vector<char16_t> charBuf_;
  ReaderConfig config_;
  std::vector<uint8_t> ownBuf_;
};

// Restores the reader when a read ends, however it ends.
struct ReadScope {
  JsonReader& reader;
  ~ReadScope() { reader.restore(); }
};

template <class A>
A JsonReader::read(const JsonValueCodec<A>& codec, std::span<const uint8_t> bytes, int32_t from,
                   int32_t to, const ReaderConfig& config) {
  install(bytes, from, to, config);
  ReadScope scope{*this};
  A x = codec.decodeValue(*this, codec.nullValue());
  if (head_ != to && config_.checkForEndOfInput) endOfInputOrError();
  return x;
}

// The calling thread's reader, or a fresh one when that is busy with an outer read.
class ReaderLease {
 public:
  ReaderLease();
  ~ReaderLease();
  ReaderLease(const ReaderLease&) = delete;
  ReaderLease& operator=(const ReaderLease&) = delete;
  JsonReader& reader() { return *reader_; }

 private:
  JsonReader* reader_;
  std::unique_ptr<JsonReader> own_;
};

// The reader of the calling thread, made on its first read and kept for the thread's life.
JsonReader& readerPerThread();

template <class A>
A readFromArray(std::span<const uint8_t> bytes, const ReaderConfig& config,
                const JsonValueCodec<A>& codec) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) inputTooLarge();
  ReaderLease lease;
  return lease.reader().read(codec, bytes, 0, static_cast<int32_t>(bytes.size()), config);
}

// The text's UTF-8 bytes are read in place.
template <class A>
A readFromString(std::string_view text, const ReaderConfig& config,
                 const JsonValueCodec<A>& codec) {
  return readFromArray(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), config,
      codec);
}

}  // namespace jsonpull::core
