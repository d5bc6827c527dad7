#pragma once
// The console size the redrawing displays cut their lines to, and the cursor controls they
// write. The size is measured with `tput` through bash when a terminal device exists (the
// Windows console on Windows), else taken as 80 by 25; it is kept until the window changes size
// (SIGWINCH), so the next query measures again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "resolver/progress/Writer.h"

namespace quarry::cache::internal {

struct SizePair {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const SizePair&) const = default;
};

class ConsoleDim {
 public:
  using Measure = std::function<SizePair()>;
  // Installs the callback that empties the cache when the window changes size.
  using AddHandler = std::function<void(std::function<void()>)>;

  // The process's instance: Terminal::consoleDims, invalidated through SigWinch.
  static ConsoleDim& get();
  // The width of the process's instance.
  static std::int32_t width();

  ConsoleDim(Measure measure, AddHandler addHandler);
  // The kept size, measured first when there is none; never fails on Linux.
  SizePair dims();
  // Installs the invalidation handler; an IllegalArgument from the installation is swallowed,
  // and it is tried once per instance either way.
  void setup();
  // What the window-size handler does: forget the kept size.
  void invalidate();

 private:
  Measure measure_;
  AddHandler addHandler_;
  std::mutex lock_;
  // Width and height packed, or kEmpty.
  std::atomic<std::int64_t> dims_;
  bool initialized_ = false;
};

struct SigWinch {
  // Runs callback on an ordinary thread after each window-size signal (several signals before
  // it runs count once). The process's one dispatcher serves every listener, so nothing else's
  // handler is replaced. Throws IllegalArgument when the signal cannot be handled.
  static void addHandler(std::function<void()> callback);
};

struct Terminal {
  // consoleDimsFromTty, else fromWindowsConsole, else (80, 25).
  static SizePair consoleDims();
  // Both "cols" and "lines" through tput when /dev/tty exists; nothing otherwise.
  static std::optional<SizePair> consoleDimsFromTty();
  // The Windows console through the native library or the console binding; nothing elsewhere.
  static std::optional<SizePair> fromWindowsConsole();
  static std::optional<SizePair> fromWindowsConsole(bool onWindows);
  // One tput query: "<tput> <capability> 2> /dev/tty" run by bash.
  static std::optional<std::int32_t> valueOpt(const std::string& capability);
  static std::string tputCommand(const std::string& tput, const std::string& capability);
  // Runs the command text with bash -c, standard input not connected; the trimmed output as a
  // decimal 32-bit integer when the exit status is 0, nothing on any failure.
  static std::optional<std::int32_t> runQuery(const std::string& commandText);
  // "/usr/bin/tput" when it exists at the first call, else "tput"; kept.
  static const std::string& pathedTput();
  // Whether /dev/tty exists at the first call; kept.
  static bool ttyAvailable();

  // Cursor and line controls: ESC "[" count letter, written without a flush.
  class Ansi {
   public:
    explicit Ansi(loggers::Writer& out) : out_(out) {}
    void control(std::int32_t n, char letter);
    // Nothing for a count of 0 or less.
    void up(std::int32_t n);
    void down(std::int32_t n);
    void left(std::int32_t n);
    void clearLine(std::int32_t n);

   private:
    loggers::Writer& out_;
  };
};

}  // namespace quarry::cache::internal
