/*
 * Answers three questions through a native library: the console size, a user environment variable
 * and a known-folder path. Each goes through NativeApi::get(), which on first use loads the
 * library, asks the registered providers for an implementation and keeps the result for the
 * process. DefaultNativeApi then turns each operation into a call of a library entry point, and
 * the Windows* helpers parse the text that comes back. Providers and loader sit in one locked
 * registry, so replacements must be set before the first get() to have an effect on it.
 */
#include "resolver/platform/JniUtils.h"

#include <atomic>
#include <filesystem>
#include <mutex>

#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"
#include "resolver/platform/detail/Platform.h"

namespace quarry::jniutils {

namespace {

// Allocated once and never freed, so the lock stays usable while other static objects are being
// destroyed. The registry and the instance below are kept the same way.
std::mutex& loadLock() {
  static auto* m = new std::mutex();
  return *m;
}

// The lock guards both fields. By default DefaultNativeApi is the one primary provider and the
// low-priority list is empty.
struct Registry {
  std::mutex lock;
  NativeApi::Providers providers{{[] { return std::make_shared<DefaultNativeApi>(); }}, {}};
  LoadWindowsLibrary::Loader loader = [](const std::string& p, bool isPath) {
    detail::loadLibrary(p, isPath);
  };
};
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

// No lock, as the instance lookup is specified: readers see a whole pointer or none.
std::atomic<std::shared_ptr<NativeApi>>& instance() {
  static auto* i = new std::atomic<std::shared_ptr<NativeApi>>();
  return *i;
}

// Throws UnsatisfiedLink when no loaded library has the name. The callers keep the result in a
// function-local static, which stays uninitialised after a throw, so the next call searches again.
template <class Fn>
Fn entry(const char* name) {
  return reinterpret_cast<Fn>(detail::findEntryPoint(name));
}

std::optional<std::string> text(const char* p) {
  if (!p) return std::nullopt;
  return std::string(p);
}

// Copies up to the first NUL and puts one NUL back, because Bytes values carry their terminator;
// text() above leaves it off.
std::optional<Bytes> bytes(const char* p) {
  if (!p) return std::nullopt;
  return std::string(p) + '\0';
}

}  // namespace

std::int32_t parseInt32(const std::string& t) {
  std::size_t i = 0;
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    i = 1;
  }
  // Catches the empty text as well as a lone sign.
  if (i == t.size()) throw NumberFormat(t);
  std::int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') throw NumberFormat(t);
    v = v * 10 + (t[i] - '0');
    // Checked after each digit, so v cannot overflow 64 bits however long the text is. 2147483648
    // itself must pass here because it is valid after a minus sign; without one, line-end check
    // below rejects it.
    if (v > 2147483648LL) throw NumberFormat(t);
  }
  if (negative) v = -v;
  if (v > 2147483647LL) throw NumberFormat(t);
  return static_cast<std::int32_t>(v);
}

std::int32_t TerminalSize::hashCode() const { return detail::sizeHash(width, height); }

std::string TerminalSize::toString() const {
  return detail::sizeText("TerminalSize", width, height);
}

Bytes CString::toC(const std::string& t) { return t + '\0'; }

std::optional<std::string> CString::fromC(const std::optional<Bytes>& b) {
  if (!b) return std::nullopt;
  std::string_view v = *b;
  while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
  std::string out;
  // decodeUtf8 moves i past the character it read; the loop has no increment of its own.
  for (std::size_t i = 0; i < v.size();) zarn::base::appendUtf8(out, zarn::base::decodeUtf8(v, i));
  return out;
}

// An instance given to set() beforehand is returned without any loading. If loading or a provider
// throws, nothing is stored and the next call starts over. Only the first provider of each list is
// asked, and a null from the primary one falls through to the low-priority one.
std::shared_ptr<NativeApi> NativeApi::get() {
  if (auto api = instance().load()) return api;
  LoadWindowsLibrary::ensureInitialized();
  // Works on a copy, so the registry lock is not held while a provider runs and a provider may
  // itself call providers() or setProviders().
  Providers p = providers();
  if (!p.primary.empty())
    if (auto api = p.primary.front()()) {
      instance().store(api);
      return api;
    }
  if (!p.lowPriority.empty())
    if (auto api = p.lowPriority.front()()) {
      instance().store(api);
      return api;
    }
  throw zarn::base::Exception(
      "No NativeApi instance available. Could not load a Service for class "
      "quarry.jniutils.NativeApi or class quarry.jniutils.LowPriorityNativeApi");
}

void NativeApi::set(std::shared_ptr<NativeApi> api) { instance().store(std::move(api)); }

NativeApi::Providers NativeApi::providers() {
  std::lock_guard guard(registry().lock);
  return registry().providers;
}

void NativeApi::setProviders(Providers p) {
  std::lock_guard guard(registry().lock);
  registry().providers = std::move(p);
}

std::optional<Bytes> DefaultNativeApi::DeleteUserEnvironmentVariable(const Bytes& name) {
  using Fn = const char* (*)(const char*);
  // Bound once, on the first call that finds the entry point; the library has to be loaded by
  // then, which get() sees to. The other operations follow the same pattern.
  static Fn f = entry<Fn>("DeleteUserEnvironmentVariableNative");
  return bytes(f(name.c_str()));
}
std::optional<std::string> DefaultNativeApi::GetKnownFolderPath(const std::string& id) {
  using Fn = const char* (*)(const char*);
  static Fn f = entry<Fn>("GetKnownFolderPathNative");
  return text(f(id.c_str()));
}
std::optional<std::string> DefaultNativeApi::GetModuleFileName() {
  using Fn = const char* (*)();
  static Fn f = entry<Fn>("GetModuleFileNameNative");
  return text(f());
}
std::optional<Bytes> DefaultNativeApi::GetUserEnvironmentVariable(const Bytes& name) {
  using Fn = const char* (*)(const char*);
  static Fn f = entry<Fn>("GetUserEnvironmentVariableNative");
  return bytes(f(name.c_str()));
}
std::optional<Bytes> DefaultNativeApi::SetUserEnvironmentVariable(const Bytes& name,
                                                                  const Bytes& value) {
  using Fn = const char* (*)(const char*, const char*);
  static Fn f = entry<Fn>("SetUserEnvironmentVariableNative");
  return bytes(f(name.c_str(), value.c_str()));
}
std::optional<std::string> DefaultNativeApi::enableAnsiOutput() {
  using Fn = const char* (*)();
  static Fn f = entry<Fn>("enableAnsiOutputNative");
  return text(f());
}
std::optional<std::string> DefaultNativeApi::terminalSize() {
  using Fn = const char* (*)();
  static Fn f = entry<Fn>("terminalSizeNative");
  return text(f());
}

const std::string& LoadWindowsLibrary::libraryName() {
  static const std::string name = "quarry-winutils-0.3.3";
  return name;
}

std::string LoadWindowsLibrary::dllResourcePath() {
  return "META-INF/native/windows64/" + libraryName() + ".dll";
}

std::optional<std::string> LoadWindowsLibrary::fromClassPath() {
  auto cp = zarn::base::SystemProperties::get("java.class.path");
  if (!cp) return std::nullopt;
  std::string sep = zarn::base::SystemProperties::getOr("path.separator", ":");
  // An empty separator would be found at start every time and the loop would never advance.
  if (sep.empty()) sep = ":";
  std::string file = libraryName() + ".dll";
  std::size_t start = 0;
  // The last entry sets end to the size, so start moves beyond it and the loop ends. With "a:b"
  // start goes 0, 2, 4. A trailing separator only yields an empty entry, which is skipped.
  while (start <= cp->size()) {
    std::size_t end = cp->find(sep, start);
    if (end == std::string::npos) end = cp->size();
    std::string entry = cp->substr(start, end - start);
    start = end + sep.size();
    if (entry.empty()) continue;
    std::filesystem::path p = std::filesystem::absolute(entry);
    std::error_code ec;
    // The error_code form makes an unreadable or absent file count as no match instead of
    // throwing.
    if (p.filename() == file && std::filesystem::is_regular_file(p, ec)) return p.string();
  }
  return std::nullopt;
}

std::optional<std::string> LoadWindowsLibrary::fromResources() { return std::nullopt; }

LoadWindowsLibrary::Loader LoadWindowsLibrary::loader() {
  std::lock_guard guard(registry().lock);
  return registry().loader;
}

void LoadWindowsLibrary::setLoader(Loader l) {
  std::lock_guard guard(registry().lock);
  registry().loader = std::move(l);
}

void LoadWindowsLibrary::ensureInitialized() {
  // Held through the whole search and load, so loads run one at a time. A loader must not call
  // back into this method, since the mutex is not recursive.
  std::lock_guard guard(loadLock());
  std::optional<std::string> file = fromClassPath();
  if (!file) file = fromResources();
  // Copied out under the registry lock, which is released again before the loader runs.
  Loader load = loader();
  if (file)
    load(*file, true);
  else
    load(libraryName(), false);
}

TerminalSize WindowsAnsiTerminal::parseTerminalSize(const std::optional<std::string>& answer) {
  if (!answer) throw zarn::base::IllegalState("No terminal size from native method");
  const std::string& a = *answer;
  // Tested before the colon search, because "error:" contains a colon itself. The 6 below is the
  // length of that prefix.
  if (a.rfind("error:", 0) == 0)
    throw zarn::base::IoException("Error getting terminal size: " + a.substr(6));
  std::size_t colon = a.find(':');
  if (colon == std::string::npos)
    throw zarn::base::Exception("Unexpected output from native method: '" + a + "'");
  // "120:30" has its colon at 3 and gives width 120, height 30. "120:30:1" fails with
  // NumberFormat, as "30:1" is not all digits.
  return {parseInt32(a.substr(0, colon)), parseInt32(a.substr(colon + 1))};
}

TerminalSize WindowsAnsiTerminal::terminalSize() {
  return parseTerminalSize(NativeApi::get()->terminalSize());
}

// The first character of an answer is a marker: "E" makes the rest an error message, any other is
// dropped and the rest is the value, so "Vabc" gives "abc". An empty answer gives an empty value,
// which differs from no answer at all.
std::optional<std::string> WindowsEnvironmentVariables::parseAnswer(
    const std::string& name, const std::optional<std::string>& answer) {
  if (!answer) return std::nullopt;
  if (answer->empty()) return std::string();
  if ((*answer)[0] == 'E')
    throw zarn::base::IoException("Error getting user environment variable " + name + ": " +
                                  answer->substr(1));
  return answer->substr(1);
}

std::optional<std::string> WindowsEnvironmentVariables::get(const std::string& name) {
  auto api = NativeApi::get();
  // fromC strips the NUL that bytes() kept; otherwise an empty answer would arrive as one NUL and
  // miss the empty case in parseAnswer.
  return parseAnswer(name, CString::fromC(api->GetUserEnvironmentVariable(CString::toC(name))));
}

std::string WindowsKnownFolders::knownFolderPath(const std::string& id) {
  return NativeApi::get()->GetKnownFolderPath(id).value_or("");
}

}  // namespace quarry::jniutils
