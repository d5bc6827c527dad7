#pragma once
// The common base of every exception the zarn libraries throw: a message, an optional cause,
// and the dotted type name under which the failure is shown where a text form names it.
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zarn::base {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message, std::exception_ptr cause = nullptr)
      : std::runtime_error(message), message_(message), cause_(std::move(cause)) {}
  Exception(const Exception&) = default;
  Exception(Exception&&) = default;
  Exception& operator=(const Exception&) = default;
  Exception& operator=(Exception&&) = default;
  // Releases the chain of causes one link at a time: a chain as long as the stack is deep
  // must not be freed by a recursion of that depth.
  ~Exception() override;

  const std::string& message() const noexcept { return message_; }
  const std::exception_ptr& cause() const noexcept { return cause_; }

  // Dotted type name as the failure is shown to users ("java.lang.RuntimeException" style).
  virtual std::string_view typeName() const noexcept { return "java.lang.RuntimeException"; }

  // "<typeName>: <message>", or the type name alone when there is no message.
  std::string toString() const {
    std::string out(typeName());
    if (!message_.empty()) {
      out += ": ";
      out += message_;
    }
    return out;
  }

  // The failure as a cause chain shows it: the text form, and the frames where a failure
  // carries some.
  virtual std::string traceText() const { return toString(); }

 private:
  std::string message_;
  std::exception_ptr cause_;
};

// An argument outside what an operation accepts.
class IllegalArgument : public Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override {
    return "java.lang.IllegalArgumentException";
  }
};

// A failed requirement: "requirement failed: <message>". It is an illegal argument, so callers
// that catch those see it too.
class RequirementFailed : public IllegalArgument {
 public:
  explicit RequirementFailed(const std::string& message)
      : IllegalArgument("requirement failed: " + message) {}
};

// An operation called in a state that does not allow it.
class IllegalState : public Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override { return "java.lang.IllegalStateException"; }
};

// An input/output failure (files, sockets, processes).
class IoException : public Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override { return "java.io.IOException"; }
};

// A text that is not a number of the wanted kind; the message is the offending text.
class NumberFormatException : public IllegalArgument {
 public:
  using IllegalArgument::IllegalArgument;
  std::string_view typeName() const noexcept override { return "java.lang.NumberFormatException"; }
};

// An index outside what a sequence or a record holds; the message is the index.
class IndexOutOfBounds : public Exception {
 public:
  using Exception::Exception;
  explicit IndexOutOfBounds(int index) : Exception(std::to_string(index)) {}
  std::string_view typeName() const noexcept override {
    return "java.lang.IndexOutOfBoundsException";
  }
};

// A look-up or an iteration that finds no element: a missing map key, a read past the end.
class NoSuchElement : public Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override { return "java.util.NoSuchElementException"; }
};

// A broken internal invariant ("assertion failed: ..."); always thrown, never compiled out.
class AssertionError : public Exception {
 public:
  explicit AssertionError(const std::string& message = "assertion failed",
                          std::exception_ptr cause = nullptr)
      : Exception(message, std::move(cause)) {}
  std::string_view typeName() const noexcept override { return "java.lang.AssertionError"; }
};

// An operation that a kind of value does not provide.
class NotImplementedError : public Exception {
 public:
  NotImplementedError() : Exception("an implementation is missing") {}
  std::string_view typeName() const noexcept override { return "NotImplementedError"; }
};

// Throws RequirementFailed unless cond holds.
inline void require(bool cond, const std::string& message) {
  if (!cond) throw RequirementFailed(message);
}

// The message of any exception: ours, a standard one, or an unknown one.
std::string messageOf(const std::exception_ptr& e);

// The text form of any failure, "type: message" with the type named as the failures of the
// tool proper are ("java.io.IOException: ..."); "null" for none.
std::string failureText(const std::exception_ptr& e);

// A failure and its causes, one line each, every cause after "Caused by: ", every line ended
// by "\n"; "null\n" for none. At most 64 causes are followed, so a chain that comes back to
// itself ends.
std::string causeChainText(const std::exception_ptr& e);
// The same without the last line's end, for a report that ends the line itself.
std::string causeChainLines(const std::exception_ptr& e);

}  // namespace zarn::base
