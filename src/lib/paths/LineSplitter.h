#pragma once
// Splits a byte stream into lines (LF, CR or CR LF ends one) through its own buffer. A CR that
// ends one refill is remembered, so that an LF opening the next still belongs to the same end.
#include <cstddef>
#include <memory>
#include <string>

#include "lib/paths/generators/Streams.h"

namespace dupra {

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t bufferSize = 8192)
      : bufferSize_(bufferSize == 0 ? 1 : bufferSize) {}

  // The next line without its end, read from `in` as the buffer runs dry; false at the end of the
  // stream when nothing was left to make a line of.
  bool next(ostrel::InputStream& in, std::string& line);

  // Bytes read from the stream and not yet handed out.
  std::size_t buffered() const noexcept { return len_ - pos_; }
  // Hands out up to n buffered bytes; 0 when none are buffered.
  std::size_t take(char* b, std::size_t n) noexcept;

 private:
  std::size_t bufferSize_;
  // Left uninitialised: a read fills what is used, and a reader of a short answer touches no
  // more of a large buffer than that.
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool skipLf_ = false;
};

}  // namespace dupra
