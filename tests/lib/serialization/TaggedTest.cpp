/*
 * Checks how variants of records become JSON whose "$type" member names the case, and how they are
 * read back. The cases in namespace tt are registered by macros; the tests send them through
 * vostel::read and vostel::write, or build readers by hand with annotate, mergeReaders and join. A
 * tag may come before the other members or after them. In the second case the members already met
 * are recorded, then replayed into the reader that the tag selects, so several inputs appear in
 * both orders.
 */
#include <gtest/gtest.h>

#include <functional>

#include "FailureText.h"
#include "lib/serialization/Vostel.h"

namespace tt {
struct RunCommand {
  std::vector<std::string> args;
  // std::variant can be compared with == only if each alternative can, and the tests compare whole
  // messages, so a new case needs this line too.
  bool operator==(const RunCommand&) const = default;
};
// Both names are accepted when reading, but the second is the one written. An empty args is left
// out and a missing one reads back as empty, so RunCommand{} becomes {"$type":"RunCommand"}.
VOSTEL_CASE(RunCommand, "zarn.launcher.DaemonRpc.ClientToServer.RunCommand", "RunCommand",
            VOSTEL_DEFAULT(args))
struct Flush {
  bool operator==(const Flush&) const = default;
};
// Inside a variant a singleton is written as the bare string "Flush"; written as its own type it
// carries no tag and gives {}. Reading also takes the object form and skips its other members.
VOSTEL_SINGLETON(Flush, "Flush", "Flush")
struct Print {
  std::string s;
  bool operator==(const Print&) const = default;
};
VOSTEL_CASE(Print, "Print", "Print", VOSTEL_FIELD(s))
struct Exit {
  int code = 0;
  bool operator==(const Exit&) const = default;
};
VOSTEL_CASE(Exit, "zarn.Exit", "Exit", VOSTEL_FIELD(code))

using Msg = std::variant<RunCommand, Flush, Print>;
using Outer = std::variant<Msg, Exit>;
}  // namespace tt

namespace {

TEST(Tagged, Writing) {
  EXPECT_EQ(vostel::write(tt::Msg{tt::RunCommand{}}), R"({"$type":"RunCommand"})");
  EXPECT_EQ(vostel::write(tt::Msg{tt::RunCommand{{"x"}}}),
            R"({"$type":"RunCommand","args":["x"]})");
  EXPECT_EQ(vostel::write(tt::Msg{tt::Flush{}}), R"("Flush")");
  // Nesting leaves no trace in the text: an Outer holding a Msg holding a Print carries one tag,
  // that of the innermost case.
  EXPECT_EQ(vostel::write(tt::Outer{tt::Msg{tt::Print{"p"}}}), R"({"$type":"Print","s":"p"})");
  EXPECT_EQ(vostel::write(tt::Outer{tt::Exit{3}}), R"({"$type":"Exit","code":3})");
  EXPECT_EQ(vostel::write(tt::Flush{}), "{}");
}

TEST(Tagged, ReadingTagFirstOrLater) {
  EXPECT_EQ(vostel::read<tt::Msg>(R"({"$type":"RunCommand"})"), tt::Msg{tt::RunCommand{}});
  EXPECT_EQ(
      vostel::read<tt::Msg>(R"({"$type":"zarn.launcher.DaemonRpc.ClientToServer.RunCommand"})"),
      tt::Msg{tt::RunCommand{}});
  EXPECT_EQ(vostel::read<tt::Msg>(R"({"s":"a","$type":"Print"})"), tt::Msg{tt::Print{"a"}});
  EXPECT_EQ(vostel::read<tt::Msg>(R"({"$type":"Print","s":"a"})"), tt::Msg{tt::Print{"a"}});
  EXPECT_EQ(vostel::read<tt::Msg>(R"("Flush")"), tt::Msg{tt::Flush{}});
  EXPECT_EQ(vostel::read<tt::Msg>(R"({"x":[1],"$type":"Flush"})"), tt::Msg{tt::Flush{}});
  EXPECT_EQ(vostel::read<tt::Msg>(R"({"$type":"Flush","x":{}})"), tt::Msg{tt::Flush{}});
  // Slow path: the first "$type" decides, every "$type" member is left out of the replay.
  EXPECT_EQ(vostel::read<tt::Msg>(R"({"s":"a","$type":"Print","$type":"Flush"})"),
            tt::Msg{tt::Print{"a"}});
  // A key repeated on both sides of the tag keeps its first value.
  EXPECT_EQ(vostel::read<tt::Msg>(R"({"s":"1","$type":"Print","s":"2"})"), tt::Msg{tt::Print{"1"}});
  EXPECT_EQ(vostel::read<tt::Outer>(R"({"code":4,"$type":"zarn.Exit"})"), tt::Outer{tt::Exit{4}});
  EXPECT_EQ(vostel::read<tt::Outer>(R"("Flush")"), tt::Outer{tt::Msg{tt::Flush{}}});
  // Through a value tree (every index -1).
  EXPECT_EQ(vostel::read<tt::Msg>(tarvo::parse(R"({"s":"a","$type":"Print"})")),
            tt::Msg{tt::Print{"a"}});
}

TEST(Tagged, Failures) {
  // The index is that of the closing brace, where it becomes certain that no tag will come: 1 in
  // {} and 8 in {"s":"a"}.
  EXPECT_EQ(failure([] { vostel::read<tt::Msg>("{}"); }),
            "$ | Missing key \"$type\" for tagged dictionary at index 1");
  EXPECT_EQ(failure([] { vostel::read<tt::Msg>(R"({"s":"a"})"); }),
            "$ | Missing key \"$type\" for tagged dictionary at index 8");
  EXPECT_EQ(failure([] { vostel::read<tt::Msg>(R"({"$type":"Nope"})"); }),
            "$ | invalid tag for tagged object: Nope at index 9");
  EXPECT_EQ(failure([] { vostel::read<tt::Msg>(R"({"s":"a","$type":"Nope"})"); }),
            "$ | invalid tag for tagged object: Nope at index 17");
  EXPECT_EQ(failure([] { vostel::read<tt::Msg>(R"({"$type":5})"); }),
            "$['$type'] | expected string got number at index 9");
  // The two paths report a tag of the wrong type differently. Met first, the path points into the
  // "$type" member; met late, it stays at $ and the message names the tag instead.
  EXPECT_EQ(failure([] { vostel::read<tt::Msg>(R"({"s":"a","$type":5})"); }),
            "$ | expected string for $type of tagged dictionary at index 17");
  EXPECT_EQ(failure([] { vostel::read<tt::Msg>(R"("Nope")"); }),
            "$ | invalid tag for tagged object: Nope at index 0");
  // A known tag is not enough: a bare string can stand only for a singleton, while a record must
  // come as an object.
  EXPECT_EQ(failure([] { vostel::read<tt::Msg>(R"("RunCommand")"); }),
            "$ | expected dictionary got string");
  EXPECT_EQ(failure([] { vostel::read<tt::Msg>("5"); }), "$ | expected dictionary got number");
  EXPECT_EQ(failure([] { vostel::read<tt::Msg>("[]"); }), "$ | expected dictionary");
  // Recorded members keep their source positions. The array is refused only in the replay, after
  // the tag has been read, yet the failure names index 5, where the array opens.
  EXPECT_EQ(failure([] { vostel::read<tt::Msg>(R"({"s":[1,true],"$type":"Print"})"); }),
            "$ | expected string got sequence at index 5");
  // null reads as the absent value: the first case, default-made.
  EXPECT_EQ(vostel::read<std::optional<tt::Msg>>("null"), std::nullopt);
}

}  // namespace

namespace {

TEST(Tagged, ExplicitMerge) {
  auto run = vostel::annotate<tt::Msg, tt::RunCommand>(
      "zarn.launcher.DaemonRpc.ClientToServer.RunCommand", "RunCommand");
  auto flush = vostel::annotate<tt::Msg, tt::Flush>("Flush", "Flush");
  // The merge gets raw pointers while run and flush keep ownership; being declared earlier, they
  // outlive the merged reader.
  auto both = vostel::mergeReaders<tt::Msg>({run.get(), flush.get()});
  EXPECT_NE(both->findReader("RunCommand"), nullptr);
  EXPECT_EQ(both->findReader("zarn.launcher.DaemonRpc.ClientToServer.RunCommand"),
            both->findReader("RunCommand"));
  EXPECT_NE(both->findReader("Flush"), nullptr);
  EXPECT_EQ(both->findReader("Print"), nullptr);
  EXPECT_EQ(tarvo::Str("Flush").transform(*both).take<tt::Msg>(), tt::Msg{tt::Flush{}});
  try {
    vostel::mergeReaders<tt::Msg>({run.get(), &vostel::reader<std::string>()});
    FAIL();
  } catch (const zarn::base::IllegalState& e) {
    EXPECT_STREQ(
        e.what(),
        "assertion failed: Can only merge Readers of case classes, not List(StringReader)");
  }
  // Colliding tags: the first given wins.
  auto a = vostel::annotate<tt::Msg, tt::Print>("X", "P");
  // The names are crossed: "P" is the second name of a and the first name of b. Since a is given
  // first, the tag P yields a Print and not a Flush.
  auto b = vostel::annotate<tt::Msg, tt::Flush>("P", "X");
  auto ab = vostel::mergeReaders<tt::Msg>({a.get(), b.get()});
  EXPECT_EQ(tarvo::parse(R"({"$type":"P","s":"1"})").transform(*ab).take<tt::Msg>(),
            tt::Msg{tt::Print{"1"}});
  EXPECT_EQ(vostel::read<tt::Msg>(tarvo::FromString(R"("Flush")")), tt::Msg{tt::Flush{}});
}

}  // namespace

namespace tt {
struct Holder {
  tarvo::Value payload;
  bool operator==(const Holder&) const = default;
};
VOSTEL_CASE(Holder, "zarn.Holder", "Holder", VOSTEL_FIELD(payload))
using Env = std::variant<Holder, Flush>;
}  // namespace tt

namespace {

// Input from a peer may nest as deep as it likes: the traced read, the recording of a
// tagged object whose tag comes last, its replay and the trees all work without call depth.
TEST(Tagged, DeepPayloadsOnEveryPath) {
  const int depth = 50000;
  std::string deep = std::string(depth, '[') + "1" + std::string(depth, ']');
  tarvo::Value v = vostel::read<tarvo::Value>(deep);
  EXPECT_EQ(v.render().size(), deep.size());
  std::string late = R"({"payload":)" + deep + R"(,"$type":"Holder"})";
  auto env = vostel::read<tt::Env>(late);
  EXPECT_EQ(std::get<tt::Holder>(env).payload.render(), deep);
  // Writing puts the tag first, so the text differs from the input in member order although the
  // value is the same.
  EXPECT_EQ(vostel::write(env), R"({"$type":"Holder","payload":)" + deep + "}");
  EXPECT_EQ(vostel::write(v, -1, false, true), deep);
  // One closing bracket is missing, so the } arrives while the outermost array is still open,
  // after 49999 levels have been closed.
  std::string bad =
      R"({"payload":)" + std::string(depth, '[') + "1" + std::string(depth - 1, ']') + "}";
  EXPECT_THROW(vostel::read<tt::Env>(bad), vostel::core::TraceException);
}

}  // namespace

namespace {

// A writer of messages that is not a tagged writer.
class MsgAsText final : public vostel::Writer<tt::Msg> {
 public:
  // Ignores the message and writes the same text for each, so "msg" in the output proves that this
  // writer ran.
  vostel::Box write0(vostel::Visitor& out, const tt::Msg&) const override {
    return out.visitString("msg", -1);
  }
};

std::string written(const vostel::Writer<tt::Msg>& w, const tt::Msg& m) {
  tarvo::StringRenderer r(-1, false);
  w.write(r, m);
  return r.text();
}

// A tagged reader joined with a tagged writer stays tagged and merges into a larger sum type;
// joined with anything else it reads and writes as its parts do but no longer merges.
TEST(Join, OnlyTaggedPairsStayTagged) {
  const auto& msg = vostel::format<tt::Msg>();
  // The reader of Msg does not know the tag "Other", so reading both it and "Flush" through the
  // merged reader shows that neither part was lost.
  auto extra = vostel::annotate<tt::Msg, tt::Print>("Other", "Other");

  auto tagged = vostel::join(msg.reader(), msg.writer());
  auto merged = vostel::mergeReaders<tt::Msg>({&tagged.reader(), extra.get()});
  EXPECT_EQ(tarvo::Str("Flush").transform(*merged).take<tt::Msg>(), tt::Msg{tt::Flush{}});
  EXPECT_EQ(tarvo::parse(R"({"$type":"Other","s":"o"})").transform(*merged).take<tt::Msg>(),
            tt::Msg{tt::Print{"o"}});
  EXPECT_EQ(written(tagged.writer(), tt::Msg{tt::Print{"p"}}), R"({"$type":"Print","s":"p"})");

  MsgAsText asText;
  // The function returns each message unchanged; the wrapper alone is what makes this reader
  // untagged.
  auto identity = vostel::mapReader<tt::Msg, tt::Msg>(msg.reader(), [](tt::Msg&& m) { return m; });
  struct Case {
    const char* what;
    vostel::ReadWriter<tt::Msg> rw;
    std::string refused;
  };
  const Case untagged[] = {
      {"tagged reader, untagged writer", vostel::join(msg.reader(), asText),
       "JoinedReadWriter(TaggedReader)"},
      {"untagged reader, tagged writer", vostel::join(*identity, msg.writer()),
       "JoinedReadWriter(MappedReader(TaggedReader))"},
  };
  for (const auto& c : untagged) {
    try {
      // Two readers are passed, but the message lists only the refused one, under the text kept in
      // c.refused.
      vostel::mergeReaders<tt::Msg>({&c.rw.reader(), extra.get()});
      ADD_FAILURE() << c.what;
    } catch (const zarn::base::IllegalState& e) {
      EXPECT_EQ(e.message(), "assertion failed: Can only merge Readers of case classes, not List(" +
                                 c.refused + ")")
          << c.what;
    }
    // Reading still goes to the reader, the tag looked ahead for included.
    EXPECT_EQ(tarvo::parseJson(R"({"s":"a","$type":"Print"})", c.rw.reader()).take<tt::Msg>(),
              tt::Msg{tt::Print{"a"}})
        << c.what;
  }
  // The order of the array matters here: the first entry writes through MsgAsText, the second
  // through the tagged writer.
  EXPECT_EQ(written(untagged[0].rw.writer(), tt::Msg{tt::Flush{}}), R"("msg")");
  EXPECT_EQ(written(untagged[1].rw.writer(), tt::Msg{tt::Flush{}}), R"("Flush")");
}

// A joined record read-writer reads what its reader reads, fails as it fails, and writes what
// its writer writes.
TEST(Join, RecordsReadAndWriteAsTheirParts) {
  auto joined = vostel::join(vostel::reader<tt::Exit>(), vostel::writer<tt::Exit>());
  // Folds a value or a failure into one string, so that two readers can be compared on either with
  // a single check.
  auto outcome = [](vostel::Visitor& reader, const std::string& text) {
    try {
      return "ok " + std::to_string(tarvo::parseJson(text, reader).take<tt::Exit>().code);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  for (const char* text : {R"({"code":12})", R"({"code":1.5e1,"x":[true]})", R"({"code":true})",
                           R"({})", R"([])", R"({"code":1e400})"}) {
    EXPECT_EQ(outcome(joined.reader(), text), outcome(vostel::reader<tt::Exit>(), text)) << text;
  }
  // The loop above would also pass if both readers failed alike, so this pins one real value:
  // 1.5e1 is a whole number and reads as the int 15, and the unknown member x is skipped.
  EXPECT_EQ(outcome(joined.reader(), R"({"code":1.5e1,"x":[true]})"), "ok 15");
  tarvo::StringRenderer r(-1, false);
  joined.writer().write(r, tt::Exit{3});
  EXPECT_EQ(r.text(), vostel::write(tt::Exit{3}));
}

}  // namespace
