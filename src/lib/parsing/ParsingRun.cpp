/*
 * Records on the run what a parser expected at its position. Terminal and aggregate reports both
 * end in reportParseMsg0, which reads isSuccess, index and cut, so a parser must set its outcome
 * before it reports.
 */
#include "lib/parsing/ParsingRun.h"

namespace wendlar {

void ParsingRun::reportTerminalMsg(std::int32_t start, const internal::Msgs& msg) {
  // Only a failure exactly at traceIndex is collected, the newest in front.
  if (!isSuccess && index == traceIndex) terminalMsgs = msg + terminalMsgs;
  const internal::Msgs& m = start >= traceIndex ? msg : internal::Msgs::empty();
  reportParseMsg0(m, m, false, start >= traceIndex);
}

void ParsingRun::reportAggregateMsg(const internal::Msgs& newShortMsg,
                                    const internal::Msgs& newAggregateMsgs, bool forceAggregate) {
  reportParseMsg0(newShortMsg, newAggregateMsgs, forceAggregate, !newAggregateMsgs.value.empty());
}

void ParsingRun::reportParseMsg0(const internal::Msgs& newShortMsg,
                                 const internal::Msgs& newAggregateMsgs, bool forceAggregate,
                                 bool setShortMsg) {
  // The first report after freshFailure wins; enclosing parsers report later and do not replace
  // it.
  if (!isSuccess && !lastFailureMsg) lastFailureMsg = newShortMsg;
  shortMsg = setShortMsg ? newShortMsg : internal::Msgs::empty();
  if (forceAggregate || cut || isSuccess || index < traceIndex)
    aggregateMsgs = newAggregateMsgs;
  else
    aggregateMsgs = shortMsg;
}

namespace internal::Util {
void reportParseMsgInRep(std::int32_t, std::int32_t min, ParsingRun& run,
                         const std::optional<Msgs>& sepMsg, const Msgs& parsedMsg,
                         const std::optional<Msgs>& lastAgg, bool precut) {
  // Without a separator, or after a cut, the aggregate already on the run stands.
  Msgs newAgg = (!sepMsg || precut) ? run.aggregateMsgs : joinBinOp(*sepMsg, parsedMsg);
  Msgs aggregate = lastAgg ? newAgg + *lastAgg : newAgg;
  Msgs shortMsg = Msgs::fromFunction([parsedMsg, min] {
    std::string s = parsedMsg.render() + ".rep";
    // For a parser rendered as x, min 0 gives "x.rep" and min 2 gives "x.rep(2)".
    if (min != 0) s += "(" + std::to_string(min) + ")";
    return s;
  });
  run.reportAggregateMsg(shortMsg, aggregate, false);
}
}  // namespace internal::Util

}  // namespace wendlar
