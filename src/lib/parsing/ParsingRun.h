#pragma once
// The mutable state of one parse. Every parser receives the run, advances it or marks it
// failed in place, and returns it; a parser's outcome is the run's fields.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/parsing/IndexedParserInput.h"
#include "lib/parsing/Msgs.h"

namespace wendlar {

class ParsingRun;
using ParserFn = std::function<ParsingRun&(ParsingRun&)>;

// The value of parsers that only check the input.
struct Unit {
  bool operator==(const Unit&) const = default;
  std::string toString() const { return "()"; }
};

class ParsingRun {
 public:
  ParsingRun(std::shared_ptr<const IndexedParserInput> input, std::int32_t startIndex,
             ParserFn originalParser, std::int32_t traceIndex, bool verboseFailures)
      : input(std::move(input)),
        startIndex(startIndex),
        originalParser(std::move(originalParser)),
        traceIndex(traceIndex),
        index(startIndex),
        verboseFailures(verboseFailures) {}

  std::shared_ptr<const IndexedParserInput> input;
  std::int32_t startIndex;
  ParserFn originalParser;
  std::int32_t traceIndex;
  internal::Msgs terminalMsgs;
  internal::Msgs aggregateMsgs;
  internal::Msgs shortMsg;
  std::optional<internal::Msgs> lastFailureMsg;
  // Named rules that failed since the last fresh failure; the most recent first.
  std::vector<std::pair<std::string, std::int32_t>> failureStack;
  bool isSuccess = true;
  std::int32_t index;
  bool cut = true;
  std::any successValue;
  bool verboseFailures;
  bool noDropBuffer = false;

  ParsingRun& freshSuccess(std::any value, std::int32_t idx) {
    isSuccess = true;
    successValue = std::move(value);
    index = idx;
    return *this;
  }
  ParsingRun& freshSuccess(std::any value, std::int32_t idx, bool c) {
    cut = c;
    return freshSuccess(std::move(value), idx);
  }
  ParsingRun& freshSuccessUnit(std::int32_t idx) {
    isSuccess = true;
    successValue.reset();
    index = idx;
    return *this;
  }
  ParsingRun& freshFailure() {
    if (verboseFailures) {
      lastFailureMsg.reset();
      failureStack.clear();
    }
    isSuccess = false;
    return *this;
  }
  ParsingRun& augmentFailure(std::int32_t idx, bool c) {
    index = idx;
    cut = c;
    return *this;
  }
  bool checkForDrop() const noexcept { return cut && !noDropBuffer; }

  void reportTerminalMsg(std::int32_t startIndex, const internal::Msgs& msg);
  void reportAggregateMsg(const internal::Msgs& newShortMsg, const internal::Msgs& newAggregateMsgs,
                          bool forceAggregate);
  void reportParseMsg0(const internal::Msgs& newShortMsg, const internal::Msgs& newAggregateMsgs,
                       bool forceAggregate, bool setShortMsg);
};

namespace internal::Util {
// The message of a repetition when it stops.
void reportParseMsgInRep(std::int32_t startIndex, std::int32_t min, ParsingRun& run,
                         const std::optional<Msgs>& sepMsg, const Msgs& parsedMsg,
                         const std::optional<Msgs>& lastAgg, bool precut);
}  // namespace internal::Util

}  // namespace wendlar
