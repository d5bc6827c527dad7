#pragma once
// Captured bytes: the output of a finished child process, readable back as text.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The character sets the library decodes; every caller uses UTF-8.
enum class Charset { Utf8 };

// Decodes UTF-8 leniently: every malformed sequence (its longest valid prefix) becomes U+FFFD.
std::string decodeUtf8Lenient(std::string_view bytes);

// Text without the leading and trailing characters at or below U+0020.
std::string trimControl(std::string_view text);

// One captured byte array; equal to another exactly when the contents are equal.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string array) : array_(std::move(array)) {}
  Bytes(const char* data, std::size_t n) : array_(data, n) {}

  const std::string& array() const noexcept { return array_; }
  std::size_t size() const noexcept { return array_.size(); }
  bool operator==(const Bytes& o) const noexcept { return array_ == o.array_; }
  // The bytes as UTF-8 text, malformed sequences replaced.
  std::string toString() const { return decodeUtf8Lenient(array_); }

 private:
  std::string array_;
};

// Bytes that can be read as text.
class ByteData {
 public:
  virtual ~ByteData() = default;
  virtual const std::string& bytes() const = 0;
  std::string text(Charset = Charset::Utf8) const { return decodeUtf8Lenient(bytes()); }
  std::string trim(Charset cs = Charset::Utf8) const { return trimControl(text(cs)); }
};

// Byte data made of chunks in capture order; the concatenation is built once, on first use.
class Chunks : public ByteData {
 public:
  Chunks() : Chunks(std::vector<Bytes>{}) {}
  explicit Chunks(std::vector<Bytes> chunks);

  const std::vector<Bytes>& chunks() const noexcept { return chunks_; }
  const std::string& bytes() const override;
  bool operator==(const Chunks& o) const { return chunks_ == o.chunks_; }
  // "Chunks(List(...))"
  std::string toString() const;

 private:
  struct Joined {
    std::once_flag once;
    std::string bytes;
  };
  std::vector<Bytes> chunks_;
  std::shared_ptr<Joined> joined_;
};

}  // namespace ostrel

template <>
struct std::hash<ostrel::Bytes> {
  std::size_t operator()(const ostrel::Bytes& b) const noexcept {
    return std::hash<std::string>()(b.array());
  }
};
