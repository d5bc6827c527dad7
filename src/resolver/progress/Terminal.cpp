/*
 * Finds the console size, keeps it in one atomic value, and writes the escape sequences that move
 * the cursor. Callers go through dims(), which returns a kept size without locking; when there is
 * none it takes the lock, hooks up the window-size callback if that is still to do, and measures.
 * Measuring tries tput, then the Windows console, then falls back to a fixed size. The callback
 * only empties the value, so the next caller pays for measuring again.
 */
#include "resolver/progress/Terminal.h"

#include <sys/stat.h>

#include <climits>

#include "lib/base/Exception.h"
#include "lib/base/WindowSizeSignal.h"
#include "lib/paths/Proc.h"
#include "resolver/config/Util.h"
#include "resolver/platform/JniUtils.h"
#include "resolver/platform/WindowsAnsi.h"
#include "resolver/progress/detail/Format.h"

namespace quarry::cache::internal {

namespace {

// Unpacks to a width of INT32_MIN and a height of 0, which no real console has.
constexpr std::int64_t kEmpty = INT64_MIN;

// The width takes the high half and the height the low one: 80 by 25 becomes 80 * 2^32 + 25 =
// 343597383705. Casting the height to unsigned 32 bits first keeps a negative one from spreading
// its sign over the width.
std::int64_t pack(SizePair p) {
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.width)) << 32) |
      static_cast<std::uint32_t>(p.height));
}

SizePair unpack(std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(u >> 32)),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(u))};
}

bool exists(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

}  // namespace

ConsoleDim::ConsoleDim(Measure measure, AddHandler addHandler)
    : measure_(std::move(measure)), addHandler_(std::move(addHandler)), dims_(kEmpty) {}

ConsoleDim& ConsoleDim::get() {
  // Never destroyed: the window-size callback may run until the process ends.
  static ConsoleDim* instance =
      new ConsoleDim([] { return Terminal::consoleDims(); },
                     [](std::function<void()> cb) { SigWinch::addHandler(std::move(cb)); });
  return *instance;
}

std::int32_t ConsoleDim::width() { return get().dims().width; }

SizePair ConsoleDim::dims() {
  std::int64_t v = dims_.load(std::memory_order_acquire);
  if (v != kEmpty) return unpack(v);
  std::lock_guard guard(lock_);
  // Threads that waited for the lock while another measured find its result here and do not
  // measure again.
  v = dims_.load(std::memory_order_acquire);
  if (v != kEmpty) return unpack(v);
  // Comes before measuring, so a resize meanwhile is not missed: its invalidate() waits for the
  // lock, then empties the size just stored.
  if (!initialized_) setup();
  SizePair measured = measure_();
  dims_.store(pack(measured), std::memory_order_seq_cst);
  return measured;
}

// dims() calls this with lock_ held, so addHandler_ must not run the callback on this thread
// before returning: invalidate() takes the same lock.
void ConsoleDim::setup() {
  try {
    addHandler_([this] { invalidate(); });
  } catch (const zarn::base::IllegalArgument&) {
    // Without the handler the first size stays for the life of the process.
  }
  initialized_ = true;
}

void ConsoleDim::invalidate() {
  std::lock_guard guard(lock_);
  dims_.store(kEmpty, std::memory_order_seq_cst);
}

void SigWinch::addHandler(std::function<void()> callback) {
  zarn::base::WindowSizeSignal::addListener(std::move(callback));
}

const std::string& Terminal::pathedTput() {
  static const std::string tput = exists("/usr/bin/tput") ? "/usr/bin/tput" : "tput";
  return tput;
}

bool Terminal::ttyAvailable() {
  static const bool tty = exists("/dev/tty");
  return tty;
}

std::string Terminal::tputCommand(const std::string& tput, const std::string& capability) {
  // The caller captures standard output, so tput can only learn the terminal's size through
  // standard error, which is why that is pointed at the terminal.
  return tput + " " + capability + " 2> /dev/tty";
}

std::optional<std::int32_t> Terminal::runQuery(const std::string& commandText) {
  try {
    auto r = dupra::proc("bash", "-c", commandText)
                 .call(std::nullopt, std::nullopt, dupra::PathRedirect{dupra::Path("/dev/null")},
                       dupra::Pipe, dupra::Pipe, false, -1, false);
    if (r.exitCode != 0) return std::nullopt;
    return jniutils::parseInt32(r.out.trim());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::int32_t> Terminal::valueOpt(const std::string& capability) {
  return runQuery(tputCommand(pathedTput(), capability));
}

// Gives both numbers or nothing, so a measured width is never paired with a default height. A
// failed first query also saves starting a second process.
std::optional<SizePair> Terminal::consoleDimsFromTty() {
  if (!ttyAvailable()) return std::nullopt;
  auto width = valueOpt("cols");
  if (!width) return std::nullopt;
  auto height = valueOpt("lines");
  if (!height) return std::nullopt;
  return SizePair{*width, *height};
}

std::optional<SizePair> Terminal::fromWindowsConsole(bool windows) {
  if (!windows) return std::nullopt;
  if (paths::Util::useJni()) {
    auto s = jniutils::WindowsAnsiTerminal::terminalSize();
    return SizePair{s.width, s.height};
  }
  auto s = tovenbrek::windowsansi::WindowsAnsi::terminalSize();
  return SizePair{s.width, s.height};
}

std::optional<SizePair> Terminal::fromWindowsConsole() {
  return fromWindowsConsole(loggers::detail::onWindows());
}

SizePair Terminal::consoleDims() {
  if (auto s = consoleDimsFromTty()) return *s;
  if (auto s = fromWindowsConsole()) return *s;
  return {80, 25};
}

void Terminal::Ansi::control(std::int32_t n, char letter) {
  std::string s = "\x1b[";
  s += std::to_string(n);
  s += letter;
  out_.write(s);
}

void Terminal::Ansi::up(std::int32_t n) {
  // Terminals take a count of 0 as 1, so without this test up(0) would move a line.
  if (n > 0) control(n, 'A');
}
void Terminal::Ansi::down(std::int32_t n) {
  if (n > 0) control(n, 'B');
}
void Terminal::Ansi::left(std::int32_t n) { control(n, 'D'); }
// Here n is a mode, not a count: 0 clears to the end of the line, 1 to its start, 2 all of it.
void Terminal::Ansi::clearLine(std::int32_t n) { control(n, 'K'); }

}  // namespace quarry::cache::internal
