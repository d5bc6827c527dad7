#pragma once
// The few operating-system calls of this folder, each behind one function so that the Windows
// branches compile on every system. Off Windows the console calls report a console that answers
// nothing, and no native library is ever loaded.
#include <cstdint>
#include <string>

namespace quarry::jniutils::detail {

// The window rectangle of the standard output's console screen buffer; all zero when the
// console call fails (or off Windows).
struct ConsoleWindow {
  std::int16_t left = 0, top = 0, right = 0, bottom = 0;
};
ConsoleWindow consoleWindowOfStdout();
// Width and height of that window: each side's difference wrapped to 16 bits, plus one, so a
// call that failed gives (1, 1).
struct WindowSize {
  std::int32_t width, height;
};
WindowSize consoleWindowSize();

// Sets the system property "com.ibm.vm.bitmode" to "64" unless it has a value; the console
// bindings do this when first used.
void defaultBitMode();

// The three size records share their hash (31 * (31 + width) + height, wrapping) and the text
// form "<name>{width=W, height=H}".
std::int32_t sizeHash(std::int32_t width, std::int32_t height);
std::string sizeText(const char* name, std::int32_t width, std::int32_t height);

// Loads a native library by absolute path, or by name through the platform's search. Throws
// UnsatisfiedLink when it cannot; off Windows it always throws, loading nothing.
void loadLibrary(const std::string& pathOrName, bool isPath);
// The address of an entry point of a library loaded above; throws UnsatisfiedLink when none
// has it.
void* findEntryPoint(const std::string& name);

}  // namespace quarry::jniutils::detail
