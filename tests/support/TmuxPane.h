#pragma once
// A real terminal for tests: a tmux server of its own (its own socket, no configuration) that
// runs one command in a pane of the given size; the screen is read back with capture-pane.
//
//   zarn::testing::TmuxPane pane("my-program --flag", 100, 40);
//   auto screen = pane.until([](const auto& s) { return !s.empty() && s.back() == "DONE"; });
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/paths/Proc.h"

extern char** environ;

namespace zarn::testing {

class TmuxPane {
 public:
  using Screen = std::vector<std::string>;

  // command runs through the shell, in a window of width x height.
  TmuxPane(const std::string& command, int width, int height) {
    static std::atomic<int> counter{0};
    socket_ = "zarn-tmux-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    tmux({"new-session", "-d", "-s", "main", "-x", std::to_string(width), "-y",
          std::to_string(height), command});
    std::string pane = tmux({"display-message", "-p", "-t", "main", "#{pane_pid}"});
    // A group of its own (tmux makes the pane's process a session leader); never 0 or 1.
    if (int pid = std::atoi(pane.c_str()); pid > 1) {
      panePid_ = pid;
      watch();
    }
  }
  ~TmuxPane() {
    // The pane's process group (its command and what that started), then the server.
    if (panePid_ > 1) ::kill(-panePid_, SIGKILL);
    try {
      tmux({"kill-server"});
    } catch (...) {
    }
    if (watched_ >= 0) ::close(watched_);
  }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // One tmux command against this server; its standard output.
  std::string tmux(std::vector<std::string> args) const {
    std::vector<std::string> cmd{"tmux", "-u", "-L", socket_, "-f", "/dev/null"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    auto r = dupra::proc(dupra::Shellable(cmd))
                 .call(std::nullopt, dupra::EnvChanges{{"LANG", "C.UTF-8"}},
                       dupra::PathRedirect{dupra::Path("/dev/null")}, dupra::Pipe, dupra::Pipe,
                       false, 60000, true);
    return r.out.text();
  }

  // The visible screen without its empty last lines; joined lines when asked (a plain line
  // longer than the pane wraps).
  Screen capture(bool join = false) const {
    std::vector<std::string> args{"capture-pane", "-p", "-t", "main"};
    if (join) args.push_back("-J");
    return lines(tmux(args));
  }

  // Reads the screen until it satisfies ok, or gives up after limit with the last one.
  Screen until(const std::function<bool(const Screen&)>& ok, bool join = false,
               std::chrono::milliseconds poll = std::chrono::milliseconds(50),
               std::chrono::milliseconds limit = std::chrono::minutes(2)) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    Screen screen;
    do {
      screen = capture(join);
      if (ok(screen)) return screen;
      std::this_thread::sleep_for(poll);
    } while (std::chrono::steady_clock::now() < deadline);
    return screen;
  }

  static Screen lines(const std::string& text) {
    Screen out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }

  // The screen as lines between bars, for failure messages.
  static std::string dump(const Screen& screen) {
    std::string out = "screen:\n";
    for (const auto& l : screen) out += "|" + l + "\n";
    return out;
  }

 private:
  // The server outlives a test process killed at a time-out (it is no child of it): a watcher
  // outside the test's processes does what the destructor does once the test process ends,
  // however it ends. It waits on a pipe that only this process writes to (its end closed on
  // exec), as fd 3 of a shell's background job, which has left the test's process tree by the
  // time the spawn returns.
  void watch() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string script =
        "(read _ <&3; kill -KILL -\"$1\" 2>/dev/null; "
        "tmux -L \"$2\" -f /dev/null kill-server 2>/dev/null) 3<&3 >/dev/null 2>&1 &";
    const std::string pane = std::to_string(panePid_);
    const char* argv[] = {"sh", "-c", script.c_str(), "sh", pane.c_str(), socket_.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 3);
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char* const*>(argv), environ) == 0)
      ::waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[0]);
    watched_ = fds[1];
  }

  std::string socket_;
  pid_t panePid_ = -1;
  int watched_ = -1;  // the watcher's pipe
};

}  // namespace zarn::testing
