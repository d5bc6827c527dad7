#pragma once
// The character writer all progress output goes through. Each write call's text reaches the
// destination whole, never interleaved with another call's, and write and flush may come from
// several threads at once.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quarry::cache::loggers {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void write(std::string_view text) = 0;
  virtual void flush() = 0;
};

// Buffers until flush, then writes everything to a file descriptor. Write errors are recorded,
// never reported: progress output must not fail the work it shows.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  ~FdWriter() override;
  void write(std::string_view text) override;
  void flush() override;
  bool failed() const;

 private:
  int fd_;
  mutable std::mutex lock_;
  std::string buffer_;
  bool failed_ = false;
};

// The process's standard error stream, shared by every logger.
std::shared_ptr<Writer> standardErrorWriter();

// Keeps what is written (tests, benchmarks).
class StringWriter final : public Writer {
 public:
  void write(std::string_view text) override;
  void flush() override;
  std::string text() const;
  // Text written since the last take, which it empties.
  std::string take();
  std::size_t flushes() const;

 private:
  mutable std::mutex lock_;
  std::string text_;
  std::size_t flushes_ = 0;
};

}  // namespace quarry::cache::loggers
