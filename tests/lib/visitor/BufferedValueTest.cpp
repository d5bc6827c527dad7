#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventLog.h"
#include "lib/visitor/BufferedValue.h"

namespace {

using eventlog::EventLog;
using vostel::core::Abort;
using vostel::core::AbortException;
using vostel::core::BufferedBuilder;
using vostel::core::BufferedValue;

const std::uint8_t kBytes[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " ") + l;
  return out;
}

BufferedValue recordSample() {
  return eventlog::sendSample(BufferedBuilder::instance(), kBytes).take<BufferedValue>();
}

// The replay of a recording sends what the producer sent, with the exact element and member
// counts, the container's start index for visitKey and visitEnd, a character range as text,
// and byte payloads in the producer's own array at the producer's offsets.
TEST(BufferedValue, ReplaySendsTheRecordedEvents) {
  BufferedValue rec = recordSample();
  EventLog log(kBytes);
  rec.transform(log);
  const std::string expected =
      "arr(18,1) "
      "null(2) value(2) true(3) value(3) false(4) value(4) str(s,5) value(5) "
      "num(12.5e3,2,4,6) value(6) num(-7.25,2,-1,7) value(7) "
      "f64(2.500000,8) value(8) f32(1.500000,9) value(9) f64s(1e5,10) value(10) "
      "i32(-3,11) value(11) i64(1099511627776,12) value(12) "
      "u64(18446744073709551615,13) value(13) char(122,14) value(14) "
      "bin(own,3,2,15) value(15) ext(-1,own,1,4,16) value(16) str(,17) value(17) "
      "obj(2,nojk,18) "
      "key(18) str(k,19) keyValue i32(1,20) value(20) "
      "key(18) i32(5,21) keyValue arr(0,22) end(22) value(22) "
      "end(18) value(18) "
      "obj(0,jk,23) end(23) value(23) "
      "end(1)";
  EXPECT_EQ(joined(log.lines), expected);

  // A recording replays any number of times, and a scalar on its own as one event.
  EventLog again(kBytes);
  rec.transform(again);
  EXPECT_EQ(joined(again.lines), expected);
  for (int k : {13, 14}) {
    EventLog one(kBytes);
    eventlog::sendScalar(BufferedBuilder::instance(), k, 7, kBytes)
        .take<BufferedValue>()
        .transform(one);
    EXPECT_EQ(one.lines,
              std::vector<std::string>{k == 13 ? "bin(own,3,2,7)" : "ext(-1,own,1,4,7)"});
  }
}

// Fails the event written down as `line` (its first occurrence) with an Abort, or with an
// AbortException of its own at index 77.
class FailAt : public EventLog {
 public:
  FailAt(std::string line, bool positioned)
      : EventLog(kBytes), line_(std::move(line)), positioned_(positioned) {}

 protected:
  void onLine(const std::string& l) override {
    if (l != line_ || done_) return;
    done_ = true;
    if (positioned_) throw AbortException("own", 77, -1, -1, nullptr);
    throw Abort("no");
  }

 private:
  std::string line_;
  bool positioned_;
  bool done_ = false;
};

// A failure of the target during a replay is placed at the recorded index of what was being
// replayed; one the target positioned itself passes unchanged.
TEST(BufferedValue, ReplayFailuresArePlaced) {
  struct Case {
    const char* line;
    bool positioned;
    int index;
  };
  const Case cases[] = {
      {"arr(18,1)", false, 1},         // opening the outer array
      {"value(4)", false, 4},          // receiving the third element
      {"bin(own,3,2,15)", false, 15},  // a scalar element
      {"obj(2,nojk,18)", false, 18},   // opening a nested object
      {"key(18)", false, 18},          // asking for a key visitor: the object's start
      {"str(k,19)", false, 19},        // replaying a key: the key's own index
      {"keyValue", false, 18},         // handing over a key: the object's start
      {"i32(1,20)", false, 20},        // a member value
      {"value(20)", false, 20},        // receiving a member value
      {"arr(0,22)", false, 22},        // opening an empty array
      {"end(22)", false, 22},          // ending it: its start
      {"end(1)", false, 1},            // ending the outer array
      {"i32(-3,11)", true, 77},        // the target's own positioned failure
      {"end(18)", true, 77},
  };
  BufferedValue rec = recordSample();
  for (const auto& c : cases) {
    FailAt target(c.line, c.positioned);
    try {
      rec.transform(target);
      ADD_FAILURE() << c.line << ": no failure";
    } catch (const AbortException& e) {
      EXPECT_EQ(e.index(), c.index) << c.line;
      EXPECT_EQ(e.clue(), c.positioned ? "own" : "no") << c.line;
      EXPECT_EQ(e.what(),
                std::string(c.positioned ? "own" : "no") + " at index " + std::to_string(c.index))
          << c.line;
    }
  }
}

// The sort text of a byte payload is the recorded window of the producer's array as UTF-8,
// malformed sequences as U+FFFD; an extension's starts with its tag.
TEST(BufferedValue, SortTextsOfBytePayloads) {
  const std::uint8_t bytes[] = {'x', 'x', 'a', 'b', 0xFF, 'y', 'y', 'z'};
  auto& b = BufferedBuilder::instance();
  struct Case {
    BufferedValue v;
    std::string text;
  };
  Case cases[] = {
      {b.visitBinary(bytes, 2, 3, -1).take<BufferedValue>(), "ab\xEF\xBF\xBD"},
      {b.visitBinary(bytes, 7, 1, -1).take<BufferedValue>(), "z"},
      {b.visitBinary(bytes, 4, 0, -1).take<BufferedValue>(), ""},
      {b.visitExt(-1, bytes, 0, 1, -1).take<BufferedValue>(), "-1x"},
      {b.visitExt(127, bytes, 5, 3, -1).take<BufferedValue>(), "127yyz"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.sortKey(), c.text) << c.text;
  EXPECT_THROW(b.visitBinary(bytes, -1, 2, -1).take<BufferedValue>().sortKey(),
               zarn::base::IndexOutOfBounds);

  // Objects keyed by byte payloads sort by those texts and replay each key's own window.
  auto o = b.visitObject(-1, true, 0);
  o->visitKeyValue(o->visitKey(-1).visitBinary(bytes, 7, 1, 1));
  o->visitValue(o->subVisitor().visitInt32(1, 2), 2);
  o->visitKeyValue(o->visitKey(-1).visitBinary(bytes, 2, 2, 3));
  o->visitValue(o->subVisitor().visitInt32(2, 4), 4);
  BufferedValue rec = o->visitEnd(5).take<BufferedValue>();
  rec.sortKeys();
  EventLog log(bytes);
  rec.transform(log);
  EXPECT_EQ(joined(log.lines),
            "obj(2,jk,0) "
            "key(0) bin(own,2,2,3) keyValue i32(2,4) value(4) "
            "key(0) bin(own,7,1,1) keyValue i32(1,2) value(2) "
            "end(0)");
}

}  // namespace
