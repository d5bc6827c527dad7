#pragma once
// Data that writes itself into a byte stream: the sources of the whole-file writes.
#include <functional>
#include <memory>
#include <string>

#include "lib/paths/generators/Streams.h"

namespace ostrel {

class Writable {
 public:
  virtual ~Writable() = default;
  // Writes every byte of the value into out; never closes out.
  virtual void writeBytesTo(OutputStream& out) const = 0;
};

// A text, written as its UTF-8 bytes in pieces of at most 8192 UTF-16 code units, never
// splitting a surrogate pair, so no encoded copy of the whole text is made.
class StringWritable : public Writable {
 public:
  explicit StringWritable(std::string s) : s_(std::move(s)) {}
  void writeBytesTo(OutputStream& out) const override;
  const std::string& value() const noexcept { return s_; }

 private:
  std::string s_;
};

// A writable that can also lend its content as an input stream.
class Readable : public Writable {
 public:
  virtual void readBytesThrough(const std::function<void(InputStream&)>& f) const = 0;
};

// An input stream's bytes from its current position to its end; the stream is closed at its end.
class InputStreamReadable : public Readable {
 public:
  explicit InputStreamReadable(InputStream& in) : in_(&in) {}
  void writeBytesTo(OutputStream& out) const override;
  void readBytesThrough(const std::function<void(InputStream&)>& f) const override { f(*in_); }

 private:
  InputStream* in_;
};

namespace Internal {
// Copies src into dest with a buffer that starts at src.available() (64 to 65536 bytes) and
// doubles once more than four buffers' worth went through; closes src at its end, never dest.
void transfer(InputStream& src, OutputStream& dest);
}  // namespace Internal

}  // namespace ostrel
