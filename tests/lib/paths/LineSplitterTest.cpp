#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/paths/LineSplitter.h"

namespace {

// Gives its chunks one read at a time, the way a pipe hands over what the writer has written so
// far.
class ChunkedInput : public ostrel::InputStream {
 public:
  explicit ChunkedInput(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  long read(char* buf, std::size_t n) override {
    if (next_ == chunks_.size()) return -1;
    std::string& c = chunks_[next_];
    const std::size_t k = std::min(n, c.size());
    std::copy_n(c.data(), k, buf);
    c.erase(0, k);
    if (c.empty()) ++next_;
    return static_cast<long>(k);
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
};

std::vector<std::string> splitAll(std::vector<std::string> chunks) {
  ChunkedInput in(std::move(chunks));
  dupra::LineSplitter lines;
  std::vector<std::string> out;
  std::string line;
  while (lines.next(in, line)) out.push_back(line);
  return out;
}

}  // namespace

TEST(LineSplitter, LineEndsAcrossReads) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"a\r", "\nb"}, {"a", "b"}},    // CR LF split by the reads is one end
      {{"a\r", "b"}, {"a", "b"}},      // a lone CR before a read boundary still ends a line
      {{"\r", "\r", "\n"}, {"", ""}},  // only the LF right after the remembered CR is swallowed
      {{"a\r", "\n", "\n"}, {"a", ""}},
      {{"a", "b\n", "c"}, {"ab", "c"}},  // a line that spans reads, and a last one without an end
      {{"x\r\n"}, {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.chunks));
    EXPECT_EQ(splitAll(c.chunks), c.lines);
  }
}

TEST(LineSplitter, BufferedBytesAreHandedOutAfterALine) {
  ChunkedInput in({"one\ntwo", "three"});
  dupra::LineSplitter lines;
  std::string line;
  ASSERT_TRUE(lines.next(in, line));
  EXPECT_EQ(line, "one");
  EXPECT_EQ(lines.buffered(), 3u);
  char buf[8];
  EXPECT_EQ(lines.take(buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "tw");
  EXPECT_EQ(lines.take(buf, sizeof buf), 1u);
  EXPECT_EQ(lines.take(buf, sizeof buf), 0u);
  ASSERT_TRUE(lines.next(in, line));
  EXPECT_EQ(line, "three");
  EXPECT_FALSE(lines.next(in, line));
}
