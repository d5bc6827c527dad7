#include "lib/base/WindowSizeSignal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "lib/base/Exception.h"

namespace zarn::base {

namespace {

// Never destroyed: the dispatcher thread and the signal handler use it until the process ends.
struct Dispatcher {
  std::mutex lock;
  std::vector<std::pair<std::uint64_t, WindowSizeSignal::Listener>> listeners;
  std::uint64_t nextId = 1;
  bool installed = false;
};

Dispatcher& dispatcher() {
  static Dispatcher* d = new Dispatcher();
  return *d;
}

// Written once, before the handler is installed; read by the handler.
int wakeWrite = -1;
struct sigaction previous {};

void onSignal(int sig, siginfo_t* info, void* context) {
  int saved = errno;
  char b = 1;
  // Non-blocking: a full pipe already holds a wake-up, which is all the dispatcher needs.
  [[maybe_unused]] ssize_t n = ::write(wakeWrite, &b, 1);
  errno = saved;
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
             previous.sa_handler != nullptr) {
    previous.sa_handler(sig);
  }
}

void dispatchLoop(int readFd) {
  pthread_setname_np(pthread_self(), "zarn-sigwinch");
  char buf[64];
  while (true) {
    ssize_t n = ::read(readFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::vector<WindowSizeSignal::Listener> now;
    {
      std::lock_guard guard(dispatcher().lock);
      for (const auto& [id, l] : dispatcher().listeners) now.push_back(l);
    }
    for (const auto& l : now) {
      try {
        l();
      } catch (...) {
        // A failing listener must not take the others (or the dispatcher) down with it.
      }
    }
  }
}

void install(Dispatcher& d) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw IllegalArgument(std::string("cannot handle SIGWINCH: ") + std::strerror(errno));
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  wakeWrite = fds[1];
  struct sigaction sa {};
  sa.sa_sigaction = onSignal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGWINCH, &sa, &previous) != 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    wakeWrite = -1;
    throw IllegalArgument(std::string("cannot handle SIGWINCH: ") + std::strerror(e));
  }
  std::thread(dispatchLoop, fds[0]).detach();
  d.installed = true;
}

}  // namespace

std::uint64_t WindowSizeSignal::addListener(Listener listener) {
  Dispatcher& d = dispatcher();
  std::lock_guard guard(d.lock);
  if (!d.installed) install(d);
  std::uint64_t id = d.nextId++;
  d.listeners.emplace_back(id, std::move(listener));
  return id;
}

void WindowSizeSignal::removeListener(std::uint64_t id) {
  Dispatcher& d = dispatcher();
  std::lock_guard guard(d.lock);
  std::erase_if(d.listeners, [id](const auto& e) { return e.first == id; });
}

}  // namespace zarn::base
