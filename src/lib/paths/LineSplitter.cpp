/*
 * Cuts what a stream delivers into lines, reading more only when the buffer is used up. Both next
 * and take advance pos_, so bytes taken raw are not seen again as part of a line.
 */
#include "lib/paths/LineSplitter.h"

#include <algorithm>

namespace dupra {

bool LineSplitter::next(ostrel::InputStream& in, std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (pos_ == len_) {
      if (!buf_) buf_.reset(new char[bufferSize_]);
      const long r = in.read(buf_.get(), bufferSize_);
      if (r < 0) return any;
      pos_ = 0;
      len_ = static_cast<std::size_t>(r);
      // The CR before this refill already ended its line: "a\r" then "\nb" gives "a" and "b", with
      // no empty line between.
      if (skipLf_ && len_ > 0 && buf_[0] == '\n') pos_ = 1;
      skipLf_ = false;
      continue;
    }
    const std::size_t start = pos_;
    while (pos_ < len_ && buf_[pos_] != '\n' && buf_[pos_] != '\r') ++pos_;
    line.append(buf_.get() + start, pos_ - start);
    any = true;
    if (pos_ < len_) {
      const char end = buf_[pos_++];
      if (end == '\r') {
        if (pos_ < len_) {
          if (buf_[pos_] == '\n') ++pos_;
        } else {
          skipLf_ = true;
        }
      }
      return true;
    }
  }
}

std::size_t LineSplitter::take(char* b, std::size_t n) noexcept {
  const std::size_t k = std::min(n, len_ - pos_);
  std::copy_n(buf_.get() + pos_, k, b);
  pos_ += k;
  return k;
}

}  // namespace dupra
