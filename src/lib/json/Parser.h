#pragma once
// The JSON text parser: reads one document and drives any visitor with its events, in
// document order, building nothing of its own. Nesting is handled by one loop over a heap
// stack, so any depth parses without using call depth.
//
// Positions in events and failures are offsets in UTF-16 code units from the start of the
// text (byte offsets are used while parsing and converted when a failure leaves the parser).
#include <string>
#include <string_view>

#include "lib/visitor/Visitor.h"

namespace tarvo {

// Marker base of the parser's own failures.
class ParsingFailedException : public zarn::base::Exception {
 public:
  using Exception::Exception;
};

// "<clue> at index <index>"; the clue is "<expectation> got <quoted character>".
class ParseException : public ParsingFailedException {
 public:
  ParseException(const std::string& clue, int index)
      : ParsingFailedException(clue + " at index " + std::to_string(index)),
        clue_(clue),
        index_(index) {}
  const std::string& clue() const noexcept { return clue_; }
  int index() const noexcept { return index_; }
  std::string_view typeName() const noexcept override { return "tarvo.ParseException"; }
  bool operator==(const ParseException& o) const { return clue_ == o.clue_ && index_ == o.index_; }

 private:
  std::string clue_;
  int index_;
};

// The text ended where a character was needed: "exhausted input".
class IncompleteParseException : public ParsingFailedException {
 public:
  explicit IncompleteParseException(const std::string& msg) : ParsingFailedException(msg) {}
  const std::string& msg() const noexcept { return message(); }
  std::string_view typeName() const noexcept override { return "tarvo.IncompleteParseException"; }
};

// Parses `text` into `visitor` and returns the visitor's result for the top-level value.
// An Abort raised by a visitor inside a container becomes a vostel::core::AbortException at
// the value's index; other failures of visitors pass unchanged.
vostel::core::Box parseJson(std::string_view text, vostel::core::Visitor& visitor);

// The parser as a transformer of texts.
class StringParser final : public vostel::core::Transformer<std::string_view> {
 public:
  static const StringParser& instance();
  vostel::core::Box transform(const std::string_view& text,
                              vostel::core::Visitor& v) const override {
    return parseJson(text, v);
  }
};

}  // namespace tarvo
