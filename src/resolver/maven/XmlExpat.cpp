// Parser set-up and the feeding loop shared by both XML roads.
#include <climits>

#include "resolver/maven/XmlParse.h"
#include "resolver/maven/detail/Expat.h"

namespace quarry::core::compatibility {

// The base is initialised before reason_, so the message is built while reason still holds its
// text.
XmlParseException::XmlParseException(std::string reason, std::size_t line, std::size_t column)
    : Exception(reason + " at line " + std::to_string(line) + ", column " + std::to_string(column)),
      reason_(std::move(reason)),
      line_(line),
      column_(column) {}

XmlParseException::XmlParseException(std::string message, std::string reason, std::size_t line,
                                     std::size_t column)
    : Exception(message), reason_(std::move(reason)), line_(line), column_(column) {}

XmlParseException XmlParseException::about(const std::string& subject) const {
  return XmlParseException(subject + message(), reason_, line_, column_);
}

namespace detail {

namespace {

// Keeps one parser per thread between documents; busy is true while a ParserLease has it on loan.
struct ThreadParser {
  XML_Parser parser = nullptr;
  bool busy = false;
  ~ThreadParser() {
    if (parser) XML_ParserFree(parser);
  }
};

thread_local ThreadParser threadParser;

XML_Parser newParser() {
  // The text is UTF-8 whatever its declaration names.
  XML_Parser p = XML_ParserCreate("UTF-8");
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

ParserLease::ParserLease() : parser_(nullptr), own_(false) {
  ThreadParser& t = threadParser;
  if (t.busy) {
    // Reached when a handler parses another document during a parse on the same thread: resetting
    // the shared parser would wipe the outer parse's state.
    parser_ = newParser();
    own_ = true;
    return;
  }
  if (!t.parser) {
    t.parser = newParser();
  } else if (!XML_ParserReset(t.parser, "UTF-8")) {
    XML_ParserFree(t.parser);
    // Cleared before newParser can throw, or ~ThreadParser would free the old parser a second
    // time.
    t.parser = nullptr;
    t.parser = newParser();
  }
  // Set only once a parser exists: if newParser throws, no destructor runs to clear the flag.
  t.busy = true;
  parser_ = t.parser;
}

ParserLease::~ParserLease() {
  if (own_) {
    XML_ParserFree(parser_);
  } else {
    threadParser.busy = false;
  }
}

void CallbackContext::refuse(std::string why) {
  if (stopped) return;
  refusal = std::move(why);
  refusalLine = XML_GetCurrentLineNumber(parser);
  refusalColumn = XML_GetCurrentColumnNumber(parser) + 1;
  // Callbacks test this flag because expat may still deliver some events after XML_StopParser. It
  // also makes the first refusal or failure the one that is reported.
  stopped = true;
  XML_StopParser(parser, XML_FALSE);
}

void CallbackContext::fail() noexcept {
  if (stopped) return;
  failure = std::current_exception();
  stopped = true;
  XML_StopParser(parser, XML_FALSE);
}

bool CallbackContext::enter() {
  // Depth 10000 passes and 10001 is refused. The matching decrement belongs to the end-element
  // callback.
  if (++depth <= kMaxElementDepth) return true;
  refuse("element nesting deeper than " + std::to_string(kMaxElementDepth) + " levels");
  return false;
}

void configureCommon(XML_Parser parser, CallbackContext& ctx) {
  ctx.parser = parser;
  XML_SetUserData(parser, &ctx);
  // Entity expansion may not outgrow the document by more than this factor once past 8 MiB.
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, 100.0f);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, 8ull << 20);
}

void parseAll(XML_Parser parser, CallbackContext& ctx, std::string_view text) {
  // XML_Parse takes its length as an int, and 2^30 fits. A text of 2.5 GiB goes in as 1, 1 and 0.5
  // GiB, with last set for the third piece only.
  constexpr std::size_t chunk = std::size_t(1) << 30;
  std::size_t pos = 0;
  XML_Status status = XML_STATUS_OK;
  // Runs once even for an empty text, so that expat learns of the end and reports the missing root
  // element.
  do {
    std::size_t len = std::min(chunk, text.size() - pos);
    bool last = pos + len == text.size();
    status = XML_Parse(parser, text.data() + pos, static_cast<int>(len), last ? 1 : 0);
    pos += len;
  } while (status == XML_STATUS_OK && pos < text.size());
  // A stop from a callback also makes XML_Parse return an error, so the recorded causes must be
  // looked at before the parser's own, which would only say that parsing was aborted.
  if (ctx.failure) std::rethrow_exception(ctx.failure);
  if (!ctx.refusal.empty())
    throw XmlParseException(ctx.refusal, ctx.refusalLine, ctx.refusalColumn);
  if (status != XML_STATUS_OK) {
    throw XmlParseException(XML_ErrorString(XML_GetErrorCode(parser)),
                            XML_GetCurrentLineNumber(parser),
                            XML_GetCurrentColumnNumber(parser) + 1);
  }
}

}  // namespace detail
}  // namespace quarry::core::compatibility
