/*
 * Pins the JSON lines that launcher and daemon exchange: the exact text written for requests,
 * answers, console messages, logs and subprocess configs, and what the readers accept, convert or
 * refuse. Two short cuts, the direct writers of the launcher's lines and the direct reader of a
 * plain run result, are held against the generic binding as their reference. An envelope is read
 * in two steps: the outer reader settles the kind and keeps the payload of an Ask or a successful
 * Response as a JSON value, which a second reader then turns into its own type. Refusals are
 * recognised by parts of the failure's message chain.
 */
#include <gtest/gtest.h>

#include <climits>

#include "RpcTestSupport.h"
#include "lib/base/SystemProperties.h"
#include "rpc/Codec.h"

using namespace zarn::rpc;
using namespace zarn::launcher::DaemonRpc;
using zarn::api::daemon::LauncherSubprocessConfig;
using zarn::testing::messageChain;

namespace {

// Returns the messages of the failure and its causes as one text, so a test can look for a part at
// any depth. The fixed text for "nothing thrown" contains none of the parts searched for, so a
// missing failure makes such a search fail too.
template <class F>
std::string failureOf(F f) {
  try {
    f();
  } catch (...) {
    return messageChain(std::current_exception());
  }
  return "<no failure>";
}

// The line "null" reads as no envelope at all; turning that into an exception lets callers use the
// result without a check.
ZarnRpcServerToClient env(const std::string& line) {
  auto e = readServerToClient(line);
  if (!e) throw std::runtime_error("null envelope");
  return *e;
}

}  // namespace

TEST(Codec, LauncherLinesAreExact) {
  EXPECT_EQ(writeAsk({}), R"({"$type":"Ask","data":{"$type":"RunCommand"}})");
  // The first element of data tells the outcomes apart: 1 stands before a result, 0 before a
  // throwable.
  EXPECT_EQ(writeResponse(SubprocessResult{3}),
            R"({"$type":"Response","data":[1,{"exitCode":3}]})");
  EXPECT_EQ(writeResponse(SubprocessResult{-1}),
            R"({"$type":"Response","data":[1,{"exitCode":-1}]})");
  EXPECT_EQ(
      writeResponse(RpcThrowable("zarn.api.daemon.ZarnException", "m", {}, nullptr)),
      R"({"$type":"Response","data":[0,{"className":"zarn.api.daemon.ZarnException","message":"m","stacktrace":[],"cause":null}]})");
  Initialize init;
  init.interactive = true;
  init.clientZarnVersion = "0.1.0";
  init.clientJvmOpts = {"-Xss8m"};
  init.args = {"a", "b c"};
  // The newline and the quote must come out escaped, while ü stays as its raw UTF-8 bytes.
  init.env = {{"K", "v\n\"ü"}};
  init.userSpecifiedProperties = {{"p", "1"}};
  EXPECT_EQ(writeInitialize(init),
            "{\"interactive\":true,\"clientZarnVersion\":\"0.1.0\",\"clientJavaVersion\":\"\","
            "\"clientJvmOpts\":[\"-Xss8m\"],"
            "\"args\":[\"a\",\"b "
            "c\"],\"env\":{\"K\":\"v\\n\\\"ü\"},\"userSpecifiedProperties\":{\"p\":\"1\"}}");
  // Every key is written even when its value is empty or false; nothing is left out as a default,
  // unlike in the subprocess config.
  EXPECT_EQ(
      writeInitialize(Initialize{}),
      R"({"interactive":false,"clientZarnVersion":"","clientJavaVersion":"","clientJvmOpts":[],"args":[],"env":{},"userSpecifiedProperties":{}})");
}

// The launcher writes its two lines directly; the generic binding is the reference they must
// match byte for byte, on texts that need every kind of escape.
TEST(Codec, DirectLinesMatchTheGenericBinding) {
  // The text with the NUL needs its explicit length of 10, since a plain literal would end at the
  // NUL. The cut and lone-surrogate entries are not valid UTF-8, so the two writers must also
  // agree on how they treat bad bytes.
  const std::string awkward[] = {"",
                                 "plain",
                                 "quote\" back\\ slash",
                                 std::string("nul\0inside", 10),
                                 "\x01\x1f\t\n\r\b\f controls",
                                 "\x7f del",
                                 "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                                 "\xc3 cut \xff\xfe bytes",
                                 "\xed\xa0\x80 lone surrogate",
                                 "long " + std::string(300, 'x') + "\"",
                                 "=:{}[],"};
  std::vector<Initialize> table;
  table.push_back(Initialize{});
  for (const auto& text : awkward) {
    Initialize init;
    // Parity of the length makes both values of the flag turn up: the empty text gives true,
    // "plain" with 5 characters gives false.
    init.interactive = text.size() % 2 == 0;
    init.clientZarnVersion = text;
    init.clientJavaVersion = text + "/jdk";
    init.clientJvmOpts = {text, "-Xss8m", text};
    init.args = {text};
    // The text is used as a key, as a value and inside longer strings, because keys need the same
    // escaping as values.
    init.env = {{text, text}, {"PATH", "/bin:" + text}, {"Z" + text, ""}};
    init.userSpecifiedProperties = {{"p." + text, text}};
    table.push_back(init);
  }
  // Each character that needs an escape, and its neighbours that do not, at every place of a
  // text of every length up to and past two of the eight characters tested together (a short
  // one, a whole word, a word and a part), after high bytes and before them.
  for (char c :
       {'"', '\\', '\0', '\x1f', ' ', '!', '#', '[', ']', '\x7f', '\x80', '\xa2', '\xdc'}) {
    // Lengths 1 to 17 cover less than one group of eight, exactly one, one and a part, exactly
    // two, and one byte more. With each place in each length that is 153 texts per character, 1989
    // for the 13 characters.
    for (std::size_t size = 1; size <= 17; ++size) {
      for (std::size_t at = 0; at < size; ++at) {
        Initialize init;
        // The filler depends on the place: an odd one puts the character among 'a's, an even one
        // among high bytes. Size 3 with place 1 gives a, c, a; place 0 gives c followed by two
        // 0xe9 bytes. The listed 0xa2 and 0xdc are the quote and the backslash with the top bit
        // set, so a group test that ignores that bit would be caught.
        std::string text(size, at % 2 ? 'a' : '\xe9');
        text[at] = c;
        init.env = {{"K", text}, {text, "v"}};
        init.args = {text};
        table.push_back(init);
      }
    }
  }
  // A whole environment of this process, as a run sends it.
  Initialize real;
  // The content differs from machine to machine, so it can only be compared between the two
  // writers, never with a fixed text.
  real.env = zarn::base::processEnvironment();
  real.args = {"compile", "--watch"};
  table.push_back(real);
  for (const auto& init : table) {
    EXPECT_EQ(writeInitialize(init), writeInitializeGeneric(init)) << init.clientZarnVersion;
    // The overload that takes separate fields must give the same bytes as the one that takes the
    // struct.
    EXPECT_EQ(
        writeInitialize(init.interactive, init.clientZarnVersion, init.clientJavaVersion,
                        init.clientJvmOpts, init.args, init.env, init.userSpecifiedProperties),
        writeInitializeGeneric(init));
    // The third form receives environment and properties as entry lists built from the same pairs
    // in the same order, so its line must not differ either.
    zarn::base::EnvEntries views(init.env.begin(), init.env.end());
    zarn::base::PropertyEntries properties(init.userSpecifiedProperties.begin(),
                                           init.userSpecifiedProperties.end());
    EXPECT_EQ(writeInitialize(init.interactive, init.clientZarnVersion, init.clientJavaVersion,
                              init.clientJvmOpts, init.args, views, properties),
              writeInitializeGeneric(init));
  }
  EXPECT_EQ(writeAsk({}), writeAskGeneric({}));
}

// The usual answer is read directly; whatever the direct reader takes, the general road must
// read to the same result, and whatever it leaves (or the general road refuses) goes that road.
TEST(Codec, DirectAnswerReadingAgreesWithTheGenericReading) {
  // With direct set, the direct reader must take the line and agree with the generic one. Without
  // it, the direct reader must return nothing, and the row ends there: what the generic reader
  // makes of the line is not checked here.
  struct Case {
    std::string line;
    bool direct;
  };
  // Left open right after the colon, so that each row supplies the number and the closing
  // brackets. Both 32-bit limits are taken directly, and one step past either, such as 2147483648,
  // is left to the generic road. So is any other spelling: a leading zero, a fraction, a space, a
  // further key or another key order.
  const std::string head = R"({"$type":"Response","data":[1,{"exitCode":)";
  const Case cases[] = {
      {head + "0}]}", true},
      {head + "3}]}", true},
      {head + "-1}]}", true},
      {head + "101}]}", true},
      {head + "2147483647}]}", true},
      {head + "-2147483648}]}", true},
      {head + "2147483648}]}", false},
      {head + "-2147483649}]}", false},
      {head + "99999999999}]}", false},
      {head + "-0}]}", false},
      {head + "007}]}", false},
      {head + "1.0}]}", false},
      {head + "1e2}]}", false},
      {head + "-}]}", false},
      {head + "}]}", false},
      {head + "\"1\"}]}", false},
      {head + "1,\"metadata\":\"m\"}]}", false},
      {head + "1}]} ", false},
      {head + " 1}]}", false},
      {head + "1}]", false},
      {R"({"$type":"Response","data":[1,{"exitCode":4,"exitCode":5}]})", false},
      {R"({"data":[1,{"exitCode":4}],"$type":"Response"})", false},
      {R"({"$type":"Response","data":[0,{"className":"a.B","message":"m","stacktrace":[],"cause":null}]})",
       false},
      {R"({"$type":"Stdout","msg":{"$type":"Print","s":"x"}})", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto direct = readPlainRunCommandResult(c.line);
    EXPECT_EQ(direct.has_value(), c.direct);
    if (!direct) continue;
    auto envelope = readServerToClient(c.line);
    ASSERT_TRUE(envelope);
    ASSERT_EQ(envelope->kind, ZarnRpcServerToClient::Case::Response);
    // An answer that starts with 0 fills failure instead of a result, so this has to hold before
    // data is read as one.
    ASSERT_FALSE(envelope->failure);
    EXPECT_EQ(*direct, readRunCommandResult(envelope->data));
  }
}

TEST(Codec, RemoteExceptionsNestAndReadBack) {
  // Built from the innermost outwards, because a throwable receives its finished cause in its
  // constructor.
  auto inner = std::make_shared<RpcThrowable>("c.C", std::nullopt,
                                              std::vector<RpcStackTraceElement>{}, nullptr);
  auto mid = std::make_shared<RpcThrowable>(
      "b.B", "mid",
      std::vector<RpcStackTraceElement>{
          {"app", std::nullopt, std::nullopt, "b.B", "m", std::nullopt, -2}},
      inner);
  RpcThrowable top("a.A", "top", {}, mid);
  std::string text = writeRpcThrowable(top);
  // Absent optionals are written as null and the cause is nested in place. The negative line
  // number passes through unchanged.
  EXPECT_EQ(
      text,
      R"({"className":"a.A","message":"top","stacktrace":[],"cause":{"className":"b.B","message":"mid","stacktrace":[{"classLoaderName":"app","moduleName":null,"moduleVersion":null,"declaringClass":"b.B","methodName":"m","fileName":null,"lineNumber":-2}],"cause":{"className":"c.C","message":null,"stacktrace":[],"cause":null}}})");
  RpcThrowable back = readRpcThrowable(text);
  EXPECT_EQ(back, top);
  // With no message the rendering is the class name alone, without a colon.
  EXPECT_EQ(back.rpcCause()->rpcCause()->toString(), "zarn.rpc.RpcThrowable(c.C)");
  EXPECT_EQ(back.stacktrace(), std::vector<RpcStackTraceElement>{});
  // Extra keys are skipped; every listed key is required; frames need class and method.
  EXPECT_EQ(
      readRpcThrowable(R"({"x":1,"className":null,"message":null,"stacktrace":[],"cause":null})")
          .toString(),
      "zarn.rpc.RpcThrowable(null)");
  // A null cause is accepted, as in the text just above, but an absent one is not: null and
  // missing are different things to this reader.
  EXPECT_NE(failureOf([] {
              readRpcThrowable(R"({"className":null,"message":null,"stacktrace":[]})");
            }).find("missing keys in dictionary: cause"),
            std::string::npos);
  // Other fields of a frame may be null, such as the class loader here, but the method name may
  // not.
  EXPECT_NE(
      failureOf([] {
        readRpcThrowable(
            R"({"className":"a","message":null,"stacktrace":[{"classLoaderName":null,"moduleName":null,"moduleVersion":null,"declaringClass":"a","methodName":null,"fileName":null,"lineNumber":1}],"cause":null})");
      }).find("Method name is null"),
      std::string::npos);
}

TEST(Codec, LocalFailuresConvertWithTheirCauses) {
  auto inner = std::make_exception_ptr(zarn::base::IoException("disk"));
  // The empty message matters: the rendering below shows only the class name, while the inner
  // failure gets ": disk" after its own. Both types are rendered under Java class names.
  auto outer = std::make_exception_ptr(zarn::base::IllegalState("", inner));
  RpcThrowable t = RpcThrowable::apply(outer);
  EXPECT_EQ(t.toString(), "zarn.rpc.RpcThrowable(java.lang.IllegalStateException)");
  ASSERT_TRUE(t.rpcCause());
  EXPECT_EQ(t.rpcCause()->toString(), "zarn.rpc.RpcThrowable(java.io.IOException: disk)");
  // The chain must stop at the innermost failure instead of inventing a further cause.
  EXPECT_FALSE(t.rpcCause()->rpcCause());
}

TEST(Codec, DeeplyNestedRemoteFailureIsRefusedNotACrash) {
  std::string text;
  // Opens 20000 objects, each ending at its cause key, then puts null in the deepest and closes
  // them all. The text is well formed, so only its depth can be the ground for refusal; a reader
  // that recursed once per level without a limit could run out of stack.
  const int depth = 20000;
  for (int i = 0; i < depth; ++i)
    text += R"({"className":"x","message":null,"stacktrace":[],"cause":)";
  text += "null";
  for (int i = 0; i < depth; ++i) text += "}";
  std::string line = R"({"$type":"Response","data":[0,)" + text + "]}";
  // Goes through the envelope reader, so the limit is shown to hold on the road a daemon's answer
  // takes.
  EXPECT_NE(failureOf([&] { readServerToClient(line); }).find("nested deeper than"),
            std::string::npos);
}

TEST(Codec, DaemonEnvelopes) {
  // The tag may follow the data, so the reader cannot count on seeing $type first.
  auto r = env(R"({"data":[1,{"exitCode":0}],"$type":"Response"})");
  EXPECT_EQ(r.kind, ZarnRpcServerToClient::Case::Response);
  EXPECT_EQ(readRunCommandResult(r.data).exitCode, 0);
  // The unknown key seq is skipped, not refused.
  auto out = env(R"({"$type":"Stdout","msg":{"$type":"Print","s":"x"},"seq":7})");
  EXPECT_EQ(out.kind, ZarnRpcServerToClient::Case::Stdout);
  EXPECT_EQ(out.console, RpcConsole::Message(RpcConsole::Print{"x"}));
  // A message without fields may be a bare string or, as in the next check, an object with a tag
  // and keys to ignore.
  EXPECT_EQ(env(R"({"$type":"Stderr","msg":"Flush"})").console,
            RpcConsole::Message(RpcConsole::Flush{}));
  EXPECT_EQ(env(R"({"$type":"Stdout","msg":{"extra":1,"$type":"Flush"}})").console,
            RpcConsole::Message(RpcConsole::Flush{}));
  EXPECT_EQ(env(R"({"$type":"Stdout","msg":{"s":"y","$type":"Print"}})").console,
            RpcConsole::Message(RpcConsole::Print{"y"}));
  // A number where a string is expected keeps its source spelling: 4.50 stays "4.50" and is not
  // normalised to 4.5.
  EXPECT_EQ(env(R"({"$type":"Stdout","msg":{"$type":"Print","s":4.50}})").console,
            RpcConsole::Message(RpcConsole::Print{"4.50"}));
  // A null text gives a Print without a value, which is not the same as one with an empty string.
  EXPECT_EQ(env(R"({"$type":"Stdout","msg":{"$type":"Print","s":null}})").console,
            RpcConsole::Message(RpcConsole::Print{std::nullopt}));
  // The data of an Ask is not interpreted at this level: an array that is no valid request is
  // still carried along as it stands.
  auto ask = env(R"({"$type":"Ask","data":[1,2,3]})");
  EXPECT_EQ(ask.kind, ZarnRpcServerToClient::Case::Ask);
  EXPECT_EQ(ask.data->toString(), "[1,2,3]");
  // Calls the reader itself, since env would turn the missing envelope into a failure.
  EXPECT_FALSE(readServerToClient("null").has_value());

  // The rows cover both key orders, an extra key, and the number and boolean that become the texts
  // "42" and "true".
  struct Log {
    const char* line;
    RpcLogger::Message msg;
  } logs[] = {
      {R"({"$type":"Log","message":{"$type":"Info","s":"x"}})", {RpcLogger::Kind::Info, "x"}},
      {R"({"$type":"Log","message":{"s":"x","$type":"Warn"}})", {RpcLogger::Kind::Warn, "x"}},
      {R"({"$type":"Log","message":{"$type":"Debug","s":"x","level":3}})",
       {RpcLogger::Kind::Debug, "x"}},
      {R"({"$type":"Log","message":{"$type":"Error","s":42}})", {RpcLogger::Kind::Error, "42"}},
      {R"({"$type":"Log","message":{"$type":"Ticker","s":true}})",
       {RpcLogger::Kind::Ticker, "true"}},
  };
  for (const auto& l : logs) EXPECT_EQ(env(l.line).log, l.msg) << l.line;
  EXPECT_EQ(writeLog({RpcLogger::Kind::Ticker, "t"}), R"({"$type":"Ticker","s":"t"})");
  // Flush is written in its bare string form, one of the two that the reader takes.
  EXPECT_EQ(writeConsole(RpcConsole::Flush{}), R"("Flush")");
  EXPECT_EQ(writeConsole(RpcConsole::Print{"p"}), R"({"$type":"Print","s":"p"})");
}

TEST(Codec, MalformedEnvelopesFailWithTheReadersTexts) {
  // An empty part only demands that some failure occurs. Tags are matched exactly: neither the
  // lower-case "ask" nor the qualified name of Ask is accepted for an envelope.
  struct Case {
    const char* line;
    const char* part;
  } cases[] = {
      {R"({"$type":"ask","data":{}})", "invalid tag for tagged object: ask"},
      {R"({"$type":"zarn.rpc.ZarnRpcServerToClient.Ask","data":{}})",
       "invalid tag for tagged object: zarn.rpc.ZarnRpcServerToClient.Ask"},
      {R"({"$type":"Log"})", "missing keys in dictionary: message"},
      {R"({})", "Missing key \"$type\" for tagged dictionary"},
      {R"({"data":1})", "Missing key \"$type\" for tagged dictionary"},
      {R"({"$type":"Response","data":{"exitCode":0}})", "expected sequence"},
      {R"({"$type":"Response","data":[2,{}]})", "2"},
      {R"([1])", "expected dictionary"},
      {R"({"$type":"Log","message":{"$type":"info","s":"x"}})",
       "invalid tag for tagged object: info"},
      {R"({"$type":"Log","message":{"$type":"Error"}})", "missing keys in dictionary: s"},
      {R"({"$type":"Log","message":{"s":"x"}})", "Missing key \"$type\" for tagged dictionary"},
      {R"({"$type":"Stdout","msg":{"$type":"Print"}})", "missing keys in dictionary: s"},
      {R"({"$type":"Stdout","msg":"Print"})", "expected dictionary"},
      {R"({"$type":"Stdout","msg":"Shout"})", "invalid tag for tagged object: Shout"},
      {R"({"$type":"Stdout","msg":{"$type":"Print","s":[1]}})", "expected string"},
      {R"({"$type":"Log","message":null})", "null"},
      {"{\"$type\":\"Stdout\"", ""},
  };
  for (const auto& c : cases) {
    std::string f = failureOf([&] { readServerToClient(c.line); });
    // Needed next to the search below, because an empty part is found in any text, even in the one
    // for no failure.
    EXPECT_NE(f, "<no failure>") << c.line;
    EXPECT_NE(f.find(c.part), std::string::npos) << c.line << " -> " << f;
  }
}

TEST(Codec, ResultsAndRequests) {
  // Parses up front into a shared value, the form in which an envelope carries its data, so the
  // value readers can be tried without an envelope around them.
  auto value = [](const std::string& json) {
    return std::make_shared<const tarvo::Value>(tarvo::parse(json));
  };
  // Empty metadata is left out altogether; the next check shows it written when there is some.
  EXPECT_EQ(writeRunCommandResult({0, ""}), R"({"exitCode":0})");
  EXPECT_EQ(writeRunCommandResult({0, "m"}), R"({"exitCode":0,"metadata":"m"})");
  EXPECT_EQ(readRunCommandResultText(R"({"metadata":"m","exitCode":5})"),
            (RunCommandResult{5, "m"}));
  EXPECT_EQ(readRunCommandResultText(R"({"exitCode":1,"extra":{"a":[1,2]}})").exitCode, 1);
  // With a repeated key the two readers differ: the text reader keeps the first value, 1, and the
  // reader of a parsed value sees the last, 2. A change that swaps one for the other would alter
  // such results.
  EXPECT_EQ(readRunCommandResultText(R"({"exitCode":1,"exitCode":2})").exitCode, 1);
  EXPECT_EQ(readRunCommandResult(value(R"({"exitCode":1,"exitCode":2})")).exitCode, 2);
  // An explicit null counts as 0, whereas a missing exitCode, checked further down, is refused.
  EXPECT_EQ(readRunCommandResultText(R"({"exitCode":null})").exitCode, 0);
  // A fraction is cut off, not rounded: 2.9 gives 2.
  EXPECT_EQ(readRunCommandResult(value(R"({"exitCode":2.9})")).exitCode, 2);
  // Beyond the 32-bit range: the integer reader refuses it (or holds it at the limit); never a
  // wrapped-around code.
  try {
    EXPECT_EQ(readRunCommandResult(value(R"({"exitCode":1e12})")).exitCode, INT_MAX);
  } catch (const zarn::base::Exception&) {
  }
  EXPECT_NE(failureOf([] {
              readRunCommandResultText(R"({"metadata":"x"})");
            }).find("missing keys in dictionary: exitCode"),
            std::string::npos);

  // Here the qualified tag is accepted, unlike for envelopes, and the config may come before it.
  auto sub = readRunSubprocess(value(
      R"({"config":{"cmd":["a"],"env":{"k":"v"},"cwd":"/w"},"$type":"zarn.launcher.DaemonRpc.ServerToClient.RunSubprocess"})"));
  EXPECT_EQ(sub.config, (LauncherSubprocessConfig{{"a"}, {{"k", "v"}}, "/w"}));
  // The config is incomplete as well, yet the failure is about the tag.
  EXPECT_NE(failureOf([&] {
              readRunSubprocess(value(R"({"$type":"RunCommand","config":{}})"));
            }).find("invalid tag for tagged object: RunCommand"),
            std::string::npos);
  EXPECT_NE(failureOf([&] {
              // The bare string form serves only messages without fields; a subprocess request
              // must be an object.
              readRunSubprocess(value(R"("RunSubprocess")"));
            }).find("expected dictionary"),
            std::string::npos);
  EXPECT_NE(failureOf([&] {
              readRunSubprocess(value(R"({"$type":"RunSubprocess"})"));
            }).find("missing keys in dictionary: config"),
            std::string::npos);
}

TEST(Codec, SubprocessConfigForms) {
  LauncherSubprocessConfig c{{"x", "y"}, {}, "/w"};
  // Optional settings at their default are not written, so a plain config has just these three
  // keys.
  EXPECT_EQ(writeConfig(c), R"({"cmd":["x","y"],"env":{},"cwd":"/w"})");
  EXPECT_EQ(readConfig(writeConfig(c)), c);
  c.timeoutMillis = 60000;
  c.mergeErrIntoOut = true;
  EXPECT_EQ(
      writeConfig(c),
      R"({"cmd":["x","y"],"env":{},"cwd":"/w","timeoutMillis":60000,"mergeErrIntoOut":true})");
  LauncherSubprocessConfig d{{"x"}, {}, "/w"};
  // Zero is written because the default is -1, and propagateEnv because its default is true; the
  // rendering at the end of this test shows both defaults.
  d.timeoutMillis = 0;
  d.propagateEnv = false;
  EXPECT_EQ(writeConfig(d),
            R"({"cmd":["x"],"env":{},"cwd":"/w","timeoutMillis":0,"propagateEnv":false})");
  // The reader is more lenient than the writer: env may be a list of pairs, the unknown key is
  // skipped with its nested value, and the timeout may be a number in quotes.
  EXPECT_EQ(
      readConfig(R"({"cmd":["x"],"env":[["k","v"]],"cwd":"/w","other":[{}],"timeoutMillis":"7"})")
          .timeoutMillis,
      7);
  EXPECT_NE(failureOf([] {
              readConfig(R"({"cmd":[],"env":{}})");
            }).find("missing keys in dictionary: cwd"),
            std::string::npos);
  // Equality covers the optional settings too: c still has its timeout of 60000 and the merge
  // flag, and differs in nothing else.
  EXPECT_NE(c, LauncherSubprocessConfig({{"x", "y"}, {}, "/w"}));
  EXPECT_EQ(LauncherSubprocessConfig({{"a"}, {{"k", "v"}}, "/w"}).toString(),
            "Config(List(a),Map(k -> v),/w,-1,false,true)");
}
