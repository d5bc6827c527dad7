/*
 * Checks the streaming parts that carry data between sources and sinks: byte chunks and their
 * text, writing in pieces, copying with a growing buffer, generators, and the redirects of child
 * processes. Most of it runs in memory on string streams; the last test starts a real process. Two
 * recording streams keep the size of each read or write, so tests can check how data was cut up as
 * well as what arrived.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/paths/Proc.h"
#include "lib/paths/Redirect.h"
#include "lib/paths/Thread.h"
#include "lib/paths/generators/ByteData.h"
#include "lib/paths/generators/Generator.h"
#include "lib/paths/generators/Streams.h"
#include "lib/paths/generators/Writable.h"
#include "lib/paths/sourcenames/Name.h"

namespace {

// Records every write it receives.
class RecordingOut : public ostrel::OutputStream {
 public:
  // One entry is kept for each call, which shows where the pieces were cut. The using line below
  // keeps the base's other write overloads visible, which this override would hide.
  void write(const char* b, std::size_t n) override { writes.emplace_back(b, n); }
  using ostrel::OutputStream::write;
  std::string all() const {
    std::string s;
    for (const auto& w : writes) s += w;
    return s;
  }
  std::vector<std::string> writes;
};

// Records the size of every read it is asked for.
class RecordingIn : public ostrel::StringInputStream {
 public:
  using StringInputStream::StringInputStream;
  // Records the size asked for, not the count returned, because that is what shows the caller's
  // buffer growing.
  long read(char* b, std::size_t n) override {
    asked.push_back(n);
    return StringInputStream::read(b, n);
  }
  std::vector<std::size_t> asked;
};

TEST(Bytes, ContentEqualityAndLenientText) {
  EXPECT_EQ(ostrel::Bytes(std::string("ab")), ostrel::Bytes("ab", 2));
  EXPECT_EQ(ostrel::Bytes(), ostrel::Bytes(std::string()));
  EXPECT_FALSE(ostrel::Bytes("a", 1) == ostrel::Bytes("b", 1));
  // Equal content must hash alike however it was built, or hash containers would miss it.
  EXPECT_EQ(std::hash<ostrel::Bytes>()(ostrel::Bytes("xy", 2)),
            std::hash<ostrel::Bytes>()(ostrel::Bytes(std::string("xy"))));
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // A sequence that is valid so far but cut short becomes one U+FFFD, so E2 82 gives one. Bytes
  // that can't belong together are replaced one by one: C0 80 gives two, and the encoded surrogate
  // ED A0 80 gives three. Literals are split before a letter such as "a" because a hex escape
  // would swallow it.
  for (const auto& c : std::vector<Case>{{"plain", "plain"},
                                         {"\xE2\x82\xAC", "\xE2\x82\xAC"},
                                         {"\xE2\x82", r},
                                         {"\xE2\x82"
                                          "a",
                                          r + "a"},
                                         {"\xF0\x9F\x98", r},
                                         {"\xC0\x80", r + r},
                                         {"\xED\xA0\x80", r + r + r},
                                         {"\xFF", r},
                                         {"a\x80"
                                          "b",
                                          "a" + r + "b"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ostrel::Bytes(c.in).toString(), c.out);
  }
  // Chunks are joined without a separator, so a number split over two of them comes back as "80"
  // once trimmed.
  const ostrel::Chunks chunks({ostrel::Bytes(" \t8"), ostrel::Bytes("0\n")});
  EXPECT_EQ(chunks.bytes(), " \t80\n");
  EXPECT_EQ(chunks.trim(), "80");
  EXPECT_EQ(chunks, ostrel::Chunks(
                        {ostrel::Bytes(std::string(" \t8")), ostrel::Bytes(std::string("0\n"))}));
  EXPECT_EQ(chunks.toString(), "Chunks(List( \t8, 0\n))");
  // Concurrent first readers all see the one concatenation.
  const ostrel::Chunks shared({ostrel::Bytes("a"), ostrel::Bytes("b")});
  std::vector<std::thread> ts;
  std::vector<const std::string*> seen(4);
  // Each thread writes its own slot of a vector that is already full size, so no lock is needed
  // here. Comparing addresses shows that one string was built and shared, not equal copies.
  for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { seen[i] = &shared.bytes(); });
  for (auto& t : ts) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(Writables, TextIsWrittenInPiecesThatKeepSurrogatePairsWhole) {
  RecordingOut empty;
  // Empty text causes no write call at all, not even one of length zero.
  ostrel::StringWritable("").writeBytesTo(empty);
  EXPECT_TRUE(empty.writes.empty());

  const std::string emoji = "\xF0\x9F\x98\x80";
  // Pieces hold up to 8192 UTF-16 units, and the emoji counts as two. After 8191 letters just one
  // unit is left, so the first piece ends early and the emoji's four bytes go whole into the
  // second.
  const std::string text = std::string(8191, 'a') + emoji;
  RecordingOut out;
  ostrel::StringWritable(text).writeBytesTo(out);
  EXPECT_EQ(out.all(), text);
  ASSERT_EQ(out.writes.size(), 2u);
  EXPECT_EQ(out.writes[0], std::string(8191, 'a'));
  EXPECT_EQ(out.writes[1], emoji);

  RecordingOut big;
  ostrel::StringWritable(std::string(20000, 'z')).writeBytesTo(big);
  // 20000 letters make two full pieces of 8192 and a rest of 3616.
  ASSERT_EQ(big.writes.size(), 3u);
  EXPECT_EQ(big.writes[0].size(), 8192u);
  EXPECT_EQ(big.writes[2].size(), 20000u - 2 * 8192u);
}

TEST(Writables, TransferGrowsItsBufferAndClosesTheSource) {
  RecordingIn emptyIn("");
  RecordingOut out;
  ostrel::Internal::transfer(emptyIn, out);
  EXPECT_TRUE(out.writes.empty());
  EXPECT_TRUE(emptyIn.closed());

  // available() is the whole content here, so the first buffer is as large as allowed.
  RecordingIn in(std::string(300000, 'q'));
  RecordingOut copy;
  ostrel::Internal::transfer(in, copy);
  EXPECT_EQ(copy.all(), std::string(300000, 'q'));
  // 300000 bytes are available, but the first buffer is capped at 65536.
  EXPECT_EQ(in.asked.front(), 65536u);

  // A source that reports nothing available starts at 64 bytes and doubles.
  class Unknown : public RecordingIn {
   public:
    using RecordingIn::RecordingIn;
    std::size_t available() override { return 0; }
  } slow(std::string(5000, 'w'));
  RecordingOut dst;
  ostrel::Internal::transfer(slow, dst);
  EXPECT_EQ(dst.all(), std::string(5000, 'w'));
  EXPECT_EQ(slow.asked.front(), 64u);
  // The sizes asked for don't shrink, and the last is above 64, so the buffer did grow during the
  // 5000 bytes.
  EXPECT_TRUE(std::is_sorted(slow.asked.begin(), slow.asked.end()));
  EXPECT_GT(slow.asked.back(), 64u);

  ostrel::StringInputStream src("abc");
  ostrel::StringOutputStream sink;
  ostrel::InputStreamReadable(src).writeBytesTo(sink);
  EXPECT_EQ(sink.str(), "abc");
  EXPECT_TRUE(src.closed());
}

TEST(Transfers, PumperTransferHandsOnEveryReadAndClosesOnlyWhenAsked) {
  ostrel::StringInputStream src(std::string(20000, 'x'));
  std::vector<std::size_t> counts;
  std::string got;
  // The callback gets a pointer into the copier's buffer and a count, so it appends the bytes to
  // its own string. The last argument decides whether the source is closed at the end.
  dupra::Internals::transfer0(
      src,
      [&](const char* b, std::size_t n) {
        counts.push_back(n);
        got.append(b, n);
      },
      false);
  EXPECT_EQ(got, std::string(20000, 'x'));
  for (auto n : counts) EXPECT_LE(n, 8192u);
  EXPECT_FALSE(src.closed());
  ostrel::StringInputStream src2("abc");
  ostrel::StringOutputStream dest;
  dupra::Internals::transfer(src2, dest, true);
  EXPECT_EQ(dest.str(), "abc");
  EXPECT_TRUE(src2.closed());
  EXPECT_TRUE(dupra::Internals::emptyStringArray.empty());
}

// A generator pushes its values into a handler, and the handler's answer decides whether it goes
// on. Running it again starts from the beginning, which lets numbers serve both as itself and as
// the source of doubled.
TEST(Generators, RunsMapsAndStops) {
  auto numbers = ostrel::Generator<int>::of(
      [](const ostrel::Generator<int>::Handler& h) {
        ostrel::Action last = ostrel::Continue;
        for (int i = 1; i <= 5; ++i) {
          last = h(i);
          // The source has to stop at the first End and pass it on, otherwise the handler would be
          // called after it asked to stop.
          if (last == ostrel::End) return ostrel::End;
        }
        return last;
      },
      "Numbers");
  EXPECT_EQ(numbers.toBuffer(), (std::vector<int>{1, 2, 3, 4, 5}));
  auto doubled = numbers.map([](const int& i) { return i * 2; }, "twice");
  EXPECT_EQ(doubled.toString(), "Numbers.map(twice)");
  EXPECT_EQ(doubled.toArray(), (std::vector<int>{2, 4, 6, 8, 10}));
  std::vector<int> seen;
  // End at 4 travels back through map to the source, so 3 isn't produced and 6 isn't seen.
  EXPECT_EQ(doubled.generate([&](const int& i) {
    seen.push_back(i);
    return i == 4 ? ostrel::End : ostrel::Continue;
  }),
            ostrel::End);
  EXPECT_EQ(seen, (std::vector<int>{2, 4}));
  // This source doesn't call its handler, so the result is the source's own Continue.
  EXPECT_EQ(ostrel::Generator<int>::of([](const auto&) {
              return ostrel::Continue;
            }).generate([](const int&) { return ostrel::End; }),
            ostrel::Continue);
}

TEST(SourceNames, NameIsARecordOfItsText) {
  EXPECT_EQ(lumetic::Name("arg"), lumetic::Name(std::string("arg")));
  EXPECT_EQ(std::hash<lumetic::Name>()(lumetic::Name("arg")),
            std::hash<lumetic::Name>()(lumetic::Name("arg")));
  EXPECT_FALSE(lumetic::Name("arg") == lumetic::Name("argPart"));
  EXPECT_EQ(lumetic::Name("whitespace").toString(), "Name(whitespace)");
  EXPECT_EQ(lumetic::Name("").value, "");
  EXPECT_EQ(lumetic::Name("").toString(), "Name()");
}

TEST(Redirects, KindsAndTheirPlatformForms) {
  using K = dupra::PlatformRedirect::Kind;
  const dupra::Path p("/tmp/x");
  EXPECT_EQ(dupra::ProcessInput(dupra::Inherit).redirectFrom().kind, K::Inherit);
  EXPECT_EQ(dupra::ProcessInput(dupra::Pipe).redirectFrom().kind, K::Pipe);
  // The same path redirect becomes a file to read when used as input and a file to write when used
  // as output.
  EXPECT_EQ(dupra::ProcessInput(dupra::PathRedirect{p}).redirectFrom(),
            (dupra::PlatformRedirect{K::ReadFile, "/tmp/x"}));
  EXPECT_EQ(dupra::ProcessOutput(dupra::PathRedirect{p}).redirectTo(),
            (dupra::PlatformRedirect{K::WriteFile, "/tmp/x"}));
  const dupra::ProcessOutput::ReadBytes rb([](const char*, std::size_t) {});
  EXPECT_EQ(dupra::ProcessOutput(rb).redirectTo().kind, K::Pipe);
  // Two callbacks can't be compared by what they do, so equality goes by identity: a copy equals
  // its origin, and a separate lambda with the same empty body doesn't.
  EXPECT_TRUE(dupra::ProcessOutput(rb) == dupra::ProcessOutput(rb));
  EXPECT_FALSE(dupra::ProcessOutput(rb) == dupra::ProcessOutput(dupra::ProcessOutput::ReadBytes(
                                               [](const char*, std::size_t) {})));
  // A callback needs something to pump the child's output into it, so a value comes back; a plain
  // pipe is left to the caller and gives none. The suppliers throw if called, which shows that
  // asking doesn't open the stream.
  EXPECT_TRUE(dupra::ProcessOutput(rb)
                  .processOutput([]() -> ostrel::InputStream& { throw 1; })
                  .has_value());
  EXPECT_FALSE(dupra::ProcessOutput(dupra::Pipe)
                   .processOutput([]() -> ostrel::InputStream& { throw 1; })
                   .has_value());
  EXPECT_FALSE(dupra::ProcessInput(dupra::Pipe)
                   .processInput([]() -> ostrel::OutputStream& { throw 1; })
                   .has_value());
  EXPECT_EQ(dupra::ProcessOutput(dupra::PathRedirect{p}).toString(), "PathRedirect(/tmp/x)");
  EXPECT_EQ(dupra::ProcessInput(dupra::Inherit).toString(), "Inherit");
}

TEST(Redirects, InheritStandsForTheThreadDefaultWhichNewThreadsTakeOver) {
  EXPECT_TRUE(dupra::InheritRedirect::out().isInherit());
  // The default is set before the worker is made, because a new thread takes over its creator's
  // value.
  dupra::InheritRedirect::setOut(dupra::Pipe);
  std::optional<std::string> line;
  dupra::Thread worker("worker", [&] {
    // This thread started with its creator's default: Pipe.
    auto p = dupra::proc("echo", "piped")
                 .spawn(std::nullopt, std::nullopt, dupra::Inherit, dupra::Inherit, dupra::Inherit,
                        false, true, 100, false);
    // Reading from the child's output works just because Inherit resolved to Pipe in this thread.
    // line is written here and read after join, which orders the two accesses.
    line = p->stdout().readLine();
    p->waitFor(-1);
  });
  worker.start();
  worker.join();
  // Puts this thread's default back, so that later tests don't start with Pipe.
  dupra::InheritRedirect::setOut(dupra::Inherit);
  EXPECT_EQ(line, "piped");
  EXPECT_TRUE(dupra::InheritRedirect::out().isInherit());
}

}  // namespace
