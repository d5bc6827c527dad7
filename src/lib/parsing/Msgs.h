#pragma once
// Expectation messages, kept only while verbose failures are on: lists of lazily rendered
// texts, so that a parse that never shows its messages never formats one.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendlar::internal {

// A text computed by the first force and kept; a failed computation leaves the cell empty.
class Lazy {
 public:
  explicit Lazy(std::function<std::string()> calc0) : calc0_(std::move(calc0)) {}
  const std::string& force() const {
    std::call_once(once_, [this] { value_ = calc0_(); });
    return value_;
  }

 private:
  std::function<std::string()> calc0_;
  mutable std::once_flag once_;
  mutable std::string value_;
};

struct Msgs {
  std::vector<std::shared_ptr<const Lazy>> value;

  static const Msgs& empty();
  static Msgs fromFunction(std::function<std::string()> f);

  // a ::: b, a's entries then b's.
  Msgs operator+(const Msgs& b) const;
  std::string render() const;
  std::string toString() const { return render(); }
  // Elements compare by identity.
  bool operator==(const Msgs& o) const { return value == o.value; }
};

namespace Util {
// Last to first, repeats dropped; one text bare, else "(a | b)".
std::string parenthize(const std::vector<std::shared_ptr<const Lazy>>& list);
Msgs joinBinOp(const Msgs& lhs, const Msgs& rhs);
// The quoted literal form: escapes for quote, backslash, control characters; with unicode also
// for every code unit from U+007F up.
std::string literalize(std::u16string_view text, bool unicode = false);
}  // namespace Util

}  // namespace wendlar::internal
