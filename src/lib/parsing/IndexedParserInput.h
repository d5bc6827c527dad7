#pragma once
// The input of a parse: one whole text in memory, addressed by UTF-16 code unit index, with a
// line-start table (built on first use) for line:column positions.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace wendlar {

class IndexedParserInput {
 public:
  explicit IndexedParserInput(std::u16string data) : data_(std::move(data)) {}
  static IndexedParserInput fromUtf8(std::string_view text);

  IndexedParserInput(const IndexedParserInput& o) : data_(o.data_) {}
  IndexedParserInput& operator=(const IndexedParserInput&) = delete;

  const std::u16string& data() const noexcept { return data_; }
  std::int32_t length() const noexcept { return static_cast<std::int32_t>(data_.size()); }
  char16_t apply(std::int32_t i) const { return data_.at(static_cast<std::size_t>(i)); }
  bool isReachable(std::int32_t i) const noexcept { return i >= 0 && i < length(); }
  // The characters from max(from, 0) up to min(until, length); never fails.
  std::u16string slice(std::int32_t from, std::int32_t until) const;
  // The whole text stays available, so there is nothing to drop.
  void dropBuffer(std::int32_t) const noexcept {}
  // "line:column", both from 1.
  std::string prettyIndex(std::int32_t index) const;
  const std::vector<std::int32_t>& lineNumberLookup() const;

  bool operator==(const IndexedParserInput& o) const noexcept { return data_ == o.data_; }
  std::string toString() const;

 private:
  std::u16string data_;
  mutable std::once_flag tableOnce_;
  mutable std::vector<std::int32_t> table_;
};

namespace Util {
// Line starts: 0, then the index after each line break (LF, CR, or a CRLF / LFCR pair).
std::vector<std::int32_t> lineNumberLookup(std::u16string_view text);
}  // namespace Util

}  // namespace wendlar
