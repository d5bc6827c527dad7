/*
 * Holds the operating-system calls behind the size queries and the native library, with one set of
 * definitions for Windows and one for other systems. On Windows, loadLibrary records each module
 * handle in a shared list and findEntryPoint searches that list, so a load has to come first.
 * Elsewhere both throw UnsatisfiedLink, and the console rectangle is all zero.
 */
#include "resolver/platform/detail/Platform.h"

#include <mutex>
#include <vector>

#include "lib/base/SystemProperties.h"
#include "resolver/platform/JniUtils.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quarry::jniutils::detail {

WindowSize consoleWindowSize() {
  // The edges are inclusive, hence the plus one: left 0 and right 119 make a width of 120.
  ConsoleWindow w = consoleWindowOfStdout();
  return {static_cast<std::int16_t>(w.right - w.left) + 1,
          static_cast<std::int16_t>(w.bottom - w.top) + 1};
}

void defaultBitMode() {
  static std::once_flag once;
  // The check and the set run once per process, so a value already present is kept, and one
  // removed later is not put back.
  std::call_once(once, [] {
    if (!zarn::base::SystemProperties::get("com.ibm.vm.bitmode"))
      zarn::base::SystemProperties::set("com.ibm.vm.bitmode", "64");
  });
}

std::int32_t sizeHash(std::int32_t width, std::int32_t height) {
  // Computed unsigned because signed overflow would be undefined. For 80 by 24: 31 * (31 + 80) +
  // 24 = 3465.
  return static_cast<std::int32_t>(31u * (31u + static_cast<std::uint32_t>(width)) +
                                   static_cast<std::uint32_t>(height));
}

std::string sizeText(const char* name, std::int32_t width, std::int32_t height) {
  return std::string(name) + "{width=" + std::to_string(width) +
         ", height=" + std::to_string(height) + "}";
}

#ifdef _WIN32

ConsoleWindow consoleWindowOfStdout() {
  // Zeroed first, so a failed call leaves an all-zero rectangle, which consoleWindowSize turns
  // into (1, 1).
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info);
  return {info.srWindow.Left, info.srWindow.Top, info.srWindow.Right, info.srWindow.Bottom};
}

namespace {
std::mutex libsLock;
// Handles are never released, because DefaultNativeApi keeps entry-point addresses for the life of
// the process.
std::vector<HMODULE>& libs() {
  static auto* v = new std::vector<HMODULE>();
  return *v;
}
std::wstring wide(const std::string& s) {
  // The first call only measures, the second fills the buffer. The explicit size means no
  // terminator is counted.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
}  // namespace

void loadLibrary(const std::string& pathOrName, bool isPath) {
  // By name: only the application directory and System32, never the working directory or PATH.
  DWORD flags = isPath ? LOAD_WITH_ALTERED_SEARCH_PATH
                       : (LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::string file = isPath ? pathOrName : pathOrName + ".dll";
  HMODULE h = LoadLibraryExW(wide(file).c_str(), nullptr, flags);
  if (!h) throw UnsatisfiedLink("Can't load library: " + file);
  // Taken only for the list, not during the load. Loading the same file again adds another entry,
  // which does not change what a search finds.
  std::lock_guard guard(libsLock);
  libs().push_back(h);
}

void* findEntryPoint(const std::string& name) {
  std::lock_guard guard(libsLock);
  // Libraries are searched in load order, and the first that exports the name wins.
  for (HMODULE h : libs())
    if (FARPROC p = GetProcAddress(h, name.c_str())) return reinterpret_cast<void*>(p);
  throw UnsatisfiedLink(name);
}

#else

ConsoleWindow consoleWindowOfStdout() { return {}; }

void loadLibrary(const std::string& pathOrName, bool) {
  throw UnsatisfiedLink("Can't load library: " + pathOrName +
                        " (the native library is loaded on Windows only)");
}

void* findEntryPoint(const std::string& name) { throw UnsatisfiedLink(name); }

#endif

}  // namespace quarry::jniutils::detail
