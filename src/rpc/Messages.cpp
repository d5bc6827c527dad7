/*
 * Renders the protocol's records as text and turns local failures into RpcThrowable records with
 * their cause chain. RpcThrowable::apply() walks a chain from the outermost failure inward, then
 * builds the records from the deepest outward, because a record takes its cause at construction.
 * The constructor checks the frames that traceText() later prints, and equality compares whole
 * chains by value.
 */
#include "rpc/Messages.h"

#include <set>
#include <typeinfo>

#include "lib/base/TextForms.h"

namespace zarn::rpc {
namespace {
std::string orNull(const std::optional<std::string>& s) { return s ? *s : std::string("null"); }
}  // namespace

std::string RpcStackTraceElement::toString() const {
  return "RpcStackTraceElement(" + orNull(classLoaderName) + "," + orNull(moduleName) + "," +
         orNull(moduleVersion) + "," + orNull(declaringClass) + "," + orNull(methodName) + "," +
         orNull(fileName) + "," + std::to_string(lineNumber) + ")";
}

// The base class is initialised first, so it reads message and cause before they are moved into
// the members. It gets an empty string for an absent message, while rpcMessage_ keeps the two
// apart.
RpcThrowable::RpcThrowable(std::optional<std::string> className, std::optional<std::string> message,
                           std::vector<RpcStackTraceElement> stacktrace,
                           std::shared_ptr<const RpcThrowable> cause)
    : base::Exception(message ? *message : std::string(),
                      cause ? std::make_exception_ptr(*cause) : std::exception_ptr()),
      className_(std::move(className)),
      rpcMessage_(std::move(message)),
      stacktrace_(std::move(stacktrace)),
      rpcCause_(std::move(cause)) {
  // Every frame must name its class and method, so traceText() finds both present. The loop reads
  // the member because the parameter has been moved from.
  for (const auto& f : stacktrace_) {
    if (!f.declaringClass) throw base::Exception("Declaring class is null");
    if (!f.methodName) throw base::Exception("Method name is null");
  }
}

std::string RpcThrowable::toString() const {
  std::string out = "zarn.rpc.RpcThrowable(" + orNull(className_);
  if (rpcMessage_) out += ": " + *rpcMessage_;
  return out + ")";
}

// A frame of a.B, m, B.java and 3 gives "at a.B.m(B.java:3)"; a negative line number drops the
// ":3". Causes are not printed.
std::string RpcThrowable::traceText() const {
  std::string out = toString();
  for (const auto& f : stacktrace_) {
    out += "\n\tat " + f.declaringClass.value_or("") + "." + f.methodName.value_or("") + "(" +
           f.fileName.value_or("Unknown Source") +
           (f.lineNumber >= 0 ? ":" + std::to_string(f.lineNumber) : "") + ")";
  }
  return out;
}

bool RpcThrowable::operator==(const RpcThrowable& o) const {
  if (className_ != o.className_ || rpcMessage_ != o.rpcMessage_ || stacktrace_ != o.stacktrace_)
    return false;
  // One missing cause makes the records unequal and two missing ones end the recursion as equal;
  // otherwise the causes are compared by content, not by pointer.
  if (!rpcCause_ || !o.rpcCause_) return !rpcCause_ && !o.rpcCause_;
  return *rpcCause_ == *o.rpcCause_;
}

RpcThrowable RpcThrowable::apply(const std::exception_ptr& failure) {
  // Walk the chain iteratively; the deepest cause is built first.
  struct Level {
    std::optional<std::string> className;
    std::optional<std::string> message;
  };
  std::vector<Level> levels;
  // Addresses of the failures already converted; meeting one again leaves the loop before
  // push_back, so it is not added twice.
  std::set<const void*> seen;
  std::exception_ptr cur = failure;
  while (cur) {
    Level l;
    std::exception_ptr next;
    // The RpcThrowable handler must precede the base::Exception one, which would also catch it and
    // lose its frames.
    try {
      std::rethrow_exception(cur);
    } catch (const RpcThrowable& r) {
      // Already remote: keep it whole, with its own chain.
      if (levels.empty()) return r;
      std::shared_ptr<const RpcThrowable> tail = std::make_shared<RpcThrowable>(r);
      for (auto it = levels.rbegin(); it != levels.rend(); ++it)
        tail = std::make_shared<RpcThrowable>(it->className, it->message,
                                              std::vector<RpcStackTraceElement>{}, tail);
      return *tail;
    } catch (const base::Exception& e) {
      if (!seen.insert(&e).second) break;
      l.className = std::string(e.typeName());
      if (!e.message().empty()) l.message = e.message();
      // The std::exception and catch-all branches leave next null, which ends the walk after their
      // level.
      next = e.cause();
    } catch (const std::exception& e) {
      if (!seen.insert(&e).second) break;
      l.className = std::string("java.lang.RuntimeException");
      std::string what = e.what();
      if (!what.empty()) l.message = what;
    } catch (...) {
      l.className = std::nullopt;
    }
    levels.push_back(std::move(l));
    cur = next;
  }
  std::shared_ptr<const RpcThrowable> tail;
  // For A caused by B, levels holds A then B; going backwards makes B without a cause, then A
  // pointing to B.
  for (auto it = levels.rbegin(); it != levels.rend(); ++it)
    tail = std::make_shared<RpcThrowable>(it->className, it->message,
                                          std::vector<RpcStackTraceElement>{}, tail);
  // Reached only when failure itself was null, since the first failure met always adds a level or
  // returns.
  if (!tail) return RpcThrowable(std::nullopt, std::nullopt, {}, nullptr);
  return *tail;
}

namespace RpcConsole {
std::string toString(const Message& m) {
  if (auto* p = std::get_if<Print>(&m)) return "Print(" + orNull(p->s) + ")";
  return "Flush";
}
}  // namespace RpcConsole

namespace RpcLogger {
const char* kindName(Kind k) {
  switch (k) {
    case Kind::Info:
      return "Info";
    case Kind::Debug:
      return "Debug";
    case Kind::Warn:
      return "Warn";
    case Kind::Error:
      return "Error";
    case Kind::Ticker:
      return "Ticker";
  }
  return "Info";
}
std::string Message::toString() const {
  return std::string(kindName(kind)) + "(" + orNull(s) + ")";
}
}  // namespace RpcLogger

}  // namespace zarn::rpc

namespace zarn::api::daemon {

std::string LauncherSubprocessConfig::toString() const {
  std::string out = "Config(List(";
  for (size_t i = 0; i < cmd.size(); ++i) out += (i ? ", " : "") + cmd[i];
  out += "),Map(";
  bool first = true;
  // std::map iterates in key order, so equal configurations give equal text.
  for (const auto& [k, v] : env) {
    out += (first ? "" : ", ") + k + " -> " + v;
    first = false;
  }
  out += ")," + cwd + "," + std::to_string(timeoutMillis) + "," +
         (mergeErrIntoOut ? "true" : "false") + "," + (propagateEnv ? "true" : "false") + ")";
  return out;
}

}  // namespace zarn::api::daemon
