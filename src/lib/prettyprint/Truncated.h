#pragma once
// Cuts a stream of styled chunks to a width and height budget: at most H - 1 lines pass
// through, then line H shows either the rest (when it fits there) or the marker. Long lines
// are counted as continued on the next line, the way a terminal wraps them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/prettyprint/Iter.h"
#include "lib/prettyprint/Result.h"
#include "lib/prettyprint/Str.h"

namespace glenth {

class Truncated : public Iterator<krovi::Str> {
 public:
  Truncated(IterPtr<krovi::Str> chunks0, int32_t width, int32_t height,
            std::string truncationMarker);
  ~Truncated() override;

  bool hasNext() override;
  krovi::Str next() override;
  // Only once hasNext() is false; "assertion failed" otherwise.
  int32_t completedLineCount();
  int32_t lastLineLength();
  // A result streaming this iterator, measured by it once drained.
  ResultPtr toResult();

 private:
  struct Internal;
  Internal& internal();
  int32_t completedLines() const { return static_cast<int32_t>(lineLengths_.size()) - 1; }
  void handleNormalChar(char16_t c);
  // std::nullopt when the whole chunk was counted, else the split index.
  std::optional<int32_t> consumeChunkUntilLine(const krovi::Str& chunk, int32_t limit);

  IterPtr<krovi::Str> chunks0_;
  int32_t width_;
  int32_t height_;
  std::string truncationMarker_;
  std::vector<int32_t> lineLengths_{0};
  std::unique_ptr<Internal> internal_;
};

}  // namespace glenth
