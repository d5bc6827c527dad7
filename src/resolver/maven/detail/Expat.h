#pragma once
// One configured expat parser per thread, for both XML roads.
// The library is built with DTD support; its entry points for entity-expansion limits are
// declared only when this is said.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace quarry::core::compatibility::detail {

// What every callback needs: the parser (to stop it), the first failure of a handler, and the
// nesting depth. Callbacks never let an exception reach the parser's C frames: they record it
// here and stop the parse.
struct CallbackContext {
  XML_Parser parser = nullptr;
  std::exception_ptr failure;  // thrown by a handler; rethrown unchanged
  std::string refusal;         // a refusal of ours (depth, DTD); reported as a parse error
  std::size_t refusalLine = 0, refusalColumn = 0;
  std::size_t depth = 0;
  bool stopped = false;

  // Records a refusal at the current position and stops the parse.
  void refuse(std::string why);
  // Records the exception in flight and stops the parse.
  void fail() noexcept;
  // Counts an element start; false (and a refusal) past kMaxElementDepth.
  bool enter();
};

// The calling thread's parser, reset for a new document, or a fresh one when that is in use.
class ParserLease {
 public:
  ParserLease();
  ~ParserLease();
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;
  XML_Parser get() const noexcept { return parser_; }

 private:
  XML_Parser parser_;
  bool own_;
};

// Settings shared by both roads: amplification protection, user data.
void configureCommon(XML_Parser parser, CallbackContext& ctx);

// Feeds the whole text and finishes the document. Throws the handler's failure, or an
// XmlParseException for a malformed document or a refusal.
void parseAll(XML_Parser parser, CallbackContext& ctx, std::string_view text);

// The prepared text (mark dropped, entities rewritten), as a view of text or of storage.
std::string_view prepare(std::string_view text, std::string& storage);

}  // namespace quarry::core::compatibility::detail
