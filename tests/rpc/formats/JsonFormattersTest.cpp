/*
 * Checks the JSON form of the values in the formatters: paths, regexes, bytes, command results and
 * stack frames. Two helpers carry the tests: one renders a value through a formatter's writer, the
 * other parses text through its reader and returns a typed value or throws. The tests compare
 * exact text, read it back, and feed malformed or unusual input to fix which deviations are
 * tolerated and which are refused.
 */
#include <gtest/gtest.h>

#include "../RpcTestSupport.h"
#include "rpc/formats/JsonFormatters.h"

using namespace zarn::api;
using namespace zarn::api::JsonFormatters;

namespace {
template <class T>
std::string write(const vostel::ReadWriter<T>& rw, const T& v) {
  tarvo::StringRenderer r(-1, false);
  rw.writer().write(r, v);
  return r.takeText();
}
template <class T>
T read(const vostel::ReadWriter<T>& rw, const std::string& json) {
  vostel::Box b = vostel::core::withTrace<vostel::Box>(
      true, rw.reader(), [&](vostel::Visitor& v) { return tarvo::parseJson(json, v); });
  // A reader that yields no value counts as a failure here, so the checks for a throw cover it as
  // well as a parse error. An optional read from null is different: the box holds an empty
  // optional.
  if (b.empty()) throw std::runtime_error("absent");
  return b.template take<T>();
}
}  // namespace

TEST(JsonFormatters, Paths) {
  dupra::Path p("/tmp/a b/ü");
  EXPECT_EQ(write(absolutePathRW(), p), "\"/tmp/a b/ü\"");
  EXPECT_EQ(read(absolutePathRW(), write(absolutePathRW(), p)), p);
  EXPECT_ANY_THROW(read(absolutePathRW(), "\"relative/x\""));
  auto rel = dupra::RelPath::apply("../../a/b");
  EXPECT_EQ(write(relativePathRW(), rel), "\"../../a/b\"");
  EXPECT_EQ(read(relativePathRW(), "\"../../a/b\""), rel);
  EXPECT_ANY_THROW(read(relativePathRW(), "\"/abs\""));
  EXPECT_EQ(write(platformPathRW(), std::filesystem::path("/no/such/a b")),
            "\"file:///no/such/a%20b\"");
  EXPECT_EQ(read(platformPathRW(), "\"file:///no/such/a%20b\""),
            std::filesystem::path("/no/such/a b"));
  EXPECT_ANY_THROW(read(platformPathRW(), "\"http://x/y\""));
  EXPECT_ANY_THROW(read(platformPathRW(), "\"no/scheme\""));
}

TEST(JsonFormatters, RegexAndBytes) {
  EXPECT_EQ(write(regexRW(), Regex::compile("a+[0-9]")), "\"a+[0-9]\"");
  EXPECT_EQ(read(regexRW(), "\"x(y)\"").pattern, "x(y)");
  EXPECT_ANY_THROW(read(regexRW(), "\"(unclosed\""));
  // Lengths 0 to 3 cover each base64 padding case; the explicit length 3 keeps the leading NUL
  // byte in the string.
  for (std::string b : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                        std::string("\0\xff\x10", 3)}) {
    std::string json = write(bytesRW(), ostrel::Bytes(b));
    EXPECT_EQ(read(bytesRW(), json), ostrel::Bytes(b)) << json;
  }
  EXPECT_EQ(write(bytesRW(), ostrel::Bytes(std::string("foob"))), "\"Zm9vYg==\"");
  // The bits 111110 111111 1111(00) give the indexes 62, 63 and 60, so the text shows the standard
  // alphabet's "+" and "/" rather than the URL-safe one.
  EXPECT_EQ(write(bytesRW(), ostrel::Bytes(std::string("\xfb\xff"))), "\"+/8=\"");
  // The JSON escape becomes a real line feed inside the base64 text, which the reader must refuse
  // rather than skip.
  EXPECT_ANY_THROW(read(bytesRW(), "\"Zm9v\\nYg==\""));
}

TEST(JsonFormatters, CommandResults) {
  std::vector<dupra::CommandResult::Chunk> chunks{
      {dupra::CommandResult::ChunkKind::Err, ostrel::Bytes(std::string("oops"))}};
  std::optional<dupra::CommandResult> r = dupra::CommandResult({"ls", "-l"}, 0, chunks);
  std::string json = write(commandResultRW(), r);
  // A chunk is a pair of kind and base64 bytes, with Err written as 1; kind 2 is refused below.
  EXPECT_EQ(json, R"({"command":["ls","-l"],"exitCode":0,"chunks":[[1,"b29wcw=="]]})");
  EXPECT_EQ(read(commandResultRW(), json), r);
  EXPECT_FALSE(read(commandResultRW(), "null").has_value());
  EXPECT_EQ(
      read(commandResultRW(), R"({"extra":1,"command":[],"exitCode":2,"chunks":[]})")->exitCode, 2);
  try {
    read(commandResultRW(), R"({"command":[]})");
    FAIL();
  } catch (const zarn::base::Exception&) {
    // The whole chain of nested exceptions is searched, so the message may sit at any depth.
    const std::string all = zarn::testing::messageChain(std::current_exception());
    EXPECT_NE(all.find("missing keys in dictionary: exitCode, chunks"), std::string::npos) << all;
  }
  EXPECT_ANY_THROW(read(commandResultRW(), R"({"command":[],"exitCode":0,"chunks":[[2,""]]})"));
}

TEST(JsonFormatters, StackFrames) {
  StackFrame f{"a.B", "m", std::nullopt, -3};
  // The optional file name is written as an array, empty when absent; on reading, the first
  // element of a longer array wins.
  EXPECT_EQ(write(stackTraceRW(), f),
            R"({"declaringClass":"a.B","methodName":"m","fileName":[],"lineNumber":-3})");
  EXPECT_EQ(read(stackTraceRW(), write(stackTraceRW(), f)), f);
  auto two = read(
      stackTraceRW(),
      R"({"declaringClass":"a","methodName":"m","fileName":["F.java","G.java"],"lineNumber":12.7,"x":0})");
  EXPECT_EQ(two.fileName, "F.java");
  EXPECT_EQ(two.lineNumber, 12);
  // A line number that is not a number falls back to 0, whereas a missing key, as in the next
  // check, is an error.
  EXPECT_EQ(read(stackTraceRW(),
                 R"({"declaringClass":"a","methodName":"m","fileName":[],"lineNumber":"x"})")
                .lineNumber,
            0);
  EXPECT_ANY_THROW(read(stackTraceRW(), R"({"declaringClass":"a","fileName":[],"lineNumber":1})"));
  EXPECT_ANY_THROW(read(stackTraceRW(), "null"));
}
