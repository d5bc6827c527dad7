#pragma once
// Display attributes of styled-string characters. A character's attribute state is one 64-bit
// integer with a bit field per category (bold/faint, reverse video, underline, foreground,
// background); 0 is the terminal's default rendition. An attribute set clears its reset mask
// and sets its apply mask; a single attribute also knows the SGR code that selects it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace krovi {

using State = int64_t;

class Str;
class Attrs;
class Attr;
class Category;
class ColorCategory;
using AttrsPtr = std::shared_ptr<const Attrs>;
using AttrPtr = std::shared_ptr<const Attr>;

class Attrs {
 public:
  virtual ~Attrs() = default;
  virtual State applyMask() const = 0;
  virtual State resetMask() const = 0;
  State transform(State state) const { return (state & ~resetMask()) | applyMask(); }
  // This set applied to every character of the string.
  Str apply(const Str& str) const;

  virtual std::string toString() const = 0;
  virtual bool equals(const Attrs& other) const = 0;
  virtual std::size_t hash() const = 0;

  // Combines attributes so that later ones win within a field; drops those that later
  // ones fully override. One survivor is returned itself.
  static AttrsPtr apply(const std::vector<AttrPtr>& attrs);
  static const AttrsPtr& Empty();

  // Appends the codes that move a terminal from `current` to `next` with the fewest codes.
  static void emitAnsiCodes0(State current, State next, std::string& output,
                             std::span<const Category* const> categories);
};

inline bool operator==(const Attrs& a, const Attrs& b) { return a.equals(b); }
// Two handles by the attributes they hold; an absent one equals only another absent one.
inline bool sameAttrs(const AttrsPtr& a, const AttrsPtr& b) { return a && b ? *a == *b : a == b; }

class Attr : public Attrs {
 public:
  virtual std::optional<std::string> escapeOpt() const = 0;
  virtual const std::string& name() const = 0;

  // The attribute that returns every state to 0.
  static const AttrPtr& Reset();
  // Color, Back, Bold, Underlined, Reversed: the order in which codes are written.
  static const std::vector<const Category*>& categories();
};

class EscapeAttr final : public Attr {
 public:
  EscapeAttr(std::string escape, State resetMask, State applyMask, std::string name)
      : escape_(std::move(escape)),
        resetMask_(resetMask),
        applyMask_(applyMask),
        name_(std::move(name)) {}
  const std::string& escape() const { return escape_; }
  State applyMask() const override { return applyMask_; }
  State resetMask() const override { return resetMask_; }
  std::optional<std::string> escapeOpt() const override { return escape_; }
  const std::string& name() const override { return name_; }
  std::string toString() const override;
  bool equals(const Attrs& other) const override;
  std::size_t hash() const override;

 private:
  std::string escape_;
  State resetMask_;
  State applyMask_;
  std::string name_;  // shown, but no part of equality
};

class ResetAttr final : public Attr {
 public:
  ResetAttr(State resetMask, State applyMask, std::string name)
      : resetMask_(resetMask), applyMask_(applyMask), name_(std::move(name)) {}
  State applyMask() const override { return applyMask_; }
  State resetMask() const override { return resetMask_; }
  std::optional<std::string> escapeOpt() const override { return std::nullopt; }
  const std::string& name() const override { return name_; }
  std::string toString() const override { return name_; }
  bool equals(const Attrs& other) const override;
  std::size_t hash() const override;

 private:
  State resetMask_;
  State applyMask_;
  std::string name_;
};

// Several attributes combined; never exactly one.
class MultipleAttrs final : public Attrs {
 public:
  MultipleAttrs(State resetMask, State applyMask, std::vector<AttrPtr> attrs);
  State applyMask() const override { return applyMask_; }
  State resetMask() const override { return resetMask_; }
  const std::vector<AttrPtr>& attrs() const { return attrs_; }
  std::string toString() const override;
  bool equals(const Attrs& other) const override;
  std::size_t hash() const override;

 private:
  State resetMask_;
  State applyMask_;
  std::vector<AttrPtr> attrs_;
};

class Category {
 public:
  Category(int32_t offset, int32_t width, std::string name);
  virtual ~Category() = default;
  Category(const Category&) = delete;
  Category& operator=(const Category&) = delete;

  int32_t offset() const { return offset_; }
  int32_t width() const { return width_; }
  const std::string& name() const { return name_; }
  State mask() const { return mask_; }

  virtual const std::vector<AttrPtr>& all() const = 0;
  // `s` is a state restricted to this category. A value no attribute defines gives null.
  virtual AttrPtr lookupAttr(State s) const;
  // The escape of that value, or "" when its attribute has none.
  virtual std::string lookupEscape(State s) const;
  virtual int32_t lookupTableWidth() const;
  // lookupEscape appended to `out` without a temporary.
  virtual void appendEscape(State s, std::string& out) const;

  AttrPtr makeAttr(std::string escape, int64_t value, const std::string& attrName) const;
  AttrPtr makeNoneAttr(int64_t value, const std::string& attrName) const;

 protected:
  const AttrPtr& tableEntry(int64_t value) const;

 private:
  int32_t offset_;
  int32_t width_;
  std::string name_;
  State mask_;
  mutable std::once_flag tableOnce_;
  mutable std::vector<AttrPtr> lookupAttrTable_;
};

class BoldCategory final : public Category {
 public:
  BoldCategory();
  const std::vector<AttrPtr>& all() const override { return all_; }
  AttrPtr On, Off, Faint;

 private:
  std::vector<AttrPtr> all_;
};

class OnOffCategory final : public Category {
 public:
  OnOffCategory(int32_t offset, std::string name, std::string onEscape, std::string offEscape);
  const std::vector<AttrPtr>& all() const override { return all_; }
  AttrPtr On, Off;

 private:
  std::vector<AttrPtr> all_;
};

class ColorCategory final : public Category {
 public:
  ColorCategory(int32_t offset, int32_t width, int32_t colorCode, std::string name);
  int32_t colorCode() const { return colorCode_; }
  const std::vector<AttrPtr>& all() const override { return all_; }
  AttrPtr lookupAttr(State s) const override;
  std::string lookupEscape(State s) const override;
  void appendEscape(State s, std::string& out) const override;
  int32_t lookupTableWidth() const override { return 273; }

  // A 24-bit colour from its index (0 to 16777215); built anew on every call.
  AttrPtr True(int32_t index) const;
  AttrPtr True0(int32_t r, int32_t g, int32_t b, int32_t index) const;
  static int32_t trueIndex(int32_t r, int32_t g, int32_t b);
  std::string trueRgbEscape(int32_t r, int32_t g, int32_t b) const;

  AttrPtr Reset, Black, Red, Green, Yellow, Blue, Magenta, Cyan, LightGray, DarkGray, LightRed,
      LightGreen, LightYellow, LightBlue, LightMagenta, LightCyan, White;
  std::vector<AttrPtr> Full;  // the 256 indexed colours

 private:
  int32_t colorCode_;
  std::vector<AttrPtr> all_;
};

const BoldCategory& Bold();
const OnOffCategory& Reversed();
const OnOffCategory& Underlined();
const ColorCategory& Color();
const ColorCategory& Back();

}  // namespace krovi
