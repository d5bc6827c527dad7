#pragma once
// What laying out one node gives: a single-pass stream of styled chunks and two measures
// of that text (completed lines, length of the last line), known once the stream is drained.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "lib/prettyprint/Iter.h"
#include "lib/prettyprint/Str.h"

namespace glenth {

class Result;
using ResultPtr = std::shared_ptr<Result>;

class Result : public std::enable_shared_from_this<Result> {
 public:
  Result(IterPtr<krovi::Str> iter, std::function<int32_t()> completedLineCount0,
         std::function<int32_t()> lastLineLength0);

  const IterPtr<krovi::Str>& iter() const { return iter_; }
  // Both fail with "requirement failed" while chunks remain.
  int32_t completedLineCount();
  int32_t lastLineLength();

  // One chunk; measured by its lines only when a measure is asked for. An empty text
  // measures 0 and 0 (it has no lines, and a negative count would mean nothing here).
  static ResultPtr fromString(std::function<krovi::Str()> text);
  // This text followed by the text of f(completed lines, last-line length), f called only once
  // this result's chunks have all been pulled.
  ResultPtr flatMap(std::function<ResultPtr(int32_t, int32_t)> f);

 private:
  int32_t measure(std::optional<int32_t>& cache, const std::function<int32_t()>& compute);

  IterPtr<krovi::Str> iter_;
  std::function<int32_t()> completedLineCount0_;
  std::function<int32_t()> lastLineLength0_;
  std::optional<int32_t> completedLineCount_;
  std::optional<int32_t> lastLineLength_;
};

}  // namespace glenth
