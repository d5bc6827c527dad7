/*
 * Turns a list of folder identifiers into paths, either by running one encoded PowerShell script
 * for all of them or by calling the native library once for each. On the PowerShell route, winDirs
 * encodes the script, looks for an executable in the directories of Path and then in the default
 * locations, and reads the answers line by line. Answers belong to identifiers by position alone,
 * so the script has to print one line per call, in order. An IoException moves the search on to
 * the next candidate or to the fallback; other exceptions end it.
 */
#include "resolver/config/dirs/WindowsFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "lib/base/Base64.h"
#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"
#include "lib/paths/Proc.h"
#include "resolver/platform/JniUtils.h"

// The C library's table of "name=value" entries, ended by a null pointer.
extern char** environ;

namespace quarry::paths::dirs {

namespace {

// A separator already at the end of dir is reused, so a Path entry may be written with or without
// one.
std::string joinWindows(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

// Drops empty parts at the end only: "a;;b;" gives a, an empty part and b, while "" and ";" give
// an empty list, which winDirs treats like an unset Path.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Both are tried in this order within one directory before the next directory is looked at.
const char* const kExecutables[] = {"powershell.exe", "pwsh.exe"};

class SystemHost final : public WindowsShellHost {
 public:
  std::optional<std::string> env(const std::string& name) override {
    // The exact name wins; the scan below runs only when it is not set, so that asking for "Path"
    // also finds "PATH".
    if (auto v = zarn::base::getEnv(name)) return v;
    std::string want = zarn::base::asciiLower(name);
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      // The first '=' ends the name, so a value may hold further ones. Entries without any are
      // skipped.
      std::size_t eq = kv.find('=');
      if (eq != std::string_view::npos && zarn::base::asciiLower(kv.substr(0, eq)) == want)
        return std::string(kv.substr(eq + 1));
    }
    return std::nullopt;
  }
  bool exists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }
  std::optional<std::vector<std::string>> list(const std::string& dir) override {
    std::error_code ec;
    std::vector<std::string> out;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().string());
    // An error during the walk also ends the loop, so a listing that fails half-way gives nothing
    // rather than a partial list.
    if (ec) return std::nullopt;
    return out;
  }
  class ProcOutput final : public Output {
   public:
    explicit ProcOutput(std::shared_ptr<dupra::SubProcess> p) : p_(std::move(p)) {}
    ~ProcOutput() override {
      // An exception leaving a destructor would end the program, so a failure to stop the child or
      // close its stream is printed instead.
      try {
        p_->destroy(0, true, false);
        p_->stdout().close();
      } catch (const std::exception& e) {
        ::dprintf(2, "%s\n", e.what());
      }
    }
    std::optional<std::string> read() override {
      char buf[4096];
      long n = p_->stdout().read(buf, sizeof buf);
      // A negative count marks the end. Zero bytes give an empty chunk, after which runCommands
      // simply reads again.
      if (n < 0) return std::nullopt;
      return std::string(buf, static_cast<std::size_t>(n));
    }

   private:
    std::shared_ptr<dupra::SubProcess> p_;
  };
  std::unique_ptr<Output> start(const std::vector<std::string>& command) override {
    // The error output goes nowhere rather than into a pipe nobody reads, which could stall
    // the child before it prints its answers.
    auto p = dupra::proc(dupra::Shellable(command))
                 .spawn(std::nullopt, std::nullopt, dupra::Pipe, dupra::Pipe,
                        dupra::PathRedirect{dupra::Path("/dev/null")}, false, true, 100, true);
    return std::make_unique<ProcOutput>(std::move(p));
  }
  void debugLine(const std::string& line) override { ::dprintf(2, "%s\n", line.c_str()); }
  bool windows() override {
    auto f = Constants::familyOf(Constants::operatingSystemName());
    return f == OsFamily::Windows;
  }
};

}  // namespace

std::shared_ptr<WindowsShellHost> systemShellHost() { return std::make_shared<SystemHost>(); }

WindowsPowerShell::WindowsPowerShell(std::shared_ptr<WindowsShellHost> host)
    : host_(std::move(host)) {}

// A folder call that fails returns "" and so still prints its line; without that, every later
// answer would move up to the wrong identifier. The closing "@ has to stand at the very start of
// its line for PowerShell to end the here-string, so the raw literal must not be indented.
const std::string& WindowsPowerShell::scriptPrefix() {
  static const std::string prefix = R"(& {
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8
Add-Type @"
using System;
using System.Runtime.InteropServices;
public class Dir {
  [DllImport("shell32.dll")]
  private static extern int SHGetKnownFolderPath([MarshalAs(UnmanagedType.LPStruct)] Guid rfid, uint dwFlags, IntPtr hToken, out IntPtr pszPath);
  public static string GetKnownFolderPath(string rfid) {
    IntPtr pszPath;
    if (SHGetKnownFolderPath(new Guid(rfid), 0, IntPtr.Zero, out pszPath) != 0) return "";
    string path = Marshal.PtrToStringUni(pszPath);
    Marshal.FreeCoTaskMem(pszPath);
    return path;
  }
}
"@
)";
  return prefix;
}

// Writes the low byte of each unit first, whatever the byte order of the machine: "A" becomes the
// bytes 41 00 and the text "QQA=". Any failure is rethrown as one Exception that carries the
// original.
std::string WindowsPowerShell::toUTF16LEBase64(const std::string& text) {
  try {
    std::u16string units = zarn::base::toUtf16(text);
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
      bytes += static_cast<char>(u & 0xff);
      bytes += static_cast<char>(u >> 8);
    }
    return zarn::base::base64Encode(bytes);
  } catch (...) {
    throw zarn::base::Exception("Base64 encoding failed!", std::current_exception());
  }
}

const std::string& WindowsPowerShell::encodedPrefix() {
  // 1,200 bytes in UTF-16LE, a multiple of 3: its Base64 text has no padding, so the body's
  // Base64 text can simply follow it.
  static const std::string encoded = toUTF16LEBase64(scriptPrefix());
  return encoded;
}

std::string WindowsPowerShell::scriptBody(const std::vector<std::string>& guids) {
  std::string body;
  for (const auto& g : guids) body += "[Dir]::GetKnownFolderPath(\"" + g + "\")\n";
  // The brace closes the block that scriptPrefix opens with "& {", so neither part parses without
  // the other.
  return body + "}";
}

// Only the body is encoded on each call. Whoever edits the prefix script has to keep its UTF-16LE
// length a multiple of 3, or an '=' would end up in the middle of the joined text.
std::string WindowsPowerShell::encodedCommand(const std::vector<std::string>& guids) {
  return encodedPrefix() + toUTF16LEBase64(scriptBody(guids));
}

// Either switch is enough. The environment variable has to be exactly "true", while the property
// is compared without letter case.
bool WindowsPowerShell::debug() {
  if (host_->env("QUARRY_DIRECTORIES_POWERSHELL_DEBUG") == "true") return true;
  auto p = zarn::base::SystemProperties::get("quarry.directories.powershell-debug");
  return p && zarn::base::asciiLower(*p) == "true";
}

// Returns exactly `lines` slots, those without an answer empty. A line ends at "\n", "\r" or
// "\r\n", and a last line without an ending counts if it holds text: with three lines wanted, the
// output "a\r\nb" gives a, b and an empty slot.
std::vector<std::optional<std::string>> WindowsPowerShell::runCommands(
    std::size_t lines, const std::vector<std::string>& command) {
  if (debug()) {
    std::string text = "Running command";
    for (const auto& w : command) text += " " + w;
    host_->debugLine(text);
  }
  std::unique_ptr<WindowsShellHost::Output> out = host_->start(command);
  std::vector<std::optional<std::string>> answers;
  std::string current;
  // Lives outside the read loop so that a "\r\n" cut in two by a chunk boundary still ends one
  // line, not two.
  bool pendingCr = false;
  bool atEnd = false;
  while (answers.size() < lines && !atEnd) {
    std::optional<std::string> chunk = out->read();
    if (!chunk) {
      atEnd = true;
      if (!current.empty()) answers.emplace_back(std::move(current));
      break;
    }
    for (char c : *chunk) {
      if (answers.size() >= lines) break;
      if (pendingCr) {
        pendingCr = false;
        if (c == '\n') continue;
      }
      if (c == '\n' || c == '\r') {
        answers.emplace_back(std::move(current));
        current.clear();
        pendingCr = c == '\r';
        continue;
      }
      current += c;
    }
  }
  out.reset();  // destroys the process without waiting for it
  answers.resize(lines);
  if (host_->windows() && answers[0] && answers[0]->rfind("\xEF\xBB\xBF", 0) == 0)
    answers[0]->erase(0, 3);
  return answers;
}

// Goes through the directories in order until one existing executable can be started and read. If
// none can, the first failure is thrown, not the last. A run that prints too few lines still
// counts as a success, its missing slots left empty.
std::vector<std::optional<std::string>> WindowsPowerShell::runWinCommands(
    std::size_t lines, const std::vector<std::string>& dirs, const std::string& encoded) {
  std::exception_ptr first;
  for (const auto& dir : dirs)
    for (const char* exe : kExecutables) {
      std::string candidate = joinWindows(dir, exe);
      if (!host_->exists(candidate)) continue;
      try {
        return runCommands(lines, {candidate, "-NoProfile", "-EncodedCommand", encoded});
      } catch (const zarn::base::IoException&) {
        if (!first) first = std::current_exception();
      }
    }
  if (first) std::rethrow_exception(first);
  throw zarn::base::IoException("no directories");
}

// Tries the directory under SystemRoot, or under the usual Windows directory when that is unset,
// then each entry of the Program Files directory. Entries are not checked to be directories: for a
// plain file, the joined executable path does not exist and is passed over.
std::vector<std::optional<std::string>> WindowsPowerShell::windowsFallback(
    std::size_t lines, const std::string& encoded) {
  std::vector<std::string> dirs{host_->env("SystemRoot").value_or("C:\\Windows") +
                                "\\System32\\WindowsPowerShell\\v1.0\\"};
  if (auto entries = host_->list("C:\\Program Files\\Powershell"))
    dirs.insert(dirs.end(), entries->begin(), entries->end());
  try {
    return runWinCommands(lines, dirs, encoded);
  } catch (const zarn::base::IoException&) {
    throw zarn::base::IoException(
        "Couldn't find pwsh.exe or powershell.exe on path or in default system locations",
        std::current_exception());
  }
}

// The same encoded command serves both attempts. An IoException from the fallback reaches the
// caller, whereas a single missing answer only becomes the empty text.
std::vector<std::string> WindowsPowerShell::winDirs(const std::vector<std::string>& guids) {
  std::string encoded = encodedCommand(guids);
  std::vector<std::string> dirs;
  if (auto path = host_->env("Path")) dirs = split(*path, ';');
  std::vector<std::optional<std::string>> answers;
  if (dirs.empty()) {
    answers = windowsFallback(guids.size(), encoded);
  } else {
    try {
      answers = runWinCommands(guids.size(), dirs, encoded);
    } catch (const zarn::base::IoException&) {
      answers = windowsFallback(guids.size(), encoded);
    }
  }
  std::vector<std::string> out;
  for (auto& a : answers) out.push_back(a.value_or(""));
  return out;
}

std::vector<std::string> WindowsJni::winDirs(const std::vector<std::string>& guids) {
  std::vector<std::string> out;
  for (const auto& g : guids)
    out.push_back(jniutils::WindowsKnownFolders::knownFolderPath("{" + g + "}"));
  return out;
}

// Reduces the version to its leading number: "1.8.0" loses its "1." and gives 8, "17.0.2" gives
// 17, and both take the native library, while "22.0.1" takes PowerShell. In "22-ea" the leading
// part is the whole text, which is no number, so it takes PowerShell too.
WindowsFactory WindowsJni::getJdkAwareSupplier(const std::string& javaVersion) {
  std::string v = javaVersion;
  if (v.rfind("1.", 0) == 0) v = v.substr(2);
  std::string major = v.substr(0, v.find('.'));
  int n = 0;
  // At most eight digits are accepted, which an int holds without overflow; a longer part counts
  // as no number.
  bool number = !major.empty() && major.size() < 9;
  for (char c : major) {
    if (c < '0' || c > '9') number = false;
    if (number) n = n * 10 + (c - '0');
  }
  // A version whose leading part is no number is taken as a current runtime.
  if (!number || n >= 22) return WindowsDefault::factory();
  return [] { return std::unique_ptr<Windows>(new WindowsJni()); };
}

WindowsFactory WindowsJni::getJdkAwareSupplier() {
  // An unset property reads as "0", a number below 22, and so selects the native library.
  return getJdkAwareSupplier(zarn::base::SystemProperties::getOr("java.version", "0"));
}

WindowsFactory WindowsDefault::factory() {
  return [] { return std::unique_ptr<Windows>(new WindowsPowerShell()); };
}

}  // namespace quarry::paths::dirs
