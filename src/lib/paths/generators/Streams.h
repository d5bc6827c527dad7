#pragma once
// Byte streams as the rest of the library sees them: a source that is read until it reports its
// end (-1) and a sink that is written to. File descriptors, pipes of child processes and
// in-memory buffers all come in through these two interfaces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to n bytes into buf; blocks until at least one byte is there or the stream ended.
  // Returns the count read, or -1 at the end of the stream.
  virtual long read(char* buf, std::size_t n) = 0;
  // How many bytes can be read without blocking (an estimate; 0 when unknown).
  virtual std::size_t available() { return 0; }
  // Closing twice has no effect.
  virtual void close() {}
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void write(const char* buf, std::size_t n) = 0;
  void write(std::string_view s) { write(s.data(), s.size()); }
  virtual void flush() {}
  virtual void close() {}
};

// An input stream over bytes held in memory.
class StringInputStream : public InputStream {
 public:
  explicit StringInputStream(std::string data) : data_(std::move(data)) {}
  long read(char* buf, std::size_t n) override;
  std::size_t available() override { return closed_ ? 0 : data_.size() - pos_; }
  void close() override { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  bool closed_ = false;
};

// An output stream that collects what is written into a string.
class StringOutputStream : public OutputStream {
 public:
  void write(const char* buf, std::size_t n) override { data_.append(buf, n); }
  using OutputStream::write;
  const std::string& str() const { return data_; }
  std::string take() { return std::move(data_); }

 private:
  std::string data_;
};

}  // namespace ostrel
