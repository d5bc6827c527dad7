#pragma once
// The generic value a build-header key holds: null, text, array or insertion-ordered object.
// This is the launcher's stand-in for the shared JSON value tree, kept to what the header
// reading needs.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/Exception.h"

namespace zarn::launcher {

struct HeaderValue {
  enum class Kind { Null, Str, Arr, Obj };
  Kind kind = Kind::Null;
  std::string str;
  std::vector<HeaderValue> arr;
  std::vector<std::pair<std::string, HeaderValue>> obj;

  static HeaderValue null() { return {}; }
  static HeaderValue text(std::string s) {
    HeaderValue v;
    v.kind = Kind::Str;
    v.str = std::move(s);
    return v;
  }
  // Sets a member; a repeated key replaces the earlier value at its place.
  void put(const std::string& key, HeaderValue value);
  const HeaderValue* find(const std::string& key) const;

  // Compact JSON text of the value.
  std::string render() const;
  std::string toString() const { return render(); }
  // The text of a text value; anything else fails with InvalidData "Expected tarvo.Str".
  const std::string& strOrThrow() const;
  bool operator==(const HeaderValue&) const = default;
};

// A value of another kind than the one asked for.
class InvalidData : public base::Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override { return "tarvo.Value.InvalidData"; }
};

}  // namespace zarn::launcher
