#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "lib/base/Exception.h"
#include "lib/base/WindowSizeSignal.h"
#include "resolver/progress/Terminal.h"

namespace quarry::cache::internal {
namespace {

TEST(AnsiControls, BytesWritten) {
  loggers::StringWriter w;
  Terminal::Ansi a(w);
  a.left(10000);
  EXPECT_EQ(w.take(), "\x1b[10000D");
  a.clearLine(2);
  EXPECT_EQ(w.take(), "\x1b[2K");
  a.up(0);
  a.up(-3);
  a.down(0);
  EXPECT_EQ(w.take(), "");
  a.up(3);
  a.down(12);
  a.control(7, 'J');
  EXPECT_EQ(w.take(), "\x1b[3A\x1b[12B\x1b[7J");
  EXPECT_EQ(w.flushes(), 0u);
}

TEST(TputQuery, OutputRules) {
  EXPECT_EQ(Terminal::tputCommand("/usr/bin/tput", "cols"), "/usr/bin/tput cols 2> /dev/tty");
  struct Case {
    const char* command;
    std::optional<std::int32_t> want;
  };
  const Case cases[] = {
      {"printf ' 132\\n'", 132},
      {"printf '\\t 40 \\r\\n'", 40},
      {"echo -7", -7},
      {"echo +8", 8},
      {"printf ''", std::nullopt},
      {"echo 5; exit 2", std::nullopt},
      {"echo abc", std::nullopt},
      {"echo 1 2", std::nullopt},
      {"echo 99999999999", std::nullopt},
      {"exec /nonexistent/tput cols", std::nullopt},
      {"cat", std::nullopt},  // standard input is not the program's: it reads nothing and ends
  };
  for (const auto& c : cases) EXPECT_EQ(Terminal::runQuery(c.command), c.want) << c.command;
}

TEST(TputQuery, WithoutATerminalTheDefault) {
  int fd = ::open("/dev/tty", O_RDWR);
  if (fd >= 0) {
    ::close(fd);
    GTEST_SKIP() << "this process has a terminal";
  }
  // tput's error output goes to /dev/tty, which bash cannot open here: every query fails.
  EXPECT_EQ(Terminal::valueOpt("cols"), std::nullopt);
  EXPECT_EQ(Terminal::consoleDims(), (SizePair{80, 25}));
  EXPECT_EQ(Terminal::fromWindowsConsole(false), std::nullopt);
}

struct Counted {
  std::atomic<int> measured{0};
  std::atomic<int> installs{0};
  std::function<void()> handler;
  ConsoleDim dim{[this] {
                   return SizePair{100 + measured++, 30};
                 },
                 [this](std::function<void()> cb) {
                   ++installs;
                   handler = std::move(cb);
                 }};
};

TEST(ConsoleSize, KeptUntilTheWindowChanges) {
  Counted c;
  EXPECT_EQ(c.dim.dims(), (SizePair{100, 30}));
  EXPECT_EQ(c.dim.dims(), (SizePair{100, 30}));
  EXPECT_EQ(c.measured, 1);
  ASSERT_TRUE(c.handler);
  c.handler();
  c.handler();  // several signals before the next query: one measurement
  EXPECT_EQ(c.dim.dims(), (SizePair{101, 30}));
  EXPECT_EQ(c.dim.dims().width, 101);
  EXPECT_EQ(c.measured, 2);
  EXPECT_EQ(c.installs, 1);
}

TEST(ConsoleSize, HandlerInstallationFailures) {
  // Refused: swallowed, tried once; the first size then stays.
  int tries = 0;
  ConsoleDim refused(
      [] {
        return SizePair{1, 2};
      },
      [&tries](std::function<void()>) {
        ++tries;
        throw zarn::base::IllegalArgument("no such signal");
      });
  EXPECT_EQ(refused.dims(), (SizePair{1, 2}));
  refused.invalidate();
  EXPECT_EQ(refused.dims(), (SizePair{1, 2}));
  EXPECT_EQ(tries, 1);
  // Any other failure reaches the caller and the installation is tried again.
  int failures = 0;
  ConsoleDim failing(
      [] {
        return SizePair{1, 2};
      },
      [&failures](std::function<void()>) {
        if (failures++ == 0) throw zarn::base::IoException("broken");
      });
  EXPECT_THROW(failing.dims(), zarn::base::IoException);
  EXPECT_EQ(failing.dims(), (SizePair{1, 2}));
  EXPECT_EQ(failures, 2);
}

TEST(ConsoleSize, SignalDuringAMeasurement) {
  std::atomic<int> measured{0};
  std::function<void()> handler;
  std::thread signaller;
  ConsoleDim dim(
      [&] {
        if (measured++ == 0) signaller = std::thread([&] { handler(); });  // waits for the lock
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return SizePair{measured.load(), 1};
      },
      [&handler](std::function<void()> cb) { handler = std::move(cb); });
  EXPECT_EQ(dim.dims().width, 1);
  signaller.join();
  EXPECT_EQ(dim.dims().width, 2);  // the signal's emptying came after the first result
}

TEST(ConsoleSize, RealWindowSizeSignal) {
  std::atomic<int> measured{0};
  ConsoleDim dim(
      [&measured] {
        return SizePair{++measured, 1};
      },
      [](std::function<void()> cb) { SigWinch::addHandler(std::move(cb)); });
  EXPECT_EQ(dim.dims().width, 1);
  // A listener registered after the display's runs after it for the same signal.
  std::mutex m;
  std::condition_variable cv;
  bool seen = false;
  auto id = zarn::base::WindowSizeSignal::addListener([&] {
    std::lock_guard g(m);
    seen = true;
    cv.notify_all();
  });
  ASSERT_EQ(::raise(SIGWINCH), 0);
  {
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return seen; }));
  }
  zarn::base::WindowSizeSignal::removeListener(id);
  EXPECT_EQ(dim.dims().width, 2);
}

volatile sig_atomic_t earlierHandlerRan = 0;
void earlierHandler(int) { earlierHandlerRan = 1; }

void keepsEarlierHandler() {
  struct sigaction sa {};
  sa.sa_handler = earlierHandler;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGWINCH, &sa, nullptr);
  std::mutex m;
  std::condition_variable cv;
  bool seen = false;
  zarn::base::WindowSizeSignal::addListener([&] {
    std::lock_guard g(m);
    seen = true;
    cv.notify_all();
  });
  ::raise(SIGWINCH);
  std::unique_lock lk(m);
  bool ok = cv.wait_for(lk, std::chrono::seconds(60), [&] { return seen; });
  std::_Exit(ok && earlierHandlerRan ? 0 : 1);
}

TEST(WindowSizeSignalDispatcher, KeepsAnEarlierHandler) {
  // In a fresh process, so that the dispatcher is installed after the earlier handler.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(keepsEarlierHandler(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarry::cache::internal
