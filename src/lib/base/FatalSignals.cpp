#include "lib/base/FatalSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

namespace zarn::base {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Registry {
  std::mutex m;
  std::map<std::uint64_t, std::function<void()>> actions;
  std::uint64_t next = 1;
  bool installed = false;
};

// Never destroyed: the handling thread may use it while the process ends.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

SignalNote caught;

void onSignal(int sig) { caught.note(sig); }

[[noreturn]] void handle(int readFd) {
  char c;
  while (::read(readFd, &c, 1) != 1) {
  }
  const int sig = caught.signal.load();
  Registry& r = registry();
  // Held until the end: nothing registered may go away while its work runs.
  r.m.lock();
  for (auto& [id, action] : r.actions) {
    try {
      action();
    } catch (...) {
    }
  }
  endBySignal(sig);
}

// Under the registry's lock.
void installOnce(Registry& r) {
  if (r.installed) return;
  r.installed = true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  caught.wakeFd.store(fds[1]);
  // The handling thread must receive nothing itself until it re-raises.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread([fd = fds[0]] { handle(fd); }).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  for (int sig : kSignals) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0) continue;
    // An ignored signal stays ignored (nohup, background jobs of a shell); a handler somebody
    // else installed stays theirs.
    if (now.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

void SignalNote::note(int sig) noexcept {
  int saved = errno;
  if (sig > 0 && sig < 64) noted.fetch_or(std::uint64_t{1} << sig);
  int none = 0;
  signal.compare_exchange_strong(none, sig);
  // A count of one: a pipe takes it as bytes, an event counter as its increment.
  const std::uint64_t one = 1;
  ssize_t n = ::write(wakeFd.load(), &one, sizeof one);
  (void)n;
  errno = saved;
}

bool SignalNote::forget(int sig) noexcept {
  if (sig <= 0 || sig >= 64) return false;
  const std::uint64_t bit = std::uint64_t{1} << sig;
  if (!(noted.load() & bit)) return false;
  int saved = errno;
  // The wake-up goes first: one for a signal noted after this is written again.
  std::uint64_t count = 0;
  ssize_t n = ::read(wakeFd.load(), &count, sizeof count);
  const std::uint64_t rest = noted.fetch_and(~bit) & ~bit;
  int expected = sig;
  signal.compare_exchange_strong(expected, rest ? __builtin_ctzll(rest) : 0);
  if (rest) {
    const std::uint64_t one = 1;
    n = ::write(wakeFd.load(), &one, sizeof one);
  }
  (void)n;
  errno = saved;
  return true;
}

void endBySignal(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

FatalSignalCleanup::FatalSignalCleanup(std::function<void()> action) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  id_ = r.next++;
  r.actions.emplace(id_, std::move(action));
  installOnce(r);
}

FatalSignalCleanup::~FatalSignalCleanup() {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  r.actions.erase(id_);
}

void awaitFatalSignalHandling() {
  if (caught.signal.load() == 0) return;
  while (true) ::pause();
}

}  // namespace zarn::base
