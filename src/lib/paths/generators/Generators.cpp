/*
 * Turns captured bytes into text and moves bytes between streams. Chunks joins its pieces on
 * demand, and ByteData passes the result to the lenient decoder, which replaces broken input
 * instead of failing. In the other direction, writables push text or a source stream into an
 * OutputStream piece by piece, leaving that output open.
 */
#include <algorithm>
#include <vector>

#include "lib/base/Text.h"
#include "lib/base/TextForms.h"
#include "lib/base/Utf.h"
#include "lib/paths/generators/ByteData.h"
#include "lib/paths/generators/Streams.h"
#include "lib/paths/generators/Writable.h"

namespace ostrel {

long StringInputStream::read(char* buf, std::size_t n) {
  // The end test comes before the n == 0 test, so an empty request at the end or after close still
  // gives -1.
  if (closed_ || pos_ >= data_.size()) return -1;
  if (n == 0) return 0;
  const std::size_t k = std::min(n, data_.size() - pos_);
  std::copy_n(data_.data() + pos_, k, buf);
  pos_ += k;
  return static_cast<long>(k);
}

namespace {
inline bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }
}  // namespace

std::string decodeUtf8Lenient(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must fall in (no overlongs, no
    // surrogates, nothing past U+10FFFF); a broken sequence is replaced as far as its longest
    // valid prefix reaches.
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // Here k counts the bytes accepted so far, lead byte included. For E2 82 41 it stops at 2: one
    // U+FFFD replaces E2 82, and 41 is then decoded as "A".
    std::size_t k = 1;
    bool ok = true;
    while (k < static_cast<std::size_t>(len)) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(s[i + k]);
      const bool good = k == 1 ? (b >= lo && b <= hi) : isCont(b);
      if (!good) {
        ok = false;
        break;
      }
      ++k;
    }
    if (ok) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // The byte that broke the sequence is not skipped but examined again as a possible lead. As
      // k is at least 1, the loop always advances.
      i += k;
    }
  }
  return out;
}

std::string trimControl(std::string_view t) { return std::string(zarn::base::trimControl(t)); }

Chunks::Chunks(std::vector<Bytes> chunks)
    : chunks_(std::move(chunks)), joined_(std::make_shared<Joined>()) {}

const std::string& Chunks::bytes() const {
  // Copies of a Chunks share joined_, so the joining happens once for all of them, also when
  // several threads ask at the same time.
  std::call_once(joined_->once, [this] {
    std::size_t total = 0;
    for (const auto& c : chunks_) total += c.size();
    std::string all;
    all.reserve(total);
    for (const auto& c : chunks_) all += c.array();
    joined_->bytes = std::move(all);
  });
  return joined_->bytes;
}

std::string Chunks::toString() const {
  return "Chunks(" + zarn::base::showSeq("List", chunks_) + ")";
}

void StringWritable::writeBytesTo(OutputStream& out) const {
  // Pieces of at most 8192 UTF-16 code units; the bytes are already UTF-8, so a piece is a run of
  // whole code points and each is written with one call.
  constexpr std::size_t kUnits = 8192;
  std::size_t i = 0;
  const std::size_t n = s_.size();
  while (i < n) {
    const std::size_t start = i;
    std::size_t units = 0;
    while (i < n) {
      std::size_t j = i;
      const char32_t cp = zarn::base::decodeUtf8(s_, j);
      const std::size_t u = cp >= 0x10000 ? 2 : 1;
      // With 8191 units taken, a code point needing 2 would make 8193, so it opens the next piece.
      // A first code point always fits, so no piece is empty.
      if (units + u > kUnits) break;
      units += u;
      i = j;
    }
    out.write(s_.data() + start, i - start);
  }
}

namespace Internal {
void transfer(InputStream& src, OutputStream& dest) {
  constexpr std::size_t kMin = 64, kMax = 65536, kRatio = 4;
  // The lower bound matters when available() reports 0: the buffer still gets 64 bytes.
  std::vector<char> buf(std::clamp<std::size_t>(src.available(), kMin, kMax));
  std::size_t total = 0;
  for (;;) {
    const long r = src.read(buf.data(), buf.size());
    if (r < 0) break;
    if (r == 0) continue;
    dest.write(buf.data(), static_cast<std::size_t>(r));
    total += static_cast<std::size_t>(r);
    // The total runs over the whole copy and is not reset: a 64-byte buffer grows to 128 once more
    // than 256 bytes have passed, then to 256 after more than 512.
    if (total > kRatio * buf.size() && buf.size() < kMax) {
      buf.assign(std::clamp<std::size_t>(buf.size() * 2, kMin, kMax), 0);
    }
  }
  src.close();
}
}  // namespace Internal

// Although const, this uses up the stream, which is borrowed and must outlive this object.
void InputStreamReadable::writeBytesTo(OutputStream& out) const { Internal::transfer(*in_, out); }

}  // namespace ostrel
