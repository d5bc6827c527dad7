/*
 * Couples a chunk stream with measures of its text that can be read only after the stream has run
 * dry. flatMap chains two layouts: the first is drained, its measures go to a function that builds
 * the second, and the second's measures are saved in shared cells as its last chunk leaves. The
 * combined measures are then worked out from both.
 */
#include "lib/prettyprint/Result.h"

#include "lib/base/Exception.h"
#include "lib/prettyprint/Util.h"

namespace glenth {

using krovi::Str;

namespace {

void requireExhausted(const IterPtr<Str>& iter) {
  if (iter->hasNext()) throw zarn::base::IllegalArgument("requirement failed");
}

// completed counts the lines before the last one, and lastLength is in UTF-16 units: "ab\ncd"
// gives 1 and 2, while "ab\n" gives 0 and 2.
struct Lines {
  int32_t completed = 0;
  int32_t lastLength = 0;
};

// Breaks are \r, \n and \r\n; a break at the very end starts no further line.
Lines measureLines(const std::u16string& text) {
  if (text.empty()) return {};
  int32_t lines = 1;
  int32_t current = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      // Steps onto the \n of a \r\n pair, so the pair counts as one break and the end-of-text test
      // looks past both.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      if (i + 1 < text.size()) {
        ++lines;
        current = 0;
      }
    } else {
      ++current;
    }
  }
  return {lines - 1, current};
}

// B's chunks, storing B's measures in the cells when its last chunk is handed out.
class MeasuringIterator final : public Iterator<Str> {
 public:
  // The combined Result cannot reach B, which is created in mid-stream; the cells shared with its
  // closures carry the measures across.
  MeasuringIterator(ResultPtr b, std::shared_ptr<Lines> cells)
      : b_(std::move(b)), cells_(std::move(cells)) {}
  bool hasNext() override { return b_->iter()->hasNext(); }
  Str next() override {
    // The chunk is taken first, since B's measures throw while it still has chunks.
    Str chunk = b_->iter()->next();
    if (!b_->iter()->hasNext()) {
      cells_->completed = b_->completedLineCount();
      cells_->lastLength = b_->lastLineLength();
    }
    return chunk;
  }

 private:
  ResultPtr b_;
  std::shared_ptr<Lines> cells_;
};

}  // namespace

Result::Result(IterPtr<Str> iter, std::function<int32_t()> completedLineCount0,
               std::function<int32_t()> lastLineLength0)
    : iter_(std::move(iter)),
      completedLineCount0_(std::move(completedLineCount0)),
      lastLineLength0_(std::move(lastLineLength0)) {}

// Exhaustion is checked only before the first computation; later calls return the cached value.
int32_t Result::measure(std::optional<int32_t>& cache, const std::function<int32_t()>& compute) {
  if (!cache) {
    requireExhausted(iter_);
    cache = compute();
  }
  return *cache;
}

int32_t Result::completedLineCount() { return measure(completedLineCount_, completedLineCount0_); }
int32_t Result::lastLineLength() { return measure(lastLineLength_, lastLineLength0_); }

// text runs once here for the chunk and again for the first measure, so it must give the same text
// both times.
ResultPtr Result::fromString(std::function<Str()> text) {
  struct Shared {
    std::function<Str()> text;
    std::optional<Lines> lines;
    const Lines& get() {
      if (!lines) lines = measureLines(text().chars());
      return *lines;
    }
  };
  auto shared = std::make_shared<Shared>();
  shared->text = std::move(text);
  IterPtr<Str> iter = singleIterator(shared->text());
  return std::make_shared<Result>(
      iter, [shared] { return shared->get().completed; },
      [shared] { return shared->get().lastLength; });
}

// The closures hold this result through shared_from_this, so it must already be owned by a
// shared_ptr.
ResultPtr Result::flatMap(std::function<ResultPtr(int32_t, int32_t)> f) {
  ResultPtr a = shared_from_this();
  auto cells = std::make_shared<Lines>();
  std::vector<std::function<IterPtr<Str>()>> parts;
  parts.emplace_back([a] { return a->iter(); });
  parts.emplace_back([a, f = std::move(f), cells]() -> IterPtr<Str> {
    requireExhausted(a->iter());
    int32_t completed = a->completedLineCount();
    int32_t last = a->lastLineLength();
    ResultPtr b = f(completed, last);
    return std::make_shared<MeasuringIterator>(std::move(b), cells);
  });
  IterPtr<Str> iter = Util::concat(std::move(parts));
  return std::make_shared<Result>(
      iter, [a, cells] { return a->completedLineCount() + cells->completed; },
      [a, cells] {
        // Without a break in B its text continues A's last line: lengths 5 and 3 give 8. With a
        // break, B's 3 stands alone.
        return cells->completed >= 1 ? cells->lastLength : a->lastLineLength() + cells->lastLength;
      });
}

}  // namespace glenth
