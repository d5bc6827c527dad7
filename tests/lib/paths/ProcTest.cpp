/*
 * Runs real child processes, mostly small shell scripts, to check how they are started, fed, read,
 * timed out and destroyed. One group of tests uses call, which waits and gathers output into a
 * result; the other uses spawn, which hands back a live child that the test must read, wait for or
 * destroy itself. Signal deaths are recognised by an exit code of 128 plus the signal number,
 * which shows whether the gentle or the forcible request ended the child. Exit hooks and the
 * environment override outlive a single call, so tests that touch them wait for or reset that
 * state. Several checks read `/proc` and so need Linux.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/paths/Files.h"
#include "lib/paths/Proc.h"
#include "support/TempDir.h"

namespace {

using dupra::CommandResult;
using dupra::Inherit;
using dupra::Path;
using dupra::Pipe;
using dupra::proc;
using zarn::testing::TempDir;

// call with every value given, as the launcher does.
CommandResult run(const proc& p, dupra::ProcessOutput out = Pipe, dupra::ProcessOutput err = Pipe,
                  std::int64_t timeout = -1, bool check = false, bool merge = false,
                  std::optional<dupra::EnvChanges> env = std::nullopt, bool propagateEnv = true,
                  std::optional<Path> cwd = std::nullopt) {
  // The child shares the launcher's standard input, gets 100 ms between the gentle and the
  // forcible request, and is destroyed if the launcher exits. Tests that need another input, grace
  // period or exit behaviour call the library directly.
  return p.call(cwd, env, Inherit, out, err, merge, timeout, check, propagateEnv, 100, true);
}

// Tells whether a process still runs from its `/proc` stat entry. A missing entry means that it
// has ended and been reaped.
bool alive(pid_t pid) {
  // A zombie has ended too.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char buf[512] = {0};
  // One byte less than the zeroed buffer is read, so the text stays terminated for strrchr.
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  // The program name stands in parentheses and may hold blanks or a `)` itself, so the last `)` is
  // the one that ends it. The state letter comes two characters later: in `42 (sleep) Z 1` it is
  // `Z`.
  const char* close = std::strrchr(buf, ')');
  return n > 0 && close && close[2] != 'Z';
}

// The child's descendants, polled for up to five seconds until there are at least `count`.
std::vector<dupra::ProcessHandle> descendantsOnceThereAre(const dupra::SubProcess& p,
                                                          std::size_t count) {
  std::vector<dupra::ProcessHandle> kids;
  for (int i = 0; i < 500 && kids.size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kids = p.wrapped().toHandle().descendants();
  }
  // After a time-out the list may be shorter than asked for, so callers check its size.
  return kids;
}

TEST(Results, TextForms) {
  EXPECT_EQ(CommandResult({"tput"}, 1, {}).toString(), "Result of tput: 1\n");
  using K = CommandResult::ChunkKind;
  // The three bytes of one UTF-8 character are spread over an error chunk and an output chunk. The
  // text form decodes each chunk by itself, so it shows two replacement characters instead of the
  // joined character. The byte views keep the raw bytes and join chunks of one kind across those
  // of the other.
  const CommandResult r({"sh", "-c", "x"}, -3,
                        {{K::Out, ostrel::Bytes("a")},
                         {K::Err, ostrel::Bytes("b\xE2\x82")},
                         {K::Out, ostrel::Bytes("\xAC c")}});
  EXPECT_EQ(r.toString(), "Result of sh\u2026: -3\nab\xEF\xBF\xBD\xEF\xBF\xBD c");
  EXPECT_EQ(r.out.bytes(), "a\xAC c");
  EXPECT_EQ(r.err.bytes(), "b\xE2\x82");
  // A result read from elsewhere may hold no words at all.
  EXPECT_EQ(CommandResult({}, 0, {}).toString(), "Result of \u2026: 0\n");
  EXPECT_EQ(CommandResult({}, 0, {}).out.bytes(), "");
  const dupra::SubprocessException e(r);
  EXPECT_EQ(std::string(e.what()), r.toString());
  EXPECT_EQ(e.result(), r);
  EXPECT_EQ(ostrel::Chunks({ostrel::Bytes("80\n")}).trim(), "80");
  EXPECT_EQ(dupra::Shellable::IterableShellable(std::vector<std::string>{"a b", "c"}).value,
            (std::vector<std::string>{"a b", "c"}));
  // A list argument is flattened into separate words, while the text form checked below keeps the
  // grouping by argument.
  EXPECT_EQ(proc("a", std::vector<std::string>{"b", "c"}).commandChunks(),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(proc("tput", "cols").commandStr(), "tput cols");
  EXPECT_EQ(proc("a", "b").toString(), "proc(List(Shellable(List(a)), Shellable(List(b))))");
}

TEST(Call, CapturesOutputAndErrorSeparately) {
  // The two output pieces are joined although error output came between them.
  auto r = run(proc("sh", "-c", "printf out1; printf err1 >&2; printf out2"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.text(), "out1out2");
  EXPECT_EQ(r.err.text(), "err1");
  EXPECT_EQ(r.command,
            (std::vector<std::string>{"sh", "-c", "printf out1; printf err1 >&2; printf out2"}));

  // With merging on, error output goes into the output stream: its chunks count as output, the
  // error side stays empty and the order of writing is kept.
  auto merged = run(proc("sh", "-c", "printf a; printf b >&2"), Pipe, Pipe, -1, false, true);
  EXPECT_EQ(merged.out.text(), "ab");
  EXPECT_EQ(merged.err.text(), "");
  for (const auto& c : merged.chunks) EXPECT_TRUE(c.isOut());

  // Inherited streams go straight to the launcher's own, so there is nothing to capture.
  auto inherited = run(proc("true"), Inherit, Inherit);
  EXPECT_TRUE(inherited.chunks.empty());
}

TEST(Call, LargeOutputArrivesInPiecesOfAtMost8192Bytes) {
  // At no more than 8192 bytes a piece, 100000 bytes take at least 13 chunks. The NUL bytes are
  // turned into `x` so that the content can be compared easily.
  auto r = run(proc("sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x"));
  EXPECT_EQ(r.out.bytes(), std::string(100000, 'x'));
  EXPECT_GT(r.chunks.size(), 1u);
  for (const auto& c : r.chunks) EXPECT_LE(c.bytes.size(), 8192u);
}

TEST(Call, ExitCodesChecksAndStartFailures) {
  EXPECT_EQ(run(proc("sh", "-c", "exit 3")).exitCode, 3);
  try {
    // With check on, a non-zero exit raises an exception that still carries the exit code and the
    // captured output.
    run(proc("sh", "-c", "echo nope; exit 4"), Pipe, Pipe, -1, true);
    ADD_FAILURE();
  } catch (const dupra::SubprocessException& e) {
    EXPECT_EQ(e.result().exitCode, 4);
    EXPECT_EQ(std::string(e.what()), "Result of sh\u2026: 4\nnope\n");
  }
  // A child ended by a signal reports 128 + the signal, never 0.
  EXPECT_EQ(run(proc("sh", "-c", "kill -9 $$")).exitCode, 128 + SIGKILL);
  EXPECT_EQ(run(proc("sh", "-c", "kill -TERM $$")).exitCode, 128 + SIGTERM);

  // Earlier children's monitors withdraw their hooks moments after those children ended.
  for (int i = 0; i < 500 && dupra::ShutdownHooks::count() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The closing check on the hook count means something only if it starts from zero.
  ASSERT_EQ(dupra::ShutdownHooks::count(), 0u);
  try {
    run(proc("/nonexistent/program", "x"));
    ADD_FAILURE();
  } catch (const zarn::base::IoException& e) {
    // rfind with position 0 asks whether the text starts with this prefix. The folder named after
    // it depends on where the test runs, so it is not compared.
    EXPECT_EQ(std::string(e.what()).rfind(
                  "Cannot run program \"/nonexistent/program\" (in directory \"", 0),
              0u)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("error=2, No such file or directory"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(run(proc("no-such-program-zarn")), zarn::base::IoException);
  // A missing working folder is a failure to start, as is a command with no words at all.
  EXPECT_THROW(
      run(proc("true"), Pipe, Pipe, -1, false, false, std::nullopt, true, Path("/nonexistent/dir")),
      zarn::base::IoException);
  EXPECT_THROW(run(proc(std::vector<std::string>{})), zarn::base::IoException);
  // A start that failed leaves no exit hook behind.
  EXPECT_EQ(dupra::ShutdownHooks::count(), 0u);
}

TEST(Call, EnvironmentAndWorkingFolder) {
  TempDir tmp;
  const Path t(tmp.path());
  ::setenv("ZARN_PATHS_TEST_VAR", "parent", 1);
  // The shell's `${NAME-unset}` form prints `unset` only when the variable is absent, so a removed
  // variable can't be mistaken for an empty one.
  auto printVar =
      proc("sh", "-c", "printf '%s|%s' \"${ZARN_PATHS_TEST_VAR-unset}\" \"${EXTRA-unset}\"");
  EXPECT_EQ(run(printVar).out.text(), "parent|unset");
  // Given entries are added to the parent's environment; they do not replace it.
  EXPECT_EQ(run(printVar, Pipe, Pipe, -1, false, false,
                std::map<std::string, std::string>{{"EXTRA", "x"}})
                .out.text(),
            "parent|x");
  // An entry without a value removes the variable from the child's environment.
  EXPECT_EQ(run(printVar, Pipe, Pipe, -1, false, false,
                dupra::EnvChanges{{"ZARN_PATHS_TEST_VAR", std::nullopt}, {"EXTRA", "y"}})
                .out.text(),
            "unset|y");
  // Without propagation the child has only the given entries.
  auto env = run(proc("/usr/bin/env"), Pipe, Pipe, -1, false, false,
                 std::map<std::string, std::string>{{"ONLY", "1"}}, false);
  // The match is exact, so not even a PATH may slip in. The program is named by its full path and
  // needs no search.
  EXPECT_EQ(env.out.text(), "ONLY=1\n");
  // The child gets its environment as `NAME=value` C strings, so a name with `=` and a value with
  // a NUL can't be passed on faithfully and are refused.
  EXPECT_THROW(
      run(printVar, Pipe, Pipe, -1, false, false, std::map<std::string, std::string>{{"A=B", "x"}}),
      zarn::base::IllegalArgument);
  EXPECT_THROW(run(printVar, Pipe, Pipe, -1, false, false,
                   std::map<std::string, std::string>{{"A", std::string("x\0y", 3)}}),
               zarn::base::IllegalArgument);

  // A per-thread override replaces the launcher's environment.
  dupra::SubProcess::setEnv(std::map<std::string, std::string>{{"EXTRA", "override"}});
  EXPECT_EQ(run(printVar).out.text(), "unset|override");
  // The override lasts until it is cleared, and would otherwise leak into later calls on this
  // thread.
  dupra::SubProcess::setEnv(std::nullopt);
  ::unsetenv("ZARN_PATHS_TEST_VAR");

  EXPECT_EQ(run(proc("pwd"), Pipe, Pipe, -1, false, false, std::nullopt, true, t).out.trim(),
            t.toString());
  EXPECT_EQ(run(proc("pwd")).out.trim(), dupra::pwd().toString());
  std::optional<Path> hooked;
  dupra::ProcessOps::setSpawnHook([&](const Path& p) { hooked = p; });
  run(proc("true"), Pipe, Pipe, -1, false, false, std::nullopt, true, t);
  // The hook writes to a local variable through a reference, so it must be removed before this
  // test returns.
  dupra::ProcessOps::setSpawnHook(nullptr);
  EXPECT_EQ(hooked, t);
}

TEST(Call, FileRedirects) {
  TempDir tmp;
  const Path t(tmp.path());
  const Path out = t / "out";
  dupra::write(out, "old content that is longer");
  // The old content is longer than the new, so a file that was not truncated would show a leftover
  // tail.
  run(proc("sh", "-c", "printf new"), dupra::PathRedirect{out}, Pipe);
  EXPECT_EQ(dupra::read(out), "new");
  dupra::write(t / "in", "from file\n");
  auto r = proc("cat").call(std::nullopt, std::nullopt, dupra::PathRedirect{t / "in"}, Pipe, Pipe,
                            false, -1, false, true, 100, false);
  EXPECT_EQ(r.out.text(), "from file\n");
  // A missing input file is an error; it is not created.
  EXPECT_THROW(proc("cat").call(std::nullopt, std::nullopt, dupra::PathRedirect{t / "missing"},
                                Pipe, Pipe, false, -1, false, true, 100, false),
               dupra::FileNotFoundException);
}

TEST(Call, PipedInputIsNeverClosedSoAReaderWaitsForTheTimeOut) {
  // cat ends only at end of input, which never comes because nobody closes the pipe. The 200 ms
  // limit therefore ends it with SIGTERM.
  auto r = proc("cat").call(std::nullopt, std::nullopt, Pipe, Pipe, Pipe, false, 200, false, true,
                            100, false);
  EXPECT_EQ(r.exitCode, 128 + SIGTERM);
  EXPECT_TRUE(r.chunks.empty());
}

TEST(Call, NegativeTimeOutsOtherThanMinusOneMeanNoWaitAtAll) {
  // -1 waits as long as it takes; -5, like 0, does not wait before destroying.
  EXPECT_EQ(run(proc("sleep", "0.3"), Pipe, Pipe, -1).exitCode, 0);
  auto s = proc("sleep", "30")
               .spawn(std::nullopt, std::nullopt, Pipe, Pipe, Pipe, false, true, 100, false);
  // join returns false when the time ran out and it had to destroy the child. The second argument
  // is the grace period: with -1 here, the child must be seen to end by the gentle request, not
  // the forcible one.
  EXPECT_FALSE(s->join(-5, -1));
  EXPECT_EQ(s->wrapped().exitValue(), 128 + SIGTERM);
}

TEST(Call, TimeOutDestroysTheChild) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run(proc("sleep", "30"), Pipe, Pipe, 100);
  EXPECT_EQ(r.exitCode, 128 + SIGTERM);
  // The bound lies far below the 30 seconds of the sleep, so it holds only if the child was really
  // cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A child that ignores the gentle request is killed after the grace period.
  auto stubborn = proc("sh", "-c", "trap '' TERM; sleep 30 & wait; sleep 30")
                      .call(std::nullopt, std::nullopt, Inherit, Inherit, Inherit, false, 100,
                            false, true, 50, true);
  // A signal ignored by the shell stays ignored in the programs it starts, so the sleeps outlast
  // SIGTERM as well. Only SIGKILL ends the shell: 128 + 9 = 137.
  EXPECT_EQ(stubborn.exitCode, 128 + SIGKILL);
  // A child destroyed at the time limit has a non-zero exit code, so with check on the time-out
  // surfaces as an exception.
  EXPECT_THROW(run(proc("sleep", "30"), Pipe, Pipe, 0, true), dupra::SubprocessException);
}

TEST(Spawn, PipesAndWaiting) {
  // Plain pipes without destruction on exit need no helper threads; the caller does the reading
  // and writing.
  auto p = proc("cat").spawn(std::nullopt, std::nullopt, Pipe, Pipe, Pipe, false, true, 100, false);
  EXPECT_FALSE(p->shutdownHookMonitorThread());
  EXPECT_FALSE(p->outputPumperThread());
  p->stdin().writeLine("one");
  p->stdin().write("two\r\nthree");
  // Closing gives cat its end of input. Without it cat would keep running, and the last two reads
  // and the wait would hang.
  p->stdin().close();
  EXPECT_EQ(p->stdout().readLine(), "one");
  EXPECT_EQ(p->stdout().readLine(), "two");
  // The last line has no line end and is still returned; only the next read reports the end.
  EXPECT_EQ(p->stdout().readLine(), "three");
  EXPECT_EQ(p->stdout().readLine(), std::nullopt);
  EXPECT_TRUE(p->waitFor(-1));
  EXPECT_EQ(p->wrapped().exitValue(), 0);
  EXPECT_FALSE(p->wrapped().isAlive());

  auto s = proc("sleep", "30")
               .spawn(std::nullopt, std::nullopt, Pipe, Pipe, Pipe, false, true, 100, false);
  // Asking for the exit code of a running child is an error, so callers wait first.
  EXPECT_THROW(s->wrapped().exitValue(), zarn::base::IllegalState);
  // waitFor only waits: when its time runs out it returns false and leaves the child running,
  // unlike join below.
  EXPECT_FALSE(s->waitFor(50));
  EXPECT_FALSE(s->join(0, 0));
  // The forcible request follows the gentle one at once; either may be what ended it.
  EXPECT_TRUE(s->wrapped().exitValue() == 128 + SIGKILL ||
              s->wrapped().exitValue() == 128 + SIGTERM);
  // Writing to a child that is gone fails, it does not end the launcher.
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) s->stdin().write(std::string(65536, 'x'));
      },
      zarn::base::IoException);
}

TEST(Spawn, DestroyOnExitThreadsAndHookWithdrawal) {
  auto p = proc("sleep", "0.2")
               .spawn(std::nullopt, std::nullopt, Pipe, Pipe, Pipe, false, true, 100, true);
  // Destruction on exit registers a hook, and a monitor thread withdraws it once the child has
  // ended. The sleep of 0.2 seconds keeps the child alive long enough to see the hook registered.
  ASSERT_TRUE(p->shutdownHookMonitorThread());
  EXPECT_EQ(p->shutdownHookMonitorThread()->name(), "subprocess-shutdown-hook-monitor");
  auto hook = p->shutdownHookThread();
  ASSERT_TRUE(hook);
  EXPECT_EQ(hook->name(), "subprocess-shutdown-hook");
  EXPECT_TRUE(dupra::ShutdownHooks::isRegistered(hook));
  p->waitFor(-1);
  // The withdrawal happens on the monitor thread some time after the child ends, so that thread
  // must finish before the hook is looked up.
  EXPECT_TRUE(p->shutdownHookMonitorThread()->join(5000));
  EXPECT_FALSE(dupra::ShutdownHooks::isRegistered(hook));
}

TEST(Spawn, PumperThreadNames) {
  auto p = proc("true", "cols")
               .spawn(std::nullopt, std::nullopt, Pipe,
                      dupra::ProcessOutput::ReadBytes([](const char*, std::size_t) {}), Inherit,
                      false, true, 100, false);
  // Only a stream handed to a callback needs a thread to pump it; the piped input and the
  // inherited error stream have none. The thread is named after the whole command line.
  ASSERT_TRUE(p->outputPumperThread());
  EXPECT_EQ(p->outputPumperThread()->name(), "true cols stdout thread");
  EXPECT_FALSE(p->errorPumperThread());
  EXPECT_FALSE(p->inputPumperThread());
  p->join(-1, -1);
}

TEST(Destroy, ReachesEveryProcessOfAPipeline) {
  TempDir tmp;
  const Path t(tmp.path());
  auto p = proc("sh", "-c", "sleep 300 | sleep 300")
               .spawn(std::nullopt, std::nullopt, Pipe, Inherit, Inherit, false, true, 100, false);
  // Wait until both sleeps run under the shell.
  const std::vector<dupra::ProcessHandle> kids = descendantsOnceThereAre(*p, 2);
  ASSERT_EQ(kids.size(), 2u);
  // The process ids are noted before the destruction, because the tree can't be listed any more
  // once the shell is gone.
  std::vector<pid_t> pids;
  for (const auto& k : kids) pids.push_back(k.pid());
  // The last argument extends the request to the descendants. Ending the shell alone would leave
  // both sleeps running for five minutes.
  p->destroy(100, false, true);
  EXPECT_TRUE(p->waitFor(5000));
  for (pid_t pid : pids) {
    for (int i = 0; i < 200 && alive(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive(pid)) << pid;
  }
}

TEST(Destroy, AsyncOnlyAsksGently) {
  // The shell runs a trap only after the current command has finished, so the sleeps in the loop
  // are kept short.
  auto p = proc("sh", "-c", "trap 'exit 7' TERM; while :; do sleep 0.05; done")
               .spawn(std::nullopt, std::nullopt, Pipe, Inherit, Inherit, false, true, 100, false);
  // Gives the shell time to set its trap; a SIGTERM that came earlier would end it with 143
  // instead of 7.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  p->destroy(100, true, false);
  EXPECT_TRUE(p->waitFor(5000));
  // Exit code 7 shows that the trap ran to its end; a forcible kill would have given 137.
  EXPECT_EQ(p->wrapped().exitValue(), 7);
}

// A helper program plays the launcher: it starts the tree, notes the process ids in a file and
// exits, and this test then looks at what is left of the tree.
TEST(Destroy, DestroyOnExitEndsTheTreeWhenTheLauncherExits) {
  TempDir tmp;
  const Path t(tmp.path());
  const Path pidFile = t / "pids";
  for (const bool destroy : {true, false}) {
    SCOPED_TRACE(destroy);
    // The helper's output goes to a file rather than a pipe. Sleeps that outlive the helper could
    // hold a pipe open and keep the call waiting for its end.
    auto r = proc(PATHS_EXIT_HELPER, pidFile.toString(), destroy ? "destroy" : "keep", "sh", "-c",
                  "sleep 300 | sleep 300")
                 .call(std::nullopt, std::nullopt, Inherit, dupra::PathRedirect{t / "out"}, Inherit,
                       false, 20000, false, true, 100, true);
    ASSERT_EQ(r.exitCode, 0) << dupra::read(t / "out");
    std::vector<pid_t> pids;
    for (const auto& line : dupra::read.lines(pidFile))
      pids.push_back(static_cast<pid_t>(std::stol(line)));
    // The shell and both sleeps.
    ASSERT_EQ(pids.size(), 3u);
    for (pid_t pid : pids) {
      if (destroy) {
        for (int i = 0; i < 300 && alive(pid); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(alive(pid)) << pid;
      } else {
        // Without destruction on exit the tree must survive the helper, so the test kills the
        // processes itself to leave none behind.
        EXPECT_TRUE(alive(pid)) << pid;
        ::kill(pid, SIGKILL);
      }
    }
  }
}

TEST(Concurrency, PipeWithoutPumperHoldsTheChildUntilTheCallerReads) {
  auto p = proc("head", "-c", "200000", "/dev/zero")
               .spawn(std::nullopt, std::nullopt, Pipe, Pipe, Inherit, false, true, 100, false);
  EXPECT_FALSE(p->outputPumperThread());
  // More than a pipe holds: the child waits for a reader.
  EXPECT_FALSE(p->waitFor(200));
  std::size_t total = 0;
  char buf[4096];
  // A negative count marks the end of the stream. Draining the pipe is what lets head finish its
  // blocked write and exit.
  for (long n; (n = p->stdout().read(buf, sizeof buf)) >= 0;) total += static_cast<std::size_t>(n);
  EXPECT_EQ(total, 200000u);
  EXPECT_TRUE(p->waitFor(5000));
  EXPECT_EQ(p->wrapped().exitValue(), 0);
}

TEST(Concurrency, TimeOutWhilePumpingKeepsWhatArrived) {
  auto r = proc("sh", "-c", "while :; do echo line; done")
               .call(std::nullopt, std::nullopt, Inherit, Pipe, Pipe, false, 200, false, true, 100,
                     true);
  EXPECT_EQ(r.exitCode, 128 + SIGTERM);
  ASSERT_FALSE(r.chunks.empty());
  const std::string out = r.out.bytes();
  EXPECT_EQ(out.substr(0, 5), "line\n");
  // Every complete line is intact; only the last one may be cut short.
  const std::string complete = out.substr(0, out.rfind('\n') + 1);
  // Each complete line is five bytes long, so the length must be a multiple of five; lost or
  // doubled bytes would break that or the comparison below.
  EXPECT_EQ(complete.size() % 5, 0u);
  for (std::size_t i = 0; i < complete.size(); i += 5)
    ASSERT_EQ(complete.compare(i, 5, "line\n"), 0) << i;
}

TEST(Concurrency, DestroyFromTwoThreadsAtOnce) {
  auto p = proc("sh", "-c", "sleep 300 | sleep 300")
               .spawn(std::nullopt, std::nullopt, Pipe, Inherit, Inherit, false, true, 100, true);
  // The handles are collected before the destruction starts, as the shell can't lead to its
  // children once it has ended.
  const std::vector<dupra::ProcessHandle> kids = descendantsOnceThereAre(*p, 2);
  ASSERT_EQ(kids.size(), 2u);
  std::thread other([&] { p->destroy(100, false, true); });
  // Both requests race on the same tree. Neither may fail or hang when the other has already ended
  // some of the processes.
  p->destroy(100, false, true);
  other.join();
  EXPECT_TRUE(p->waitFor(5000));
  for (const auto& k : kids) EXPECT_TRUE(k.waitExit(5000)) << k.pid();
  EXPECT_TRUE(p->shutdownHookMonitorThread()->join(5000));
}

TEST(Concurrency, ManyCallsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    // The loop variable is captured by value because it changes while the thread runs.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        auto r = run(
            proc("sh", "-c",
                 "printf %s-%s " + std::to_string(i) + " " + std::to_string(k) + "; printf e >&2"));
        // Output that strayed from one call into another would spoil the comparison. Results are
        // only counted here and checked once after all threads have ended: 8 threads with 5 calls
        // each make 40.
        if (r.out.text() == std::to_string(i) + "-" + std::to_string(k) && r.err.text() == "e")
          ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
