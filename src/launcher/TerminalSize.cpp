#include "launcher/TerminalSize.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "launcher/ChildProcess.h"
#include "launcher/Util.h"
#include "launcher/detail/PathText.h"
#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/base/StateFile.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Text.h"

namespace zarn::launcher::ZarnProcessLauncher {

namespace {

using constants::Util;

// Never destroyed: the propagator threads use it until the process ends.
struct TermState {
  std::mutex lock;
  std::optional<std::string> last;
  std::once_flag tputOnce;
  bool tput = false;
};
TermState& termState() {
  static TermState* s = new TermState();
  return *s;
}

std::optional<std::pair<int, int>> getNativeTerminalSize() {
  if (!Util::hasConsole()) return std::nullopt;
  struct winsize ws {};
  if (::ioctl(1, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  if (ws.ws_col == 0 && ws.ws_row == 0) return std::nullopt;
  return std::make_pair(static_cast<int>(ws.ws_col), static_cast<int>(ws.ws_row));
}

int getTerminalDim(const std::string& name, bool showErrors) {
  SpawnSpec spec;
  spec.command = {"tput", name};
  spec.env = base::processEnvironment();
  spec.in = Redirect::inherit();
  spec.err = showErrors ? Redirect::inherit() : Redirect::null();
  auto res = call(spec);
  if (res.exitCode != 0) throw base::Exception("tput failed");
  std::string t(base::trimControl(res.out));
  auto n = base::parseDecimal<int>(t);
  if (!n) throw base::IllegalArgument("For input string: \"" + t + "\"");
  return *n;
}

// Whether tput answers at all, asked once per process.
bool tputExists() {
  auto& s = termState();
  std::call_once(s.tputOnce, [&] {
    try {
      getTerminalDim("cols", false);
      getTerminalDim("lines", false);
      s.tput = true;
    } catch (const std::exception&) {
      s.tput = false;
    }
  });
  return s.tput;
}

}  // namespace

std::string terminalDimsText() {
  if (!Util::hasConsole()) return "0 0";
  try {
    if (auto size = getNativeTerminalSize())
      return std::to_string(size->first) + " " + std::to_string(size->second);
    if (tputExists())
      return std::to_string(getTerminalDim("cols", true)) + " " +
             std::to_string(getTerminalDim("lines", true));
    return "78 24";
  } catch (const std::exception&) {
    return "0 0";
  }
}

void writeTerminalDims(const std::string& folder, bool force) {
  std::string text = terminalDimsText();
  auto& s = termState();
  {
    std::lock_guard<std::mutex> lock(s.lock);
    std::optional<std::string> previous = std::exchange(s.last, text);
    if (!force && previous && *previous == text) return;
  }
  std::string path = detail::join(folder, "terminfo");
  // A first write goes to a place found empty (a run folder just made, or the file just
  // removed): the file made there is a regular file by its making, no look needed.
  base::UniqueFd fd;
  if (force)
    fd.reset(base::openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0644));
  if (!fd) fd = base::openStateFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!fd) {
    int err = errno;
    if (base::isIrregularKind(err) || err == EPERM)
      throw base::IoException(base::stateFileError(path, err));
    throw base::UnwritableFile("Cannot write", path, err);
  }
  if (int err = base::writeAll(fd.get(), text); err != 0)
    throw base::UnwritableFile("Cannot write", path, err);
}

bool keepTerminalDims(const std::string& folder) {
  std::string text = terminalDimsText();
  std::string path = detail::join(folder, "terminfo");
  std::optional<std::string> held;
  try {
    held = base::readStateFile(path, 64);
  } catch (const std::exception&) {
    return false;  // not a regular file, or not a size: replaced as usual
  }
  if (!held || *held != text) return false;
  auto& s = termState();
  std::lock_guard<std::mutex> lock(s.lock);
  s.last = text;
  return true;
}

void startPropagator(const std::string& folder) {
  // Without a console the size text is "0 0" for the life of the process and the file never
  // changes: a propagator would only cost a thread at every start.
  if (!Util::hasConsole()) return;
  std::thread([folder] {
    pthread_setname_np(pthread_self(), "TermInfoPropaga");
    try {
      for (;;) {
        writeTerminalDims(folder);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } catch (const std::exception&) {
      // A failed pass (its folder removed) ends the propagator quietly.
    }
  }).detach();
}

}  // namespace zarn::launcher::ZarnProcessLauncher
