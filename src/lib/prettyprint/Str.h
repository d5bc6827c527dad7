#pragma once
// The styled string: immutable UTF-16 text with one attribute state per character, parsed
// from and rendered to ANSI SGR escape sequences. Rendering writes codes only where the
// state changes and always leaves the terminal at its default rendition.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/prettyprint/Attrs.h"

namespace krovi {

// What parsing does with an escape sequence it does not know. Sanitize drops the escape
// character alone and reads what follows as text.
enum class ErrorMode { Sanitize };
std::string toString(ErrorMode mode);

class Str {
 public:
  using Overlay = std::tuple<AttrsPtr, int32_t, int32_t>;  // attribute set, start, end

  Str();  // the empty string

  // Never fails: unknown or malformed sequences go to the error mode. UTF-8 text is read as
  // the UTF-16 code units it stands for.
  static Str apply(std::string_view text, ErrorMode mode = ErrorMode::Sanitize);
  static Str apply(std::u16string_view text, ErrorMode mode = ErrorMode::Sanitize);
  static Str fromArrays(std::u16string_view chars, std::span<const State> states);
  static Str join(std::span<const Str> elements, const Str& separator);

  int32_t length() const { return static_cast<int32_t>(rep_->chars->size()); }
  const std::u16string& chars() const { return *rep_->chars; }
  const std::vector<State>& colors() const { return rep_->colors; }

  std::string render() const;
  std::string toString() const { return render(); }
  // The characters alone, as UTF-8; computed once per string.
  const std::string& plainText() const;

  Str substring(int32_t start, int32_t end) const;
  Str overlay(const Attrs& attrs, int32_t start, int32_t end) const;
  Str overlayAll(std::span<const Overlay> overlays) const;

  bool operator==(const Str& other) const;
  int32_t hashCode() const;

 private:
  struct Rep {
    std::shared_ptr<const std::u16string> chars;
    std::vector<State> colors;
    mutable std::once_flag plainOnce;
    mutable std::string plain;
  };
  Str(std::shared_ptr<const std::u16string> chars, std::vector<State> colors);
  std::shared_ptr<const Rep> rep_;
};

}  // namespace krovi
