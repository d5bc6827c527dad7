/*
 * Compares failures by content along their whole chain of next failures, and renders one as a
 * single text that goes no deeper than the first next failure.
 */
#include "launcher/Result.h"

namespace zarn::api::daemon {

bool ResultFailure::operator==(const ResultFailure& o) const {
  if (!(error == o.error && path == o.path && index == o.index && exception == o.exception &&
        tickerPrefix == o.tickerPrefix))
    return false;
  // The next failures compare by content; the chain is walked without recursion.
  const ResultFailure* a = next.get();
  const ResultFailure* b = o.next.get();
  while (a && b) {
    if (!(a->error == b->error && a->path == b->path && a->index == b->index &&
          a->exception == b->exception && a->tickerPrefix == b->tickerPrefix))
      return false;
    a = a->next.get();
    b = b->next.get();
  }
  // At least one pointer is null here, so they are equal only when both chains ended together:
  // chains of two and three next failures leave null against the third, hence false.
  return a == b;
}

std::string ResultFailure::toString() const {
  std::string out = "Failure(" + error + ",";
  out += path ? "Some(" + *path + ")" : std::string("None");
  out += "," + std::to_string(index) + "," + zarn::base::show(exception) + "," + tickerPrefix + ",";
  // Only the next failure's message is shown, so a long chain causes no recursion.
  out += next ? "Some(Failure(" + next->error + ",...))" : std::string("None");
  return out + ")";
}

}  // namespace zarn::api::daemon
