#pragma once
// The interface to the Windows native library of the resolver: locating and loading it, the
// text conversions its entry points use, and the three operations the program calls (console
// size, a user environment variable, a known-folder path). The library is not part of the
// program; it is looked for at run time, and only on Windows.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/Exception.h"

namespace quarry::jniutils {

// A native library or one of its entry points that cannot be had.
class UnsatisfiedLink : public zarn::base::Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override { return "java.lang.UnsatisfiedLinkError"; }
};

// A decimal text that is not a 32-bit integer: "For input string: \"<text>\"".
class NumberFormat : public zarn::base::IllegalArgument {
 public:
  explicit NumberFormat(const std::string& text)
      : IllegalArgument("For input string: \"" + text + "\"") {}
  std::string_view typeName() const noexcept override { return "java.lang.NumberFormatException"; }
};

// Reads an optional sign and decimal digits, nothing else, into a signed 32-bit value.
std::int32_t parseInt32(const std::string& text);

struct TerminalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const TerminalSize&) const = default;
  std::int32_t hashCode() const;
  // "TerminalSize{width=W, height=H}"
  std::string toString() const;
};

// Byte arrays as the entry points take and give them: NUL-terminated UTF-8.
using Bytes = std::string;

struct CString {
  // The UTF-8 bytes of text and one NUL.
  static Bytes toC(const std::string& text);
  // Every trailing NUL removed, the rest read as UTF-8 (malformed bytes become U+FFFD).
  static std::optional<std::string> fromC(const std::optional<Bytes>& bytes);
};

// The library's operations; an absent result is the library answering nothing.
class NativeApi {
 public:
  virtual ~NativeApi() = default;
  virtual std::optional<Bytes> DeleteUserEnvironmentVariable(const Bytes& name) = 0;
  virtual std::optional<std::string> GetKnownFolderPath(const std::string& folderId) = 0;
  virtual std::optional<std::string> GetModuleFileName() = 0;
  virtual std::optional<Bytes> GetUserEnvironmentVariable(const Bytes& name) = 0;
  virtual std::optional<Bytes> SetUserEnvironmentVariable(const Bytes& name,
                                                          const Bytes& value) = 0;
  virtual std::optional<std::string> enableAnsiOutput() = 0;
  virtual std::optional<std::string> terminalSize() = 0;

  // The process-wide instance: the one set, else the first provider after loading the library,
  // else the first low-priority provider. Takes no lock; two first callers may both look up.
  static std::shared_ptr<NativeApi> get();
  static void set(std::shared_ptr<NativeApi> api);

  using Provider = std::function<std::shared_ptr<NativeApi>()>;
  // The providers, filled at start-up: those of the interface itself (DefaultNativeApi) and
  // those of lower priority, each list in registration order.
  struct Providers {
    std::vector<Provider> primary;
    std::vector<Provider> lowPriority;
  };
  static Providers providers();
  static void setProviders(Providers providers);
};

// Marks implementations that only serve when no other is registered.
class LowPriorityNativeApi : public NativeApi {};

// Calls the loaded library's entry points, each named after its operation with "Native"
// appended, bound when first called. Text results are NUL-terminated UTF-8 owned by the library.
class DefaultNativeApi final : public LowPriorityNativeApi {
 public:
  std::optional<Bytes> DeleteUserEnvironmentVariable(const Bytes& name) override;
  std::optional<std::string> GetKnownFolderPath(const std::string& folderId) override;
  std::optional<std::string> GetModuleFileName() override;
  std::optional<Bytes> GetUserEnvironmentVariable(const Bytes& name) override;
  std::optional<Bytes> SetUserEnvironmentVariable(const Bytes& name, const Bytes& value) override;
  std::optional<std::string> enableAnsiOutput() override;
  std::optional<std::string> terminalSize() override;
};

struct LoadWindowsLibrary {
  // The library's base name; its file adds ".dll".
  static const std::string& libraryName();
  // Looks for the library and loads it, every call anew, under one process-wide lock: the file
  // on the class path, else the one among the program's resources, else by name through the
  // platform's search.
  static void ensureInitialized();
  // The first entry of "java.class.path" whose last component is the library's file name and
  // that is a regular file, made absolute.
  static std::optional<std::string> fromClassPath();
  // The program carries no resources, so there is never one to extract.
  static std::optional<std::string> fromResources();
  static std::string dllResourcePath();

  // The loading step (path or name, whether it is a path); replaceable so that tests see what
  // would be loaded. The default goes to the platform layer, which loads nothing off Windows.
  using Loader = std::function<void(const std::string&, bool)>;
  static Loader loader();
  static void setLoader(Loader l);
};

struct WindowsAnsiTerminal {
  // The library's "width:height" answer; "error:" answers and malformed ones fail.
  static TerminalSize terminalSize();
  static TerminalSize parseTerminalSize(const std::optional<std::string>& answer);
};

struct WindowsEnvironmentVariables {
  // The user's variable through the library: nothing when unset; an answer starting with "E"
  // fails with its message.
  static std::optional<std::string> get(const std::string& name);
  static std::optional<std::string> parseAnswer(const std::string& name,
                                                const std::optional<std::string>& answer);
};

struct WindowsKnownFolders {
  // The folder's path as the library gives it (empty when it gives none).
  static std::string knownFolderPath(const std::string& folderId);
};

}  // namespace quarry::jniutils
