/*
 * Turns the messages exchanged by launcher and daemon into single JSON lines and back. Records
 * under wire mirror the travelling forms, and the macros bind their fields to keys; fromWire and
 * toWire convert between them and the types the callers hold. A daemon line goes through
 * readServerToClient, which picks the envelope's case but leaves request and result data generic,
 * to be decoded later by readRunSubprocess or readRunCommandResult. Beside this general route
 * stand hand-written ones for the initialisation line, the command request and the plain exit-code
 * answer, whose text has to stay in step with the bindings.
 */
#include "rpc/Codec.h"

#include <cstdint>
#include <cstring>

#include "lib/serialization/Vostel.h"
#include "lib/visitor/CharUtils.h"

// ---- the wire forms of the records, through the typed serialization ----

namespace zarn::rpc {

VOSTEL_RECORD(RpcStackTraceElement, VOSTEL_FIELD(classLoaderName), VOSTEL_FIELD(moduleName),
              VOSTEL_FIELD(moduleVersion), VOSTEL_FIELD(declaringClass), VOSTEL_FIELD(methodName),
              VOSTEL_FIELD(fileName), VOSTEL_FIELD(lineNumber))

namespace wire {

// RpcThrowable as it travels: four keys, all required, the cause nested.
struct Throwable {
  std::optional<std::string> className;
  std::optional<std::string> message;
  std::vector<RpcStackTraceElement> stacktrace;
  // Null at the innermost failure, which ends the chain. A shared pointer lets dismantle test for
  // sole ownership before it unlinks a level.
  std::shared_ptr<Throwable> cause;
  // Causes compare by pointer, not by content: two separately read but identical chains are
  // unequal unless both causes are null.
  bool operator==(const Throwable&) const = default;
};
VOSTEL_RECORD(Throwable, VOSTEL_FIELD(className), VOSTEL_FIELD(message), VOSTEL_FIELD(stacktrace),
              VOSTEL_FIELD(cause))

// Log messages: five cases of one text each.
struct Info {
  std::optional<std::string> s;
  bool operator==(const Info&) const = default;
};
struct Debug {
  std::optional<std::string> s;
  bool operator==(const Debug&) const = default;
};
struct Warn {
  std::optional<std::string> s;
  bool operator==(const Warn&) const = default;
};
struct Error {
  std::optional<std::string> s;
  bool operator==(const Error&) const = default;
};
struct Ticker {
  std::optional<std::string> s;
  bool operator==(const Ticker&) const = default;
};
VOSTEL_CASE(Info, "Info", "Info", VOSTEL_FIELD(s))
VOSTEL_CASE(Debug, "Debug", "Debug", VOSTEL_FIELD(s))
VOSTEL_CASE(Warn, "Warn", "Warn", VOSTEL_FIELD(s))
VOSTEL_CASE(Error, "Error", "Error", VOSTEL_FIELD(s))
VOSTEL_CASE(Ticker, "Ticker", "Ticker", VOSTEL_FIELD(s))
using LogMessage = std::variant<Info, Debug, Warn, Error, Ticker>;

}  // namespace wire

namespace RpcConsole {
VOSTEL_CASE(Print, "Print", "Print", VOSTEL_FIELD(s))
VOSTEL_SINGLETON(Flush, "Flush", "Flush")
}  // namespace RpcConsole

namespace wire {

// The daemon's envelopes, with generic data where the request or response type is only
// known to the exchange.
struct SResponse {
  // Optional so that a null payload can be told from a failure or a result; readServerToClient
  // refuses it. The left side is the failure, the right side the still undecoded result.
  std::optional<vostel::Either<Throwable, tarvo::Value>> data;
};
struct SAsk {
  tarvo::Value data;
};
struct SLog {
  std::optional<LogMessage> message;
};
struct SStdout {
  std::optional<RpcConsole::Message> msg;
};
struct SStderr {
  std::optional<RpcConsole::Message> msg;
};
VOSTEL_CASE(SResponse, "Response", "Response", VOSTEL_FIELD(data))
VOSTEL_CASE(SAsk, "Ask", "Ask", VOSTEL_FIELD(data))
VOSTEL_CASE(SLog, "Log", "Log", VOSTEL_FIELD(message))
VOSTEL_CASE(SStdout, "Stdout", "Stdout", VOSTEL_FIELD(msg))
VOSTEL_CASE(SStderr, "Stderr", "Stderr", VOSTEL_FIELD(msg))
using ServerEnvelope = std::variant<SResponse, SAsk, SLog, SStdout, SStderr>;

// The launcher's envelopes.
struct CAsk {
  // A variant of a single case, so that the request carries its own $type inside data, as the
  // constant line in writeAsk shows.
  std::variant<launcher::DaemonRpc::ClientToServer::RunCommand> data;
};
struct CResponse {
  vostel::Either<Throwable, launcher::DaemonRpc::SubprocessResult> data;
};
VOSTEL_CASE(CAsk, "Ask", "Ask", VOSTEL_FIELD(data))
VOSTEL_CASE(CResponse, "Response", "Response", VOSTEL_FIELD(data))
using ClientEnvelope = std::variant<CAsk, CResponse>;

}  // namespace wire
}  // namespace zarn::rpc

namespace zarn::api::daemon {
VOSTEL_RECORD(LauncherSubprocessConfig, VOSTEL_FIELD(cmd), VOSTEL_FIELD(env), VOSTEL_FIELD(cwd),
              VOSTEL_DEFAULT(timeoutMillis), VOSTEL_DEFAULT(mergeErrIntoOut),
              VOSTEL_DEFAULT(propagateEnv))
}  // namespace zarn::api::daemon

namespace zarn::launcher::DaemonRpc {
// initializeLine writes these keys by hand in this same order. A field added, renamed or moved
// here needs the same change there, or the direct and the generic line differ.
VOSTEL_RECORD(Initialize, VOSTEL_FIELD(interactive), VOSTEL_FIELD(clientZarnVersion),
              VOSTEL_FIELD(clientJavaVersion), VOSTEL_FIELD(clientJvmOpts), VOSTEL_FIELD(args),
              VOSTEL_FIELD(env), VOSTEL_FIELD(userSpecifiedProperties))
VOSTEL_RECORD(RunCommandResult, VOSTEL_FIELD(exitCode), VOSTEL_DEFAULT(metadata))
VOSTEL_RECORD(SubprocessResult, VOSTEL_FIELD(exitCode))
namespace ClientToServer {
// The short name is the one that appears as $type in the line writeAsk returns.
VOSTEL_CASE(RunCommand, "zarn.launcher.DaemonRpc.ClientToServer.RunCommand", "RunCommand")
}
namespace ServerToClient {
VOSTEL_CASE(RunSubprocess, "zarn.launcher.DaemonRpc.ServerToClient.RunSubprocess", "RunSubprocess",
            VOSTEL_FIELD(config))
}
}  // namespace zarn::launcher::DaemonRpc

namespace zarn::rpc {
namespace {

using namespace zarn::launcher::DaemonRpc;

// Received cause chains are bounded: a peer could otherwise nest failures until converting or
// destroying them exhausts the stack.
constexpr int kMaxCauseDepth = 256;

// Unlinks a chain level by level so that destroying it never recurses deeply.
void dismantle(std::shared_ptr<wire::Throwable> t) {
  // Goes on while this is the sole owner of the level. At a level someone else also holds it
  // stops, because letting go there destroys nothing and the rest of the chain still belongs to
  // the other owner.
  while (t && t.use_count() == 1) {
    // The cause is moved out before t is replaced, so the old level dies with an empty cause and
    // its destructor has nothing further to descend into.
    std::shared_ptr<wire::Throwable> next = std::move(t->cause);
    t = std::move(next);
  }
}

// Works in two passes without recursion: the first lists the levels from the outside in, the
// second builds them from the inside out, since an RpcThrowable takes its finished cause at
// construction. The list holds at least top, so cause is set when it is dereferenced at the end.
RpcThrowable fromWire(const wire::Throwable& top) {
  std::vector<const wire::Throwable*> chain;
  for (const wire::Throwable* t = &top; t; t = t->cause.get()) {
    // Tested before the push, so a chain of 256 levels, the top included, is accepted and the
    // 257th level throws.
    if (static_cast<int>(chain.size()) >= kMaxCauseDepth)
      throw base::IllegalArgument("remote failure nested deeper than " +
                                  std::to_string(kMaxCauseDepth) + " causes");
    chain.push_back(t);
  }
  std::shared_ptr<const RpcThrowable> cause;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // A frame without its class or method fails the construction, and with it the read.
    auto made =
        std::make_shared<RpcThrowable>((*it)->className, (*it)->message, (*it)->stacktrace, cause);
    cause = made;
  }
  return *cause;
}

// The reverse of fromWire, again listing first and linking from the innermost level outwards.
// Levels beyond the first 256 are silently dropped rather than refused, so the result stays within
// the depth fromWire accepts. The caller hands the result to dismantle when done.
std::shared_ptr<wire::Throwable> toWire(const RpcThrowable& t) {
  std::vector<const RpcThrowable*> chain;
  for (const RpcThrowable* c = &t; c && static_cast<int>(chain.size()) < kMaxCauseDepth;
       c = c->rpcCause().get())
    chain.push_back(c);
  std::shared_ptr<wire::Throwable> cause;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto w = std::make_shared<wire::Throwable>();
    w->className = (*it)->className();
    w->message = (*it)->rpcMessage();
    w->stacktrace = (*it)->stacktrace();
    w->cause = cause;
    cause = w;
  }
  return cause;
}

RpcLogger::Message fromWire(const wire::LogMessage& m) {
  return std::visit(
      [&](const auto& c) -> RpcLogger::Message {
        using C = std::decay_t<decltype(c)>;
        // Chosen by type at compile time, with Ticker as the remainder: a sixth case added to
        // LogMessage would arrive here as Ticker unless it gets its own test.
        RpcLogger::Kind k = std::is_same_v<C, wire::Info>    ? RpcLogger::Kind::Info
                            : std::is_same_v<C, wire::Debug> ? RpcLogger::Kind::Debug
                            : std::is_same_v<C, wire::Warn>  ? RpcLogger::Kind::Warn
                            : std::is_same_v<C, wire::Error> ? RpcLogger::Kind::Error
                                                             : RpcLogger::Kind::Ticker;
        return RpcLogger::Message{k, c.s};
      },
      m);
}

wire::LogMessage toWire(const RpcLogger::Message& m) {
  switch (m.kind) {
    case RpcLogger::Kind::Info:
      return wire::Info{m.s};
    case RpcLogger::Kind::Debug:
      return wire::Debug{m.s};
    case RpcLogger::Kind::Warn:
      return wire::Warn{m.s};
    case RpcLogger::Kind::Error:
      return wire::Error{m.s};
    case RpcLogger::Kind::Ticker:
      return wire::Ticker{m.s};
  }
  // Reached only when kind holds a value outside the enumerators; the text is then sent as Info.
  return wire::Info{m.s};
}

}  // namespace

// For a Response the failure decides: when it is set, data is not looked at. Absent data prints as
// null, so a half-filled message can still be printed.
std::string ZarnRpcServerToClient::toString() const {
  switch (kind) {
    case Case::Response:
      return "Response(" +
             (failure ? "Left(" + failure->toString() + ")"
                      : "Right(" + (data ? data->toString() : "null") + ")") +
             ")";
    case Case::Ask:
      return "Ask(" + (data ? data->toString() : std::string("null")) + ")";
    case Case::Log:
      return "Log(" + log.toString() + ")";
    case Case::Stdout:
      return "Stdout(" + RpcConsole::toString(console) + ")";
    case Case::Stderr:
      return "Stderr(" + RpcConsole::toString(console) + ")";
  }
  return "";
}

std::optional<ZarnRpcServerToClient> readServerToClient(const std::string& line) {
  // Reading into an optional turns a line holding JSON null into an absent envelope, which is
  // passed on as an absent result and not as a failure.
  auto envelope = vostel::read<std::optional<wire::ServerEnvelope>>(line);
  if (!envelope) return std::nullopt;
  ZarnRpcServerToClient out;
  if (auto* r = std::get_if<wire::SResponse>(&*envelope)) {
    out.kind = ZarnRpcServerToClient::Case::Response;
    if (!r->data) throw base::IllegalState("Unexpected response from the daemon: null");
    if (r->data->isLeft()) {
      // Own the chain so that it is taken apart level by level, also when it is refused.
      auto held = std::make_shared<wire::Throwable>(std::move(r->data->leftValue()));
      try {
        out.failure = fromWire(*held);
      } catch (...) {
        dismantle(std::move(held));
        throw;
      }
      dismantle(std::move(held));
    } else {
      // Moved, not copied, since the envelope is dropped on return. The value stays generic until
      // readRunCommandResult or another reader gives it a type.
      out.data = std::make_shared<const tarvo::Value>(std::move(r->data->rightValue()));
    }
  } else if (auto* a = std::get_if<wire::SAsk>(&*envelope)) {
    out.kind = ZarnRpcServerToClient::Case::Ask;
    out.data = std::make_shared<const tarvo::Value>(std::move(a->data));
  } else if (auto* l = std::get_if<wire::SLog>(&*envelope)) {
    out.kind = ZarnRpcServerToClient::Case::Log;
    if (!l->message) throw base::IllegalState("Unexpected log message: null");
    out.log = fromWire(*l->message);
  } else {
    // With the three cases above ruled out, just Stdout and Stderr remain, so the std::get below
    // names the alternative actually held. A new envelope case needs its own branch before this
    // one.
    bool isOut = std::holds_alternative<wire::SStdout>(*envelope);
    const auto& msg =
        isOut ? std::get<wire::SStdout>(*envelope).msg : std::get<wire::SStderr>(*envelope).msg;
    if (!msg) throw base::IllegalState("Unexpected console message: null");
    out.kind = isOut ? ZarnRpcServerToClient::Case::Stdout : ZarnRpcServerToClient::Case::Stderr;
    out.console = *msg;
  }
  return out;
}

ServerToClient::RunSubprocess readRunSubprocess(const GenericPtr& data) {
  // Absent data and JSON null get the same failure. The message's data is also absent when it is
  // not an Ask or a successful Response.
  if (!data || data->isNull()) throw base::IllegalState("Unexpected request from the daemon: null");
  auto request = vostel::read<std::optional<std::variant<ServerToClient::RunSubprocess>>>(*data);
  if (!request) throw base::IllegalState("Unexpected request from the daemon: null");
  // The variant has one alternative, so index 0 is the request.
  return std::get<0>(std::move(*request));
}

// Expects the success side of a Response. After a failed one data is absent and this throws, so
// the caller has to look at failure first.
RunCommandResult readRunCommandResult(const GenericPtr& data) {
  if (!data || data->isNull())
    throw base::IllegalState("Unexpected response from the daemon: null");
  return vostel::read<RunCommandResult>(*data);
}

namespace {

// Whether the renderers' escaping would copy the text unchanged (vostel::core::needsNoEscape),
// its end taken as one more word that overlaps the last whole one, a short text padded with
// spaces: the message's texts are mostly short, and a loop over their last bytes cost more than
// all of their words.
bool nothingToEscape(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  // Eight spaces. A text of three bytes overwrites three of them and leaves five, and a space
  // needs no escape, so the padding cannot change the answer.
  std::uint64_t w = 0x2020202020202020ull;
  if (n < 8) {
    // Skipped for an empty text, whose data pointer may be null; memcpy must not be given one even
    // for zero bytes.
    if (n) std::memcpy(&w, p, n);
    return vostel::core::specialBytes(w, false) == 0;
  }
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (vostel::core::specialBytes(w, false)) return false;
  }
  // Needs n of at least 8, which the early return ensures. For n = 13 the loop has tested bytes 0
  // to 7 and this word covers 5 to 12; for n = 16 it merely tests the last word again.
  std::memcpy(&w, p + n - 8, 8);
  return vostel::core::specialBytes(w, false) == 0;
}

// A string as the compact renderer writes it: copied between quotes when nothing in it needs an
// escape, else through the renderers' own escaping.
void appendString(std::string& out, std::string_view s) {
  if (!nothingToEscape(s)) {
    vostel::core::escapeChar(out, s, false, true);
    return;
  }
  // One call that makes room, quotes included, and a copy into it.
  const std::size_t at = out.size();
  // Fills the whole space with quotes, then overwrites all but the outer two: for ab, four quotes
  // are appended and the middle two become a and b. The target address is taken after the append,
  // because growing may move the buffer.
  out.append(s.size() + 2, '"');
  if (!s.empty()) std::memcpy(out.data() + at + 1, s.data(), s.size());
}

// The key is copied as it stands, so it must bring its own quotes, colon and leading comma.
void appendStrings(std::string& out, const char* key, const std::vector<std::string>& items) {
  out += key;
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    appendString(out, items[i]);
  }
  out += ']';
}

// Accepts any range of key and value pairs, which lets maps and view lists share it. Entries go
// out in the order given and nothing is merged, so a repeated key would be written twice.
template <class Entries>
void appendStringMap(std::string& out, const char* key, const Entries& entries) {
  out += key;
  out += '{';
  bool first = true;
  for (const auto& [k, v] : entries) {
    if (!first) out += ',';
    first = false;
    appendString(out, k);
    out += ':';
    appendString(out, v);
  }
  out += '}';
}

std::size_t textSize(const std::vector<std::string>& items) {
  std::size_t n = 0;
  // Three bytes more per text: two quotes and a comma.
  for (const auto& s : items) n += s.size() + 3;
  return n;
}

template <class Entries>
std::size_t entriesSize(const Entries& entries) {
  std::size_t n = 0;
  // Six bytes more per entry: four quotes, a colon and a comma. An entry A with value b counts 1 +
  // 1 + 6 = 8. Escapes are not counted; a text that needs them may just make the buffer grow.
  for (const auto& [k, v] : entries) n += k.size() + v.size() + 6;
  return n;
}

}  // namespace

namespace {

// The common body of the two field-wise writeInitialize overloads, which differ only in how the
// environment and the properties are held.
template <class Env, class Properties>
std::string initializeLine(bool interactive, std::string_view clientZarnVersion,
                           std::string_view clientJavaVersion,
                           const std::vector<std::string>& clientJvmOpts,
                           const std::vector<std::string>& args, const Env& env,
                           const Properties& userSpecifiedProperties) {
  // The record's keys in their declared order, compact: what the binding writes, without
  // driving a visitor through every string of the environment.
  std::string out;
  // The fixed keys and punctuation take at most 134 bytes, within the 160 set aside, so a line
  // without escapes is built in one allocation.
  out.reserve(160 + clientZarnVersion.size() + clientJavaVersion.size() + textSize(clientJvmOpts) +
              textSize(args) + entriesSize(env) + entriesSize(userSpecifiedProperties));
  out += interactive ? "{\"interactive\":true" : "{\"interactive\":false";
  out += ",\"clientZarnVersion\":";
  appendString(out, clientZarnVersion);
  out += ",\"clientJavaVersion\":";
  appendString(out, clientJavaVersion);
  appendStrings(out, ",\"clientJvmOpts\":", clientJvmOpts);
  appendStrings(out, ",\"args\":", args);
  appendStringMap(out, ",\"env\":", env);
  appendStringMap(out, ",\"userSpecifiedProperties\":", userSpecifiedProperties);
  out += '}';
  return out;
}

}  // namespace

std::string writeInitialize(bool interactive, std::string_view clientZarnVersion,
                            std::string_view clientJavaVersion,
                            const std::vector<std::string>& clientJvmOpts,
                            const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env,
                            const std::map<std::string, std::string>& userSpecifiedProperties) {
  return initializeLine(interactive, clientZarnVersion, clientJavaVersion, clientJvmOpts, args, env,
                        userSpecifiedProperties);
}

// Entries are written in the order received. To equal the line made from maps they must come
// sorted by name, with one entry per name.
std::string writeInitialize(bool interactive, std::string_view clientZarnVersion,
                            std::string_view clientJavaVersion,
                            const std::vector<std::string>& clientJvmOpts,
                            const std::vector<std::string>& args, const base::EnvEntries& env,
                            const base::PropertyEntries& userSpecifiedProperties) {
  return initializeLine(interactive, clientZarnVersion, clientJavaVersion, clientJvmOpts, args, env,
                        userSpecifiedProperties);
}

std::optional<RunCommandResult> readPlainRunCommandResult(std::string_view line) {
  constexpr std::string_view head = R"({"$type":"Response","data":[1,{"exitCode":)";
  constexpr std::string_view tail = "}]}";
  // Requiring a length above head plus tail keeps the two from overlapping and leaves at least one
  // character between them, so number.front() below is valid.
  if (line.size() <= head.size() + tail.size() || line.substr(0, head.size()) != head ||
      line.substr(line.size() - tail.size()) != tail)
    return std::nullopt;
  std::string_view number = line.substr(head.size(), line.size() - head.size() - tail.size());
  bool negative = number.front() == '-';
  // A lone minus sign leaves nothing here and is refused by the empty test, which therefore comes
  // before the next use of front().
  if (negative) number.remove_prefix(1);
  // Plain decimal only, as JSON writes an int: no leading zero, no "-0", no fraction or
  // exponent, within the 32 bits of an exit code. Anything else is the general reader's.
  if (number.empty() || number.size() > 10 || (number.front() == '0' && number.size() > 1) ||
      (negative && number == "0"))
    return std::nullopt;
  // Ten digits give at most 9999999999, which fits 64 bits, so the loop cannot overflow and the
  // range test can wait until the sign is applied. Thus -2147483648 is accepted, while 2147483648
  // goes to the general reader.
  int64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  // The accepted shape has no metadata key, so that field keeps its default.
  RunCommandResult out;
  out.exitCode = static_cast<int32_t>(value);
  return out;
}

std::string writeInitialize(const Initialize& init) {
  return writeInitialize(init.interactive, init.clientZarnVersion, init.clientJavaVersion,
                         init.clientJvmOpts, init.args, init.env, init.userSpecifiedProperties);
}

std::string writeInitializeGeneric(const Initialize& init) { return vostel::write(init); }

// The text is a constant, so a field added to RunCommand or a change of the case names has to be
// carried over by hand; writeAskGeneric gives the bound form to compare with.
std::string writeAsk(const ClientToServer::RunCommand&) {
  // The request has no fields: its line never changes.
  return R"({"$type":"Ask","data":{"$type":"RunCommand"}})";
}

std::string writeAskGeneric(const ClientToServer::RunCommand& request) {
  return vostel::write(wire::ClientEnvelope{wire::CAsk{request}});
}

std::string writeResponse(const SubprocessResult& result) {
  return vostel::write(wire::ClientEnvelope{
      wire::CResponse{vostel::Either<wire::Throwable, SubprocessResult>::right(result)}});
}

// The envelope receives a copy of the top record, which shares the cause with w. That copy is a
// temporary, gone before dismantle runs; if it still lived, the cause would have two owners and
// the unlinking would stop there.
std::string writeResponse(const RpcThrowable& failure) {
  auto w = toWire(failure);
  std::string text = vostel::write(wire::ClientEnvelope{
      wire::CResponse{vostel::Either<wire::Throwable, SubprocessResult>::left(*w)}});
  dismantle(std::move(w));
  return text;
}

// Writes the failure alone, without the Response envelope. A chain longer than 256 levels is cut
// by toWire.
std::string writeRpcThrowable(const RpcThrowable& t) {
  auto w = toWire(t);
  std::string text = vostel::write(*w);
  dismantle(std::move(w));
  return text;
}

// Reads the bare form that writeRpcThrowable produces. The result is built from copies of the wire
// texts and frames, so the wire chain can be taken apart before returning.
RpcThrowable readRpcThrowable(const std::string& text) {
  auto w = std::make_shared<wire::Throwable>(vostel::read<wire::Throwable>(text));
  RpcThrowable out = fromWire(*w);
  dismantle(std::move(w));
  return out;
}

std::string writeConsole(const RpcConsole::Message& m) { return vostel::write(m); }
// Goes through toWire because the kind is not a field on the wire: it is carried by which of the
// five cases is written.
std::string writeLog(const RpcLogger::Message& m) { return vostel::write(toWire(m)); }
std::string writeConfig(const api::daemon::LauncherSubprocessConfig& c) { return vostel::write(c); }
std::string writeRunCommandResult(const RunCommandResult& r) { return vostel::write(r); }
api::daemon::LauncherSubprocessConfig readConfig(const std::string& text) {
  return vostel::read<api::daemon::LauncherSubprocessConfig>(text);
}
// Decodes a bare result from text, where readRunCommandResult starts from a value already parsed
// out of a Response.
RunCommandResult readRunCommandResultText(const std::string& text) {
  return vostel::read<RunCommandResult>(text);
}

}  // namespace zarn::rpc
