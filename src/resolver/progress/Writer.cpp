/*
 * Gathers text in memory under a lock; one writer sends it to its file descriptor on flush or
 * destruction, the other hands it back as a string and counts flushes.
 */
#include "resolver/progress/Writer.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quarry::cache::loggers {

FdWriter::~FdWriter() { flush(); }

void FdWriter::write(std::string_view text) {
  std::lock_guard guard(lock_);
  buffer_.append(text);
}

void FdWriter::flush() {
  std::lock_guard guard(lock_);
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      break;
    }
    // The system may accept only part of the text; the loop goes on from there.
    done += static_cast<std::size_t>(n);
  }
  // Text left after a failed write is dropped too, so the buffer does not keep growing on a broken
  // descriptor.
  buffer_.clear();
}

bool FdWriter::failed() const {
  std::lock_guard guard(lock_);
  return failed_;
}

std::shared_ptr<Writer> standardErrorWriter() {
  // Never destroyed, so it stays usable during process exit; its destructor therefore never
  // flushes for it.
  static auto* w = new std::shared_ptr<Writer>(std::make_shared<FdWriter>(2));
  return *w;
}

void StringWriter::write(std::string_view text) {
  std::lock_guard guard(lock_);
  text_.append(text);
}

void StringWriter::flush() {
  std::lock_guard guard(lock_);
  ++flushes_;
}

std::string StringWriter::text() const {
  std::lock_guard guard(lock_);
  return text_;
}

std::string StringWriter::take() {
  std::lock_guard guard(lock_);
  return std::exchange(text_, std::string());
}

std::size_t StringWriter::flushes() const {
  std::lock_guard guard(lock_);
  return flushes_;
}

}  // namespace quarry::cache::loggers
