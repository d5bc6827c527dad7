/*
 * Passes chunks through while counting their characters into lineLengths_, then settles the last
 * allowed line in one piece. next() returns chunks until height - 1 lines are complete, and splits
 * a chunk that crosses that point, keeping its tail. If the source goes on, one final next()
 * gathers the tail and further chunks and returns them when they fit, or the marker when they
 * don't. With height 2, the chunk "a\nb\nc" gives "a\n" and then the marker.
 */
#include "lib/prettyprint/Truncated.h"

#include <climits>

#include "lib/prettyprint/Errors.h"

namespace glenth {

using krovi::Str;

namespace {

// Drops empty chunks by reading one ahead. Truncated treats a waiting chunk as a sign of more
// text, so a trailing empty one would otherwise bring up the marker for output that fits.
class NonEmptyChunks final : public Iterator<Str> {
 public:
  explicit NonEmptyChunks(IterPtr<Str> source) : source_(std::move(source)) {}
  bool hasNext() override {
    while (!ahead_ && source_->hasNext()) {
      Str s = source_->next();
      if (s.length() > 0) ahead_ = std::move(s);
    }
    return ahead_.has_value();
  }
  Str next() override {
    if (!hasNext()) throw krovi::NoSuchElement();
    Str out = std::move(*ahead_);
    // A moved-from optional still counts as filled, so without the reset hasNext() would report
    // the same chunk again.
    ahead_.reset();
    return out;
  }

 private:
  IterPtr<Str> source_;
  std::optional<Str> ahead_;
};

}  // namespace

struct Truncated::Internal {
  IterPtr<Str> chunks;
  Str lastChunkLeftover;
  bool lastLineFinished = false;
};

Truncated::Truncated(IterPtr<Str> chunks0, int32_t width, int32_t height,
                     std::string truncationMarker)
    : chunks0_(std::move(chunks0)),
      width_(width),
      height_(height),
      truncationMarker_(std::move(truncationMarker)) {}

Truncated::~Truncated() = default;

Truncated::Internal& Truncated::internal() {
  // Set up on first use, so constructing a Truncated reads nothing from the source.
  if (!internal_) {
    internal_ = std::make_unique<Internal>();
    internal_->chunks = std::make_shared<NonEmptyChunks>(chunks0_);
    internal_->lastChunkLeftover = Str::apply("", krovi::ErrorMode::Sanitize);
  }
  return *internal_;
}

// H - 1 without overflow for the smallest height.
static int64_t below(int32_t h) { return int64_t{h} - 1; }

bool Truncated::hasNext() {
  Internal& in = internal();
  // Stays true until the last line is settled, so an empty source still yields one empty piece.
  return (in.chunks->hasNext() && completedLines() < below(height_)) || !in.lastLineFinished;
}

void Truncated::handleNormalChar(char16_t c) {
  // Each of the two characters ends a line by itself. With width 3, "abcd" leaves the lengths {3,
  // 1}: the line is continued only when a fourth character arrives.
  if (c == u'\n' || c == u'\r') {
    lineLengths_.push_back(0);
  } else if (lineLengths_.back() == width_) {
    lineLengths_.push_back(1);  // c begins the continued line
  } else {
    ++lineLengths_.back();
  }
}

std::optional<int32_t> Truncated::consumeChunkUntilLine(const Str& chunk, int32_t limit) {
  const std::u16string& chars = chunk.chars();
  int32_t i = 0;
  while (i < chunk.length() && completedLines() < limit) {
    handleNormalChar(chars[static_cast<std::size_t>(i)]);
    ++i;
  }
  // A chunk whose last character reaches the limit also counts as wholly consumed.
  if (i == chunk.length()) return std::nullopt;
  return i;
}

Str Truncated::next() {
  Internal& in = internal();
  if (in.chunks->hasNext() && completedLines() < below(height_)) {
    Str chunk = in.chunks->next();
    // The test above passes only when height - 1 is positive, so the cast keeps its value.
    auto split = consumeChunkUntilLine(chunk, static_cast<int32_t>(below(height_)));
    if (!split) {
      // The source ended within budget: nothing is left for a last line, and hasNext() turns
      // false.
      if (!in.chunks->hasNext()) in.lastLineFinished = true;
      return chunk;
    }
    // Reached by a line break: cut after it; reached by a character that began a continued
    // line: hold that character back for the last line.
    int32_t at = lineLengths_.back() == 0 ? *split : *split - 1;
    in.lastChunkLeftover = chunk.substring(at, chunk.length());
    return chunk.substring(0, at);
  }
  if (in.lastLineFinished) throw krovi::NoSuchElement();
  std::vector<Str> rest;
  bool cut = false;
  if (!consumeChunkUntilLine(in.lastChunkLeftover, height_)) {
    rest.push_back(in.lastChunkLeftover);
  } else {
    cut = true;
  }
  while (in.chunks->hasNext() && completedLines() < height_) {
    Str chunk = in.chunks->next();
    if (!consumeChunkUntilLine(chunk, height_)) {
      rest.push_back(std::move(chunk));
    } else {
      cut = true;
    }
  }
  in.lastLineFinished = true;
  // Pieces of the last line are held in rest until now, so the marker can replace that line whole.
  // A waiting chunk means overflow even if everything read so far fitted.
  if (cut || in.chunks->hasNext()) return Str::apply(truncationMarker_, krovi::ErrorMode::Sanitize);
  std::string text;
  for (const Str& piece : rest) text += piece.render();
  return Str::apply(text, krovi::ErrorMode::Sanitize);
}

int32_t Truncated::completedLineCount() {
  if (hasNext()) throw zarn::base::AssertionError();
  return completedLines();
}

int32_t Truncated::lastLineLength() {
  if (hasNext()) throw zarn::base::AssertionError();
  return lineLengths_.back();
}

ResultPtr Truncated::toResult() {
  // Both callbacks hold this pointer, which keeps the iterator alive as long as the result. The
  // object must already be owned by a shared_ptr.
  auto self = std::static_pointer_cast<Truncated>(this->shared_from_this());
  return std::make_shared<Result>(
      self, [self] { return self->completedLineCount(); },
      [self] { return self->lastLineLength(); });
}

}  // namespace glenth
