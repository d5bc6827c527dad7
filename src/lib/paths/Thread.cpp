/*
 * Runs tasks on detached threads that can still be joined, and runs registered hooks at process
 * exit. A Thread and its running body share one State, whose mutex guards the flags and whose
 * condition variable wakes joiners once done is set. The creator's per-thread settings are
 * captured at construction and installed before the task runs. ShutdownHooks builds on this:
 * runAll takes the registered threads, starts them and joins them.
 */
#include "lib/paths/Thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "lib/base/Exception.h"
#include "lib/paths/Path.h"
#include "lib/paths/Proc.h"
#include "lib/paths/Redirect.h"

namespace dupra {

namespace {

// The per-thread settings of this library that a new thread takes over from its creator.
struct Inherited {
  // These initializers run in the Thread constructor, on the creating thread, so changes made
  // there between construction and start() are not seen by the new thread.
  Checker checker = dupra::checker();
  ProcessInput in = InheritRedirect::in();
  ProcessOutput out = InheritRedirect::out();
  ProcessOutput err = InheritRedirect::err();
  std::optional<std::map<std::string, std::string>> env = SubProcess::env();
  ProcessOps::SpawnHook spawnHook = ProcessOps::spawnHook();

  // Must be called on the new thread itself, because the redirect setters write thread-local
  // values.
  void install() const {
    setChecker(checker);
    InheritRedirect::setIn(in);
    InheritRedirect::setOut(out);
    InheritRedirect::setErr(err);
    SubProcess::setEnv(env);
    ProcessOps::setSpawnHook(spawnHook);
  }
};

}  // namespace

// Held by shared pointer from both the Thread object and the running body, so the Thread may be
// destroyed while its task still runs.
struct Thread::State {
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  bool done = false;
  std::function<void()> task;
  std::shared_ptr<const Inherited> inherited;
};

Thread::Thread(std::string name, std::function<void()> task)
    : name_(std::move(name)), state_(std::make_shared<State>()) {
  state_->task = std::move(task);
  state_->inherited = std::make_shared<const Inherited>();
}

Thread::~Thread() = default;

void Thread::start() {
  {
    // Test and set happen under one lock, so of two concurrent starts exactly one gets through and
    // the other throws.
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->started) throw zarn::base::IllegalState("Thread already started: " + name_);
    state_->started = true;
  }
  std::thread t([s = state_, name = name_] {
    // The platform keeps 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    s->inherited->install();
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(s->m);
      task = std::move(s->task);
      // A moved-from std::function has an unspecified value; this makes it surely empty, leaving
      // the local copy as the one to release.
      s->task = nullptr;
    }
    try {
      if (task) task();
    } catch (...) {
      // The failure as an uncaught one is shown: its type and message, then its causes.
      try {
        std::string trace = zarn::base::causeChainText(std::current_exception());
        std::fprintf(stderr, "Exception in thread \"%s\" %s", name.c_str(), trace.c_str());
      } catch (...) {
      }
    }
    // Whatever the task held (the child value, streams) goes before the thread counts as ended.
    task = nullptr;
    {
      // Setting done under the mutex keeps a joiner from missing the wake-up between testing the
      // flag and going to sleep.
      std::lock_guard<std::mutex> lock(s->m);
      s->done = true;
    }
    s->cv.notify_all();
  });
  t.detach();
}

bool Thread::started() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->started;
}

bool Thread::isAlive() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->started && !state_->done;
}

void Thread::join() const {
  std::unique_lock<std::mutex> lock(state_->m);
  // A thread that was not started has nothing to wait for, so joining it returns at once instead
  // of blocking.
  if (!state_->started) return;
  state_->cv.wait(lock, [&] { return state_->done; });
}

bool Thread::join(long ms) const {
  std::unique_lock<std::mutex> lock(state_->m);
  if (!state_->started) return true;
  // A negative timeout counts as 0, which only tests done; the result is the flag's value when the
  // wait ends, so an early wake-up does not count as an end.
  return state_->cv.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                             [&] { return state_->done; });
}

// ---- shutdown hooks ----

namespace {

struct Registry {
  std::mutex m;
  std::vector<std::shared_ptr<Thread>> hooks;
  bool shuttingDown = false;
  bool atexitInstalled = false;
};

// Never destroyed: hooks run from exit handlers, after other statics may be gone.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

void runAtExit() { ShutdownHooks::runAll(); }

}  // namespace

void ShutdownHooks::add(const std::shared_ptr<Thread>& hook) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.m);
  if (r.shuttingDown) throw zarn::base::IllegalState("Shutdown in progress");
  // Compares pointers, so two Thread objects with the same name count as different hooks.
  if (std::find(r.hooks.begin(), r.hooks.end(), hook) != r.hooks.end()) {
    throw zarn::base::IllegalArgument("Hook already registered");
  }
  // Registered with the first hook and only once, even if hooks are removed and added again.
  if (!r.atexitInstalled) {
    std::atexit(runAtExit);
    r.atexitInstalled = true;
  }
  r.hooks.push_back(hook);
}

bool ShutdownHooks::remove(const std::shared_ptr<Thread>& hook) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.m);
  if (r.shuttingDown) throw zarn::base::IllegalState("Shutdown in progress");
  auto it = std::find(r.hooks.begin(), r.hooks.end(), hook);
  if (it == r.hooks.end()) return false;
  r.hooks.erase(it);
  return true;
}

bool ShutdownHooks::isRegistered(const std::shared_ptr<Thread>& hook) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.m);
  return std::find(r.hooks.begin(), r.hooks.end(), hook) != r.hooks.end();
}

std::size_t ShutdownHooks::count() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.m);
  return r.hooks.size();
}

void ShutdownHooks::runAll() {
  Registry& r = registry();
  std::vector<std::shared_ptr<Thread>> hooks;
  {
    std::lock_guard<std::mutex> lock(r.m);
    // A second caller returns immediately, without waiting for hooks the first call is still
    // running.
    if (r.shuttingDown) return;
    r.shuttingDown = true;
    // Taking the list out lets the hooks run without the registry lock, so a hook may call count()
    // or isRegistered() without deadlock; it then finds the registry empty.
    hooks.swap(r.hooks);
  }
  // All are started before the first join, so hooks of 2 and 3 seconds take about 3 seconds
  // together, not 5.
  for (const auto& h : hooks) h->start();
  for (const auto& h : hooks) h->join();
}

}  // namespace dupra
