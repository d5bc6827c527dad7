/*
 * Matches the terminals that yield no value: each tests the text at the run's index and records
 * either a success with the index after the match or a failure. In verbose runs they also report
 * their message, on success as well, against the index they started from.
 */
#include "lib/parsing/Combinators.h"

#include "lib/base/Utf.h"

namespace wendlar {

ParsingRun& AnyCharP::operator()(ParsingRun& r) const {
  std::int32_t start = r.index;
  if (r.input->isReachable(start))
    r.freshSuccessUnit(start + 1);
  else
    r.freshFailure();
  if (r.verboseFailures)
    r.reportTerminalMsg(start,
                        internal::Msgs::fromFunction([] { return std::string("any-char"); }));
  return r;
}

ParsingRun& EndP::operator()(ParsingRun& r) const {
  std::int32_t start = r.index;
  if (r.input->isReachable(start))
    r.freshFailure();
  else
    r.freshSuccessUnit(start);
  if (r.verboseFailures)
    r.reportTerminalMsg(start,
                        internal::Msgs::fromFunction([] { return std::string("end-of-input"); }));
  return r;
}

ParsingRun& LiteralP::operator()(ParsingRun& r) const {
  std::int32_t start = r.index;
  const std::u16string& data = r.input->data();
  // The bounds come first because compare throws when start lies past the end. An empty text
  // matches even at the end of the input.
  bool match = start >= 0 && static_cast<std::size_t>(start) + text.size() <= data.size() &&
               data.compare(static_cast<std::size_t>(start), text.size(), text) == 0;
  if (match)
    r.freshSuccessUnit(start + static_cast<std::int32_t>(text.size()));
  else
    r.freshFailure();
  if (r.verboseFailures) {
    // The message function keeps its own copy, so it does not depend on this parser staying alive.
    std::u16string t = text;
    r.reportTerminalMsg(
        start, internal::Msgs::fromFunction([t] { return internal::Util::literalize(t); }));
  }
  return r;
}

ParserInputSource ParserInputSource::fromUtf8(std::string_view text) {
  return ParserInputSource(zarn::base::toUtf16(text));
}

}  // namespace wendlar
