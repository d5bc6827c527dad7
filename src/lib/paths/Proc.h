#pragma once
// Running commands: `proc` is a command line; `call` runs it to completion and returns a
// CommandResult; `spawn` starts it and returns a live SubProcess. A child can be tied to the
// launcher's lifetime (destroy-on-exit): a shutdown hook destroys it and its descendants if the
// launcher exits first, and a monitor thread withdraws the hook as soon as the child has ended.
//
//   auto r = dupra::proc{"tput", "cols"}.call(std::nullopt, std::nullopt, dupra::Inherit,
//   dupra::Pipe,
//                                             dupra::Inherit, false, -1, false, true, 100, true);
//   r.exitCode; r.out.trim();
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/Exception.h"
#include "lib/paths/LineSplitter.h"
#include "lib/paths/Path.h"
#include "lib/paths/Process.h"
#include "lib/paths/Redirect.h"
#include "lib/paths/Thread.h"
#include "lib/paths/generators/ByteData.h"
#include "lib/paths/generators/Streams.h"

namespace dupra {

// A group of command words.
struct Shellable {
  std::vector<std::string> value;

  Shellable(std::string word) : value{std::move(word)} {}    // NOLINT(google-explicit-constructor)
  Shellable(const char* word) : value{std::string(word)} {}  // NOLINT
  Shellable(std::string_view word) : value{std::string(word)} {}  // NOLINT
  Shellable(const Path& p) : value{p.toString()} {}               // NOLINT
  // A collection of words: one word per item, in order, with no splitting or quoting.
  template <class R>
  requires requires(const R& r) {
    std::begin(r);
    std::end(r);
    requires std::is_convertible_v<decltype(*std::begin(r)), std::string>;
  } &&(!std::is_convertible_v<const R&, std::string_view>)Shellable(const R& items) {  // NOLINT
    for (const auto& i : items) value.emplace_back(i);
  }
  explicit Shellable(std::vector<std::string> words, int) : value(std::move(words)) {}

  // A collection of items, each converted to a group by `conversion`, the groups concatenated.
  template <class R, class F>
  static Shellable IterableShellable(const R& items, F conversion) {
    std::vector<std::string> words;
    for (const auto& i : items) {
      const Shellable s = conversion(i);
      words.insert(words.end(), s.value.begin(), s.value.end());
    }
    return Shellable(std::move(words), 0);
  }
  template <class R>
  static Shellable IterableShellable(const R& items) {
    return IterableShellable(items, [](const auto& i) { return Shellable(i); });
  }

  bool operator==(const Shellable&) const = default;
  std::string toString() const;
};

// The result of a command run to completion.
struct CommandResult {
  enum class ChunkKind { Out, Err };
  struct Chunk {
    ChunkKind kind;
    ostrel::Bytes bytes;
    bool isOut() const noexcept { return kind == ChunkKind::Out; }
    bool operator==(const Chunk&) const = default;
  };

  CommandResult(std::vector<std::string> command, int exitCode, std::vector<Chunk> chunks);

  std::vector<std::string> command;
  int exitCode;
  std::vector<Chunk> chunks;
  // The bytes of the output chunks and of the error chunks, each in arrival order.
  ostrel::Chunks out;
  ostrel::Chunks err;

  bool operator==(const CommandResult& o) const {
    return command == o.command && exitCode == o.exitCode && chunks == o.chunks;
  }
  // "Result of <first word>[…]: <exit code>\n" + every chunk decoded on its own.
  std::string toString() const;
};

// A non-zero exit code when the caller asked for the check; the message is the result's text.
class SubprocessException : public zarn::base::Exception {
 public:
  explicit SubprocessException(CommandResult result);
  const CommandResult& result() const noexcept { return result_; }
  bool operator==(const SubprocessException& o) const { return result_ == o.result_; }
  std::string_view typeName() const noexcept override { return "dupra.SubprocessException"; }

 private:
  CommandResult result_;
};

// Changes to a child's environment, in order: a name with a value is set, one without is removed.
class EnvChanges {
 public:
  using Entry = std::pair<std::string, std::optional<std::string>>;
  EnvChanges() = default;
  EnvChanges(std::initializer_list<Entry> entries) : entries_(entries) {}
  template <class M>
  requires requires(const M& m) {
    m.begin()->first;
    m.begin()->second;
  }
  EnvChanges(const M& m) {  // NOLINT(google-explicit-constructor)
    for (const auto& [k, v] : m) entries_.emplace_back(k, std::optional<std::string>(v));
  }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// A started child and what waits for it and ends it.
class ProcessLike {
 public:
  virtual ~ProcessLike() = default;
  virtual bool waitFor(std::int64_t timeout) const = 0;
  virtual void destroy(std::int64_t shutdownGracePeriod, bool async, bool recursive) const = 0;
  virtual void joinPumperThreadsHook() const = 0;
  virtual std::int64_t shutdownGracePeriod() const = 0;
  // Waits up to timeout ms (-1: without limit); a child still running then is destroyed with
  // its descendants and waited for. Returns whether it ended within the time.
  bool join(std::int64_t timeout, std::int64_t gracePeriod) const;
};

class SubProcess : public ProcessLike {
 public:
  // What the parent writes into the child's standard input.
  class InputStream : public ostrel::OutputStream {
   public:
    explicit InputStream(ostrel::OutputStream& wrapped) : wrapped_(wrapped) {}
    void write(const char* b, std::size_t n) override { wrapped_.write(b, n); }
    using ostrel::OutputStream::write;
    // Writes a text and a line feed.
    void writeLine(std::string_view line);
    void flush() override { wrapped_.flush(); }
    void close() override { wrapped_.close(); }

   private:
    ostrel::OutputStream& wrapped_;
  };

  // What the parent reads of the child's standard output or error.
  class OutputStream : public ostrel::InputStream {
   public:
    explicit OutputStream(ostrel::InputStream& wrapped) : wrapped_(wrapped) {}
    long read(char* b, std::size_t n) override;
    std::size_t available() override { return lines_.buffered() + wrapped_.available(); }
    // The next line without its end (LF, CR or CR LF); absent at the end of the stream.
    std::optional<std::string> readLine();
    void close() override { wrapped_.close(); }

   private:
    ostrel::InputStream& wrapped_;
    LineSplitter lines_;
  };

  SubProcess(std::shared_ptr<Process> wrapped, std::shared_ptr<Thread> inputPumperThread,
             std::shared_ptr<Thread> outputPumperThread, std::shared_ptr<Thread> errorPumperThread,
             std::int64_t shutdownGracePeriod, std::shared_ptr<Thread> shutdownHookMonitorThread);

  Process& wrapped() const noexcept { return *wrapped_; }
  const std::shared_ptr<Thread>& inputPumperThread() const noexcept { return inputPumper_; }
  const std::shared_ptr<Thread>& outputPumperThread() const noexcept { return outputPumper_; }
  const std::shared_ptr<Thread>& errorPumperThread() const noexcept { return errorPumper_; }
  const std::shared_ptr<Thread>& shutdownHookMonitorThread() const noexcept { return monitor_; }
  // The destroy-on-exit hook, present exactly when the monitor is.
  // (while it is registered or its monitor runs).
  std::shared_ptr<Thread> shutdownHookThread() const noexcept { return hook_.lock(); }

  InputStream& stdin() const noexcept { return *stdin_; }
  OutputStream& stdout() const noexcept { return *stdout_; }
  OutputStream& stderr() const noexcept { return *stderr_; }

  // With -1 waits until the child ended and returns true; otherwise waits at most timeout ms.
  bool waitFor(std::int64_t timeout) const override;
  // The gentle end request, then (unless async) waiting up to the grace period (-1: without
  // limit) and the forcible one. With recursive, every descendant is handled the same way, each
  // after its parent; the descendants are taken before anything is signalled, so none escapes
  // by being re-parented when its parent ends.
  void destroy(std::int64_t shutdownGracePeriod, bool async, bool recursive) const override;
  // Waits for the output and the error pumper (not the input one).
  void joinPumperThreadsHook() const override;
  std::int64_t shutdownGracePeriod() const override { return grace_; }

  // The per-thread environment that replaces the launcher's as the start of every child's.
  static std::optional<std::map<std::string, std::string>> env();
  static void setEnv(std::optional<std::map<std::string, std::string>> e);

 private:
  friend struct proc;
  std::shared_ptr<Process> wrapped_;
  std::shared_ptr<Thread> inputPumper_, outputPumper_, errorPumper_;
  std::int64_t grace_;
  std::shared_ptr<Thread> monitor_;
  std::weak_ptr<Thread> hook_;
  std::unique_ptr<InputStream> stdin_;
  std::unique_ptr<OutputStream> stdout_;
  std::unique_ptr<OutputStream> stderr_;
};

struct ProcessOps {
  using SpawnHook = std::function<void(const Path&)>;
  // The platform builder of a child, configured and not started.
  static ProcessBuilder buildProcess(const std::vector<std::string>& command,
                                     const std::optional<Path>& cwd,
                                     const std::optional<EnvChanges>& env,
                                     const ProcessInput& stdin, const ProcessOutput& stdout,
                                     const ProcessOutput& stderr, bool mergeErrIntoOut,
                                     bool propagateEnv);
  // Called with the working folder of every child while it is built. Per thread.
  static SpawnHook spawnHook();
  static void setSpawnHook(SpawnHook h);
};

// A command line.
struct proc {
  std::vector<Shellable> command;

  explicit proc(std::vector<Shellable> c) : command(std::move(c)) {}
  template <class... A>
  requires(sizeof...(A) > 0 &&
           (std::is_constructible_v<Shellable, A> && ...)) explicit proc(A&&... groups)
      : command{Shellable(std::forward<A>(groups))...} {}

  // The words of every group, flattened: the child's argument vector.
  std::vector<std::string> commandChunks() const;
  // The words joined by single blanks; names the child's threads.
  std::string commandStr() const;

  // Runs to completion. An output given as Pipe is captured into the result. A program that
  // cannot be started fails with an IoException ("Cannot run program ..."); with check a non-zero
  // exit code fails with SubprocessException. A child ended by the time-out is destroyed with
  // its descendants; its exit code is then 128 + the signal that ended it.
  CommandResult call(std::optional<Path> cwd = std::nullopt,
                     std::optional<EnvChanges> env = std::nullopt, ProcessInput stdin = Inherit,
                     ProcessOutput stdout = Pipe, ProcessOutput stderr = Inherit,
                     bool mergeErrIntoOut = false, std::int64_t timeout = -1, bool check = true,
                     bool propagateEnv = true, std::int64_t shutdownGracePeriod = 100,
                     bool destroyOnExit = true) const;

  // Starts the child; Pipe leaves the stream to the caller through the SubProcess wrappers.
  std::shared_ptr<SubProcess> spawn(std::optional<Path> cwd = std::nullopt,
                                    std::optional<EnvChanges> env = std::nullopt,
                                    ProcessInput stdin = Pipe, ProcessOutput stdout = Pipe,
                                    ProcessOutput stderr = Inherit, bool mergeErrIntoOut = false,
                                    bool propagateEnv = true,
                                    std::int64_t shutdownGracePeriod = 100,
                                    bool destroyOnExit = true) const;

  bool operator==(const proc&) const = default;
  std::string toString() const;
};

}  // namespace dupra
