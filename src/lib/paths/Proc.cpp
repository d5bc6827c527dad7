/*
 * Starts child processes, waits for them and ends them. The command's words, directory,
 * environment and redirects go into a ProcessBuilder; spawn starts it and ties pumper threads and
 * a shutdown hook to the child; call goes through spawn, waits with join and gathers piped output
 * into a CommandResult. The pumpers are made before the child value exists, so they reach it
 * through a shared locked cell that must be filled before they start. The environment override and
 * the spawn hook are per thread and affect only processes built on the thread that set them.
 */
#include "lib/paths/Proc.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "lib/base/TextForms.h"
#include "lib/paths/Errors.h"

namespace dupra {

// ---- words and results ----

std::string Shellable::toString() const {
  return "Shellable(" + zarn::base::showSeq("List", value) + ")";
}

CommandResult::CommandResult(std::vector<std::string> command_, int exitCode_,
                             std::vector<Chunk> chunks_)
    : command(std::move(command_)), exitCode(exitCode_), chunks(std::move(chunks_)) {
  // The chunks stay as one list in arrival order, while out and err each get their own stream's
  // bytes. Reads the member, since the parameter chunks_ has already been moved from.
  std::vector<ostrel::Bytes> o, e;
  for (const auto& c : chunks) (c.kind == ChunkKind::Out ? o : e).push_back(c.bytes);
  out = ostrel::Chunks(std::move(o));
  err = ostrel::Chunks(std::move(e));
}

std::string CommandResult::toString() const {
  std::string s = "Result of ";
  // A result read from elsewhere may have no words at all; it shows none.
  if (!command.empty()) s += command.front();
  // The ellipsis stands for further words: {"ls"} with exit code 0 gives "Result of ls: 0",
  // {"git", "status"} with 1 gives "Result of git…: 1". An empty command shows the ellipsis alone.
  if (command.size() != 1) s += "\u2026";
  s += ": ";
  s += std::to_string(exitCode);
  s += '\n';
  for (const auto& c : chunks) s += ostrel::decodeUtf8Lenient(c.bytes.array());
  return s;
}

// The base is initialised before result_, so the message is built from result before it is moved
// away.
SubprocessException::SubprocessException(CommandResult result)
    : Exception(result.toString()), result_(std::move(result)) {}

// ---- started children ----

bool ProcessLike::join(std::int64_t timeout, std::int64_t gracePeriod) const {
  const bool ended = waitFor(timeout);
  if (!ended) {
    // SubProcess::waitFor always returns true for -1, so this catches only another implementation
    // that breaks that rule.
    if (timeout == -1) {
      throw AssertionError(
          "assumption failed: if the waitFor does not complete cleanly, this implies there is a "
          "timeout imposed, "
          "so the grace period is applicable");
    }
    // A gracePeriod of -1 means the child's own grace period is used.
    if (gracePeriod == -1) {
      destroy(shutdownGracePeriod(), false, true);
    } else if (gracePeriod == 0) {
      destroy(0, false, true);
    } else {
      // This call already waits the child's own grace for each process before forcing it. Only if
      // the child is still not reported as ended within gracePeriod does a second round with zero
      // grace follow.
      destroy(shutdownGracePeriod(), false, true);
      if (!waitFor(gracePeriod)) destroy(0, false, true);
    }
    // Waits without limit, so that the child has an exit value once join returns. The result stays
    // false, telling the caller that the timeout ran out.
    waitFor(-1);
  }
  joinPumperThreadsHook();
  return ended;
}

// The three streams are built from the member wrapped_, as the parameter has been moved from;
// wrapped_ must therefore stay declared before them. The directions swap: what the caller writes
// to stdin_ goes to the process's output stream, and stdout_ and stderr_ read its input and error
// streams.
SubProcess::SubProcess(std::shared_ptr<Process> wrapped, std::shared_ptr<Thread> inputPumperThread,
                       std::shared_ptr<Thread> outputPumperThread,
                       std::shared_ptr<Thread> errorPumperThread, std::int64_t shutdownGracePeriod,
                       std::shared_ptr<Thread> shutdownHookMonitorThread)
    : wrapped_(std::move(wrapped)),
      inputPumper_(std::move(inputPumperThread)),
      outputPumper_(std::move(outputPumperThread)),
      errorPumper_(std::move(errorPumperThread)),
      grace_(shutdownGracePeriod),
      monitor_(std::move(shutdownHookMonitorThread)),
      stdin_(std::make_unique<InputStream>(wrapped_->getOutputStream())),
      stdout_(std::make_unique<OutputStream>(wrapped_->getInputStream())),
      stderr_(std::make_unique<OutputStream>(wrapped_->getErrorStream())) {}

void SubProcess::InputStream::writeLine(std::string_view line) {
  std::string s(line);
  s += '\n';
  write(s);
}

long SubProcess::OutputStream::read(char* b, std::size_t n) {
  if (n == 0) return 0;
  // Bytes held back in lines_ by readLine go out first, otherwise mixing readLine and read would
  // lose or reorder data. The count may be smaller than n even when more could be read.
  if (const std::size_t k = lines_.take(b, n); k > 0) return static_cast<long>(k);
  return wrapped_.read(b, n);
}

std::optional<std::string> SubProcess::OutputStream::readLine() {
  std::string line;
  if (!lines_.next(wrapped_, line)) return std::nullopt;
  return line;
}

bool SubProcess::waitFor(std::int64_t timeout) const {
  if (timeout == -1) {
    wrapped_->waitFor(-1);
    return true;
  }
  // Negative values other than -1 count as no waiting: -5 becomes 0.
  return wrapped_->waitFor(timeout < 0 ? 0 : timeout);
}

namespace {

// The unit step: the gentle request, then (unless async) up to the grace period of waiting and
// the forcible request for what still runs.
void destroyOne(const ProcessHandle& h, std::int64_t grace, bool async) {
  // The gentle request goes out even with a grace of 0; the forcible one then follows unless the
  // process has already ended.
  h.destroy();
  if (async) return;
  if (!h.waitExit(grace < 0 ? -1 : grace)) h.destroyForcibly();
}

}  // namespace

void SubProcess::destroy(std::int64_t shutdownGracePeriod, bool async, bool recursive) const {
  const ProcessHandle root = wrapped_->toHandle();
  if (!recursive) {
    destroyOne(root, shutdownGracePeriod, async);
    return;
  }
  // Every descendant is taken now, before anything is signalled: once a parent has ended its
  // children belong to another process and could no longer be found through it.
  const std::vector<ProcessHandle> snapshot = root.descendants();
  std::set<pid_t> seen{root.pid()};
  // Depth first, each process before its children: the snapshot order, with any child that a
  // process started after the snapshot handled right after that process.
  std::vector<ProcessHandle> work(snapshot.rbegin(), snapshot.rend());
  destroyOne(root, shutdownGracePeriod, async);
  auto late = [&](const ProcessHandle& h) {
    const auto kids = h.children();
    // Pushed in reverse so the first child is on top. Children from the snapshot that are still
    // waiting get pushed a second time here; the check on seen in the loop drops the later copy.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (seen.count(it->pid()) == 0) work.push_back(*it);
    }
  };
  late(root);
  while (!work.empty()) {
    ProcessHandle h = work.back();
    work.pop_back();
    if (!seen.insert(h.pid()).second) continue;
    // A process that has already ended is not signalled, but its children are still looked up.
    if (h.isAlive()) destroyOne(h, shutdownGracePeriod, async);
    late(h);
  }
}

void SubProcess::joinPumperThreadsHook() const {
  // Joining these makes sure the output has been handed over before join returns, which call
  // relies on. The input pumper is not joined and may still be running.
  if (outputPumper_) outputPumper_->join();
  if (errorPumper_) errorPumper_->join();
}

namespace {
thread_local std::optional<std::map<std::string, std::string>> tlEnv;
thread_local ProcessOps::SpawnHook tlSpawnHook = [](const Path&) {};
}  // namespace

std::optional<std::map<std::string, std::string>> SubProcess::env() { return tlEnv; }
void SubProcess::setEnv(std::optional<std::map<std::string, std::string>> e) {
  tlEnv = std::move(e);
}
ProcessOps::SpawnHook ProcessOps::spawnHook() { return tlSpawnHook; }
void ProcessOps::setSpawnHook(SpawnHook h) {
  // An empty hook is replaced by one that does nothing, so buildProcess can call it without a
  // check.
  tlSpawnHook = h ? std::move(h) : SpawnHook([](const Path&) {});
}

// ---- building and starting ----

namespace {

// The name ends at the first "=" in an environment entry and the entry at the first NUL, so
// neither may occur in a name. Values may contain "=".
void validateName(const std::string& name) {
  if (name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
    throw zarn::base::IllegalArgument("Invalid environment variable name: \"" + name + "\"");
  }
}
void validateValue(const std::string& value) {
  if (value.find('\0') != std::string::npos) {
    throw zarn::base::IllegalArgument("Invalid environment variable value: \"" + value + "\"");
  }
}

void applyChanges(std::map<std::string, std::string>& env, const EnvChanges& changes) {
  for (const auto& [k, v] : changes.entries()) {
    validateName(k);
    if (v) {
      validateValue(*v);
      env[k] = *v;
    } else {
      // An entry without a value removes the variable; its name is checked all the same.
      env.erase(k);
    }
  }
}

}  // namespace

ProcessBuilder ProcessOps::buildProcess(const std::vector<std::string>& command,
                                        const std::optional<Path>& cwd,
                                        const std::optional<EnvChanges>& env,
                                        const ProcessInput& stdin, const ProcessOutput& stdout,
                                        const ProcessOutput& stderr, bool mergeErrIntoOut,
                                        bool propagateEnv) {
  ProcessBuilder b;
  // An override replaces the builder's starting environment, and env is applied on top. With
  // override A=1 and env removing A and setting B=2, the child gets only B=2; with propagateEnv
  // false the override is ignored and just env counts.
  if (const auto override = SubProcess::env()) {
    b.environment.clear();
    if (propagateEnv) applyChanges(b.environment, EnvChanges(*override));
  } else if (!propagateEnv) {
    b.environment.clear();
  }
  if (env) applyChanges(b.environment, *env);
  const Path dir = cwd ? *cwd : pwd();
  b.directory = dir.toIO().native();
  // Runs before the start and before spawn registers its shutdown hook, so a hook that throws
  // stops the launch with nothing to undo.
  spawnHook()(dir);
  b.command = command;
  b.stdinRedirect = stdin.redirectFrom();
  b.stdoutRedirect = stdout.redirectTo();
  b.stderrRedirect = stderr.redirectTo();
  b.redirectErrorStream = mergeErrIntoOut;
  return b;
}

std::vector<std::string> proc::commandChunks() const {
  std::vector<std::string> out;
  // One Shellable may yield several words or none: "ls" followed by {"-l", "-a"} becomes three
  // words.
  for (const auto& s : command) out.insert(out.end(), s.value.begin(), s.value.end());
  return out;
}

// Words are joined without quoting, so {"a b", "c"} and {"a", "b", "c"} look the same. Use it for
// display, as spawn does for thread names, and not to rebuild the command.
std::string proc::commandStr() const {
  std::string s;
  bool first = true;
  for (const auto& w : commandChunks()) {
    if (!first) s += ' ';
    s += w;
    first = false;
  }
  return s;
}

std::string proc::toString() const { return "proc(" + zarn::base::showSeq("List", command) + ")"; }

namespace {

// The child value, shared with the threads that need it before spawn returns it.
struct ChildCell {
  std::mutex m;
  std::shared_ptr<SubProcess> child;
  std::shared_ptr<SubProcess> get() {
    std::lock_guard<std::mutex> lock(m);
    return child;
  }
};

}  // namespace

std::shared_ptr<SubProcess> proc::spawn(std::optional<Path> cwd, std::optional<EnvChanges> env,
                                        ProcessInput stdin, ProcessOutput stdout,
                                        ProcessOutput stderr, bool mergeErrIntoOut,
                                        bool propagateEnv, std::int64_t shutdownGracePeriod,
                                        bool destroyOnExit) const {
  const std::string cmdStr = commandStr();
  const ProcessInput in = stdin.isInherit() ? InheritRedirect::in() : stdin;
  const ProcessOutput out = stdout.isInherit() ? InheritRedirect::out() : stdout;
  const ProcessOutput errR = stderr.isInherit() ? InheritRedirect::err() : stderr;
  const ProcessBuilder builder = ProcessOps::buildProcess(commandChunks(), cwd, env, in, out, errR,
                                                          mergeErrIntoOut, propagateEnv);

  auto cell = std::make_shared<ChildCell>();
  std::shared_ptr<Thread> hook;
  if (destroyOnExit) {
    hook = std::make_shared<Thread>("subprocess-shutdown-hook", [cell, shutdownGracePeriod] {
      if (auto c = cell->get()) c->destroy(shutdownGracePeriod, false, true);
    });
    // Registered before the start, so no moment exists in which the child runs untied.
    ShutdownHooks::add(hook);
  }
  std::shared_ptr<Process> started;
  try {
    started = builder.start();
  } catch (...) {
    // A child that never started leaves no hook behind (it would try to start it at exit).
    if (hook) {
      // A failure to remove the hook is swallowed, so that the throw below passes on the original
      // start error.
      try {
        ShutdownHooks::remove(hook);
      } catch (...) {
      }
    }
    throw;
  }

  auto makePumper = [&](const std::optional<PumperTask>& task,
                        const char* suffix) -> std::shared_ptr<Thread> {
    if (!task) return nullptr;
    return std::make_shared<Thread>(cmdStr + suffix, *task);
  };
  // The getter looks up the child only when the pumper asks for its stream, as no child exists
  // yet. The returned reference stays valid because the cell keeps owning the child.
  auto inTask = in.processInput([cell]() -> ostrel::OutputStream& { return cell->get()->stdin(); });
  auto outTask =
      out.processOutput([cell]() -> ostrel::InputStream& { return cell->get()->stdout(); });
  auto errTask =
      errR.processOutput([cell]() -> ostrel::InputStream& { return cell->get()->stderr(); });
  std::shared_ptr<Thread> inPumper = makePumper(inTask, " stdin thread");
  std::shared_ptr<Thread> outPumper = makePumper(outTask, " stdout thread");
  std::shared_ptr<Thread> errPumper = makePumper(errTask, " stderr thread");
  std::shared_ptr<Thread> monitor;
  if (hook) {
    // Takes the hook out of the registry once the child has ended, so hooks of finished children
    // do not pile up.
    monitor = std::make_shared<Thread>("subprocess-shutdown-hook-monitor", [hook, started] {
      // Blocks on the child's descriptor until it ends; no polling.
      started->waitFor(-1);
      try {
        ShutdownHooks::remove(hook);
      } catch (...) {
      }
    });
  }
  auto child = std::make_shared<SubProcess>(started, inPumper, outPumper, errPumper,
                                            shutdownGracePeriod, monitor);
  child->hook_ = hook;  // held weakly: the registry and the monitor own it
  {
    std::lock_guard<std::mutex> lock(cell->m);
    cell->child = child;
  }
  if (monitor) monitor->start();
  // The pumper getters use the cell's child without a null check, so the starts must stay below
  // the block that fills the cell.
  if (inPumper) inPumper->start();
  if (outPumper) outPumper->start();
  if (errPumper) errPumper->start();
  return child;
}

CommandResult proc::call(std::optional<Path> cwd, std::optional<EnvChanges> env, ProcessInput stdin,
                         ProcessOutput stdout, ProcessOutput stderr, bool mergeErrIntoOut,
                         std::int64_t timeout, bool check, bool propagateEnv,
                         std::int64_t shutdownGracePeriod, bool destroyOnExit) const {
  struct Queue {
    std::mutex m;
    std::vector<CommandResult::Chunk> chunks;
    void add(CommandResult::ChunkKind k, const char* b, std::size_t n) {
      // The bytes are copied before locking, which keeps the lock short; the caller's buffer need
      // not outlive the call. Both pumpers append here, so the order is that of arrival across the
      // two streams.
      ostrel::Bytes bytes(b, n);
      std::lock_guard<std::mutex> lock(m);
      chunks.push_back({k, std::move(bytes)});
    }
  };
  auto queue = std::make_shared<Queue>();
  ProcessOutput out = stdout;
  ProcessOutput errR = stderr;
  // Only piped streams are collected. Any other target is passed on as given and adds no chunks to
  // the result.
  if (stdout.isPipe()) {
    out = ProcessOutput::ReadBytes(
        [queue](const char* b, std::size_t n) { queue->add(CommandResult::ChunkKind::Out, b, n); });
  }
  if (stderr.isPipe()) {
    errR = ProcessOutput::ReadBytes(
        [queue](const char* b, std::size_t n) { queue->add(CommandResult::ChunkKind::Err, b, n); });
  }
  auto child = spawn(std::move(cwd), std::move(env), std::move(stdin), out, errR, mergeErrIntoOut,
                     propagateEnv, shutdownGracePeriod, destroyOnExit);
  // The return value is dropped, so a run cut off by the timeout shows only through its exit code
  // and goes through the same check below.
  child->join(timeout, shutdownGracePeriod);
  std::vector<CommandResult::Chunk> snapshot;
  {
    std::lock_guard<std::mutex> lock(queue->m);
    snapshot = queue->chunks;
  }
  CommandResult result(commandChunks(), child->wrapped().exitValue(), std::move(snapshot));
  if (result.exitCode != 0 && check) throw SubprocessException(std::move(result));
  return result;
}

}  // namespace dupra
