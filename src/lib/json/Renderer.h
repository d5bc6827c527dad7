#pragma once
// Renders visitor events as JSON text: compact (indent -1, no whitespace at all) or indented
// (a line feed and indent blanks per level before every member or element, a blank after
// each colon, empty containers as [] and {}). Separators are owed by flags and written
// only when the next output comes.
#include <ostream>
#include <string>

#include "lib/json/JsVisitor.h"

namespace tarvo {

class Value;

class BaseRenderer : public JsVisitor {
 public:
  // With out, text goes to the stream in pieces of more than 1000 bytes inside containers and
  // completely at the end of each top-level value; without it the text stays in text().
  // With utf8Checked (the byte renderer), unpaired surrogates fail the rendering.
  BaseRenderer(std::ostream* out, int indent, bool escapeUnicode, bool utf8Checked);

  const std::string& text() const noexcept { return buf_; }
  std::string takeText() { return std::move(buf_); }

  vostel::core::ArrVisitorPtr visitArray(int length, int index) override;
  vostel::core::ObjVisitorPtr visitJsonableObject(int length, int index) override;
  Box visitFalse(int index) override;
  Box visitTrue(int index) override;
  Box visitNull(int index) override;
  Box visitFloat32(float f, int index) override;
  Box visitFloat64(double d, int index) override;
  Box visitFloat64StringParts(std::string_view s, int decIndex, int expIndex, int index) override;
  Box visitFloat64CharParts(const char* chars, int offset, int len, int decIndex, int expIndex,
                            int index) override;
  Box visitInt32(std::int32_t i, int index) override;
  Box visitInt64(std::int64_t i, int index) override;
  Box visitUInt64(std::uint64_t i, int index) override;
  Box visitString(std::string_view s, int index) override;
  std::string toString() const override;

  // Renders a whole value tree: the same text as pushing it in with transform, written by a
  // walk of its own into a buffer the thread keeps, then handed over at its exact size.
  void renderTree(const Value& v);

 private:
  friend class RenderArr;
  friend class RenderObj;

  void flushBuffer() {
    if (commaBuffered_) {
      commaBuffered_ = false;
      buf_.push_back(',');
    }
    if (indentBuffered_) {
      indentBuffered_ = false;
      renderIndent();
    }
    if (quoteBuffered_) {
      quoteBuffered_ = false;
      buf_.push_back('"');
    }
  }
  void renderIndent() {
    if (indent_ == -1) return;
    // A line feed and the blanks of the level in one append while they fit the prepared run.
    std::size_t blanks =
        static_cast<std::size_t>(indent_ > 0 ? indent_ : 0) * static_cast<std::size_t>(depth_);
    if (blanks < sizeof kNewlineBlanks - 1) {
      buf_.append(kNewlineBlanks, blanks + 1);
      return;
    }
    buf_.push_back('\n');
    buf_.append(blanks, ' ');
  }
  static constexpr char kNewlineBlanks[] =
      "\n                                                                "
      "                                                                ";
  void flushOut() {
    if (out_ && buf_.size() > (depth_ == 0 ? 0u : 1000u)) {
      out_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
      buf_.clear();
    }
  }
  void appendInt64(std::int64_t v);
  void visitNonNullString(std::string_view s);
  void endContainer(char close);

  std::ostream* out_;
  int indent_;
  bool escapeUnicode_;
  bool utf8Checked_;
  int depth_ = 0;
  bool visitingKey_ = false;
  bool commaBuffered_ = false;
  bool indentBuffered_ = false;
  bool quoteBuffered_ = false;
  std::string buf_;
};

// The renderer of every JSON text the system produces as a string.
class StringRenderer final : public BaseRenderer {
 public:
  StringRenderer(int indent, bool escapeUnicode)
      : BaseRenderer(nullptr, indent, escapeUnicode, false),
        indent_(indent),
        escapeUnicode_(escapeUnicode) {}
  int indent() const noexcept { return indent_; }
  bool escapeUnicode() const noexcept { return escapeUnicode_; }
  std::string toString() const override {
    return "StringRenderer(" + std::to_string(indent_) + "," + (escapeUnicode_ ? "true" : "false") +
           ")";
  }
  bool operator==(const StringRenderer& o) const {
    return indent_ == o.indent_ && escapeUnicode_ == o.escapeUnicode_;
  }

 private:
  int indent_;
  bool escapeUnicode_;
};

// Writes the same text as UTF-8 bytes to a stream; unpaired surrogates fail with
// "malformed" (or "overflow" at the very end of a key) unless escapeUnicode is on.
class ByteRenderer final : public BaseRenderer {
 public:
  ByteRenderer(std::ostream& out, int indent = -1, bool escapeUnicode = false)
      : BaseRenderer(&out, indent, escapeUnicode, true) {}
};

}  // namespace tarvo
