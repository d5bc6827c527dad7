/*
 * Checks how records declared through the VOSTEL_RECORD macros map to JSON objects and back. The
 * structs at the top cover required and defaulted members, a type that refers to itself, strict
 * keys and a record without fields. Reads go through the local failure helper when an error is
 * expected, so a test can compare both the JSON path and the message of the cause. Round trips
 * then rely on the structs' own equality.
 */
#include <gtest/gtest.h>

#include <functional>

#include "lib/serialization/Vostel.h"

namespace rt {

struct Config {
  std::vector<std::string> cmd;
  std::map<std::string, std::string> env;
  std::string cwd;
  // This initializer and the two below are what a read gives when the key is missing, since these
  // members are declared with VOSTEL_DEFAULT.
  std::int64_t timeoutMillis = -1;
  bool mergeErrIntoOut = false;
  bool propagateEnv = true;
  bool operator==(const Config&) const = default;
};
VOSTEL_RECORD(Config, VOSTEL_FIELD(cmd), VOSTEL_FIELD(env), VOSTEL_FIELD(cwd),
              VOSTEL_DEFAULT(timeoutMillis), VOSTEL_DEFAULT(mergeErrIntoOut),
              VOSTEL_DEFAULT(propagateEnv))

// A remote failure: holds itself as its cause.
struct RpcThrowable {
  std::string className;
  std::optional<std::string> message;
  std::vector<std::string> stacktrace;
  // A pointer, as a struct cannot hold itself by value; null ends the chain and is written as JSON
  // null.
  std::shared_ptr<RpcThrowable> cause;
  // Compares the causes by content, level by level. A defaulted comparison would compare the
  // pointers, so a record read back from text would differ from the one written.
  bool operator==(const RpcThrowable& o) const {
    return className == o.className && message == o.message && stacktrace == o.stacktrace &&
           (cause == o.cause || (cause && o.cause && *cause == *o.cause));
  }
};
VOSTEL_RECORD(RpcThrowable, VOSTEL_FIELD(className), VOSTEL_FIELD(message),
              VOSTEL_FIELD(stacktrace), VOSTEL_FIELD(cause))

struct Strict {
  int a = 0;
  bool operator==(const Strict&) const = default;
};
// Strict makes an unknown key a failure; the other records skip it.
VOSTEL_RECORD_STRICT(Strict, VOSTEL_FIELD(a))

struct Empty {
  bool operator==(const Empty&) const = default;
};
VOSTEL_RECORD(Empty)

struct Result {
  int exitCode = 0;
  std::string metadata;
  bool operator==(const Result&) const = default;
};
VOSTEL_RECORD(Result, VOSTEL_FIELD(exitCode), VOSTEL_DEFAULT(metadata))

}  // namespace rt

namespace {

// The message of what a traced read raised and of its cause.
std::pair<std::string, std::string> failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const vostel::core::TraceException& e) {
    return {e.jsonPath(), zarn::base::messageOf(e.cause())};
  } catch (const std::exception& e) {
    return {"untraced", e.what()};
  }
  return {"ok", ""};
}

TEST(Records, ReadWithDefaultsAndMissingKeys) {
  auto c = vostel::read<rt::Config>(R"({"cmd":["ls"],"env":{"A":"1"},"cwd":"/"})");
  EXPECT_EQ(c.timeoutMillis, -1);
  EXPECT_TRUE(c.propagateEnv);
  EXPECT_EQ(vostel::read<rt::Config>(R"({"cmd":[],"env":{},"cwd":"/","timeoutMillis":5000})")
                .timeoutMillis,
            5000);
  // The failure is placed at the closing brace, index 18 in this text, where the record ends and
  // the missing keys are known.
  EXPECT_EQ(
      failure([] { vostel::read<rt::Config>(R"({"cmd":[],"env":{}})"); }),
      (std::pair<std::string, std::string>{"$", "missing keys in dictionary: cwd at index 18"}));
  // Missing keys are listed in declaration order. An optional member such as message must still be
  // present, though its value may be null.
  EXPECT_EQ(failure([] { vostel::read<rt::RpcThrowable>("{}"); }).second,
            "missing keys in dictionary: className, message, stacktrace, cause at index 1");
  EXPECT_EQ(failure([] {
              vostel::read<rt::RpcThrowable>(R"({"cause":null,"stacktrace":[],"className":"E"})");
            }).second,
            "missing keys in dictionary: message at index 45");
  // A repeated key keeps its first value, but the later value is still read.
  auto t = vostel::read<rt::RpcThrowable>(
      R"({"className":"a","message":null,"stacktrace":[],"cause":null,"className":"c"})");
  EXPECT_EQ(t.className, "a");
  EXPECT_FALSE(t.message.has_value());
  EXPECT_EQ(
      failure([] {
        vostel::read<rt::RpcThrowable>(
            R"({"className":"a","message":null,"stacktrace":[],"cause":null,"className":[]})");
      }),
      (std::pair<std::string, std::string>{"$['className']",
                                           "expected string got sequence at index 73"}));
  // Unknown members of any depth are skipped; keys are compared exactly.
  EXPECT_EQ(vostel::read<rt::Result>(R"({"x":[1,{"y":[[]]}],"ExitCode":2,"exitCode":3})").exitCode,
            3);
  EXPECT_EQ(failure([] { vostel::read<rt::Strict>(R"({"a":1,"b":2})"); }).second,
            "Unknown Key: b at index 7");
  EXPECT_EQ(vostel::read<rt::Empty>(R"({"a":1})"), rt::Empty{});
  EXPECT_EQ(failure([] { vostel::read<rt::Result>("[]"); }).second,
            "expected dictionary got sequence");
  // A null in place of the object gives the default-built record, even though exitCode is a
  // required key inside an object.
  EXPECT_EQ(vostel::read<rt::Result>("null"), rt::Result{});
}

TEST(Records, WriteOmitsDefaults) {
  // An empty metadata equals its default and is left out. Members declared with VOSTEL_FIELD are
  // written whatever they hold, so message and cause below appear as null.
  EXPECT_EQ(vostel::write(rt::Result{1, ""}), R"({"exitCode":1})");
  EXPECT_EQ(vostel::write(rt::Result{1, "m"}), R"({"exitCode":1,"metadata":"m"})");
  rt::RpcThrowable inner{"I", "boom", {"at x"}, nullptr};
  rt::RpcThrowable outer{"O", std::nullopt, {}, std::make_shared<rt::RpcThrowable>(inner)};
  std::string text = vostel::write(outer);
  EXPECT_EQ(
      text,
      R"({"className":"O","message":null,"stacktrace":[],"cause":{"className":"I","message":"boom","stacktrace":["at x"],"cause":null}})");
  EXPECT_EQ(vostel::read<rt::RpcThrowable>(text), outer);
  EXPECT_EQ(vostel::write(rt::Empty{}), "{}");
  EXPECT_EQ(vostel::write(rt::Result{1, "m"}, 2),
            "{\n  \"exitCode\": 1,\n  \"metadata\": \"m\"\n}");
}

TEST(Records, ReadFromValueTreeEqualsReadFromText) {
  std::string text = R"({"cmd":["a"],"env":{"K":"V"},"cwd":"/w","timeoutMillis":7})";
  EXPECT_EQ(vostel::read<rt::Config>(tarvo::parse(text)), vostel::read<rt::Config>(text));
  // The written tree prints exactly the input, because the keys are in declaration order and the
  // two members left at their defaults are omitted.
  tarvo::Value js = vostel::writeJs(vostel::read<rt::Config>(text));
  EXPECT_EQ(js.toString(), text);
}

TEST(Records, DeeplyNestedCauses) {
  std::string text;
  // Each level opens one more object, so reading must cope with 3000 nested records; the innermost
  // cause is null and ends the count.
  const int depth = 3000;
  for (int i = 0; i < depth; ++i)
    text += R"({"className":"c","message":null,"stacktrace":[],"cause":)";
  text += "null";
  text += std::string(depth, '}');
  auto t = vostel::read<rt::RpcThrowable>(text);
  int n = 0;
  for (const rt::RpcThrowable* p = &t; p; p = p->cause.get()) ++n;
  EXPECT_EQ(n, depth);
  // Take the chain apart link by link.
  while (t.cause) {
    auto next = std::move(t.cause);
    t.cause = std::move(next->cause);
  }
}

}  // namespace

namespace rt {
struct Keyed {
  std::string cls;
  int n = 0;
  bool operator==(const Keyed&) const = default;
};
// The _AS forms give the JSON key separately, which allows keys such as "class" that cannot be C++
// member names.
VOSTEL_RECORD(Keyed, VOSTEL_FIELD_AS(cls, "class"), VOSTEL_DEFAULT_AS(n, "$n"))
}  // namespace rt

namespace {
TEST(Records, KeysOfTheirOwn) {
  EXPECT_EQ(vostel::write(rt::Keyed{"A", 2}), R"({"class":"A","$n":2})");
  EXPECT_EQ(vostel::read<rt::Keyed>(R"({"class":"B"})"), (rt::Keyed{"B", 0}));
}
}  // namespace
