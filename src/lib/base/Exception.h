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

 private:
  std::string message_;
  std::exception_ptr cause_;
};

// An argument outside what an operation accepts.
class IllegalArgument : public Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override { return "java.lang.IllegalArgumentException"; }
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

// Throws RequirementFailed unless cond holds.
inline void require(bool cond, const std::string& message) {
  if (!cond) throw RequirementFailed(message);
}

// The message of any exception: ours, a standard one, or an unknown one.
std::string messageOf(const std::exception_ptr& e);

}  // namespace zarn::base
