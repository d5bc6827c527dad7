#pragma once
// Redirections of a child's standard streams: how the stream is connected when the child starts
// (inherit the launcher's stream, a pipe, a file) and whether a pumper task must move its bytes
// on a thread of its own. `dupra::Inherit` and `dupra::Pipe` convert to both kinds.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "lib/paths/Path.h"
#include "lib/paths/generators/Streams.h"

namespace dupra {

class ProcessInput;
class ProcessOutput;

// How the platform connects one standard stream of a child.
struct PlatformRedirect {
  enum class Kind { Inherit, Pipe, ReadFile, WriteFile };
  Kind kind = Kind::Inherit;
  std::string file;  // for ReadFile and WriteFile (created or truncated)
  bool operator==(const PlatformRedirect&) const = default;
};

// Inherit the launcher's own stream. When spawn is given it, the current thread's default for
// that stream stands in (initially Inherit itself in every thread).
struct InheritRedirect {
  static ProcessInput in();
  static ProcessOutput out();
  static ProcessOutput err();
  static void setIn(const ProcessInput& v);
  static void setOut(const ProcessOutput& v);
  static void setErr(const ProcessOutput& v);
  bool operator==(const InheritRedirect&) const { return true; }
  std::string toString() const { return "Inherit"; }
};
// A pipe whose parent end is read or written through the SubProcess stream wrappers; `call`
// captures an output given as Pipe into its result.
struct PipeRedirect {
  bool operator==(const PipeRedirect&) const { return true; }
  std::string toString() const { return "Pipe"; }
};
inline constexpr InheritRedirect Inherit{};
inline constexpr PipeRedirect Pipe{};

// Read the child's input from a file, or write its output into one (created or truncated).
struct PathRedirect {
  Path p;
  bool operator==(const PathRedirect&) const = default;
  std::string toString() const { return "PathRedirect(" + p.toString() + ")"; }
};

using PumperTask = std::function<void()>;

class ProcessInput {
 public:
  ProcessInput(InheritRedirect) : v_(InheritRedirect{}) {}  // NOLINT(google-explicit-constructor)
  ProcessInput(PipeRedirect) : v_(PipeRedirect{}) {}        // NOLINT
  ProcessInput(PathRedirect r) : v_(std::move(r)) {}        // NOLINT

  // The task that feeds the child's input (none of the kinds here has one).
  std::optional<PumperTask> processInput(std::function<ostrel::OutputStream&()> stdinWrapper) const;
  PlatformRedirect redirectFrom() const;

  bool isInherit() const noexcept { return std::holds_alternative<InheritRedirect>(v_); }
  bool isPipe() const noexcept { return std::holds_alternative<PipeRedirect>(v_); }
  bool operator==(const ProcessInput& o) const { return v_ == o.v_; }
  std::string toString() const;

 private:
  std::variant<InheritRedirect, PipeRedirect, PathRedirect> v_;
};

class ProcessOutput {
 public:
  using Callback = std::function<void(const char* buf, std::size_t count)>;

  // Drains the stream into a callback on a pumper thread, one call per read (at most 8192
  // bytes; the buffer is reused, so a callback that keeps bytes copies them). Two are equal only
  // when they hold the same callback object.
  struct ReadBytes {
    explicit ReadBytes(Callback f) : f(std::make_shared<const Callback>(std::move(f))) {}
    std::shared_ptr<const Callback> f;
    bool operator==(const ReadBytes& o) const { return f == o.f; }
    std::string toString() const { return "ReadBytes(<function2>)"; }
  };

  ProcessOutput(InheritRedirect) : v_(InheritRedirect{}) {}  // NOLINT(google-explicit-constructor)
  ProcessOutput(PipeRedirect) : v_(PipeRedirect{}) {}        // NOLINT
  ProcessOutput(PathRedirect r) : v_(std::move(r)) {}        // NOLINT
  ProcessOutput(ReadBytes r) : v_(std::move(r)) {}           // NOLINT

  // The task that drains the stream: present for ReadBytes only. The wrapper is obtained when
  // the task starts, on its thread.
  std::optional<PumperTask> processOutput(
      std::function<ostrel::InputStream&()> streamWrapper) const;
  PlatformRedirect redirectTo() const;

  bool isInherit() const noexcept { return std::holds_alternative<InheritRedirect>(v_); }
  bool isPipe() const noexcept { return std::holds_alternative<PipeRedirect>(v_); }
  bool operator==(const ProcessOutput& o) const { return v_ == o.v_; }
  std::string toString() const;

 private:
  std::variant<InheritRedirect, PipeRedirect, PathRedirect, ReadBytes> v_;
};

// The stream transfers of the pumpers and of the whole-file byte read.
struct Internals {
  // Reads src in pieces of up to 8192 bytes into one reused buffer, handing each read to sink at
  // once; closes src at its end when asked. A failure leaves src open and propagates.
  static void transfer0(ostrel::InputStream& src,
                        const std::function<void(const char*, std::size_t)>& sink, bool close);
  static void transfer(ostrel::InputStream& src, ostrel::OutputStream& dest, bool close);
  static const std::vector<std::string> emptyStringArray;
};

}  // namespace dupra
