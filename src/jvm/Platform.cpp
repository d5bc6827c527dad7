/*
 * Works out the operating system and processor names of the running machine, telling Linux on musl
 * from other Linux. The detect functions hold the rules and take their inputs as arguments or
 * through a PlatformProbe; the JvmChannel methods feed them system properties and the real probe.
 * Results pass through once into a shared Detected, so a finished detection is not repeated.
 */
#include <atomic>
#include <filesystem>
#include <mutex>

#include "jvm/JvmChannel.h"
#include "jvm/detail/Run.h"
#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"
#include "lib/unicode/CaseMapping.h"

namespace quarry::jvm {

namespace {

using zarn::unicode::englishLower;

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::vector<std::string> listDirectory(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A path that is missing or is no directory counts as empty, while a failure to open or walk a
  // real one throws.
  if (!fs::is_directory(dir, ec)) return {};
  std::vector<std::string> names;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) throw zarn::base::IoException(dir + ": " + ec.message());
  return names;
}

}  // namespace

PlatformProbe PlatformProbe::system() {
  PlatformProbe p;
  p.run =
      [](const std::vector<std::string>& command) -> std::optional<std::pair<std::string, int>> {
    try {
      auto r = detail::runMerged(command, {}, false);
      return std::make_pair(std::move(r.output), r.exitCode);
    } catch (const zarn::base::IoException&) {
      // A program that cannot start gives no value, and detectMusl then moves on to its next
      // probe.
      return std::nullopt;
    }
  };
  p.listNames = listDirectory;
  return p;
}

namespace platform {

// The first match wins: "Mac OS X" is lowercased and gives darwin, while "Darwin" holds none of
// the three words and gives a left value. isMusl is called for Linux names alone, and an unknown
// answer gives plain linux.
PlatformName detectOs(const std::optional<std::string>& osName,
                      const std::function<std::optional<bool>()>& isMusl) {
  const std::string name = englishLower(std::string_view(osName.value_or("")));
  if (contains(name, "windows")) return PlatformName::right("windows");
  if (contains(name, "linux"))
    return PlatformName::right(isMusl() == std::optional<bool>(true) ? "linux-musl" : "linux");
  if (contains(name, "mac")) return PlatformName::right("darwin");
  return PlatformName::left("Unrecognized OS: " + name);
}

PlatformName detectArchitecture(const std::optional<std::string>& osArch) {
  const std::string arch = englishLower(std::string_view(osArch.value_or("")));
  if (arch == "x86_64" || arch == "amd64") return PlatformName::right("amd64");
  if (arch == "aarch64") return PlatformName::right("arm64");
  if (arch == "arm") return PlatformName::right("arm");
  return PlatformName::left("Unrecognized CPU architecture: " + arch);
}

std::optional<bool> detectMusl(const PlatformProbe& probe) {
  if (auto r = probe.run({"getconf", "GNU_LIBC_VERSION"}); r && r->second == 0) return false;
  // musl's ldd prints its version to standard error and exits with 1, so that code is accepted too
  // and the merged output is searched.
  if (auto r = probe.run({"ldd", "--version"});
      r && (r->second == 0 || r->second == 1) && contains(r->first, "musl"))
    return true;
  // Every name is tested for the GNU marker before any for the musl ones.
  const std::vector<std::string> lib = probe.listNames("/lib");
  for (const auto& n : lib)
    if (contains(n, "-linux-gnu")) return false;
  for (const auto& n : lib)
    if (contains(n, "libc.musl-") || contains(n, "ld-musl-")) return true;
  for (const auto& n : probe.listNames("/usr/sbin"))
    if (contains(n, "glibc")) return false;
  return std::nullopt;
}

}  // namespace platform

namespace {

// The three once-computed values share one re-entrant lock, so that the operating system can
// ask for the C library while it holds it. A value is published only after it is stored.
struct Detected {
  std::recursive_mutex lock;
  std::atomic<bool> osDone{false}, archDone{false}, muslDone{false};
  PlatformName os = PlatformName::left("");
  PlatformName arch = PlatformName::left("");
  std::optional<bool> musl;
};

Detected& detected() {
  static Detected d;
  return d;
}

// The lock-free load pairs with the release store, so a caller that sees true also sees the
// finished slot. The load under the lock catches a thread that waited while another computed. If
// compute throws, done stays false and the next call tries again.
template <class T, class F>
const T& once(std::atomic<bool>& done, T& slot, F compute) {
  Detected& d = detected();
  if (done.load(std::memory_order_acquire)) return slot;
  std::lock_guard guard(d.lock);
  if (!done.load(std::memory_order_relaxed)) {
    slot = compute();
    done.store(true, std::memory_order_release);
  }
  return slot;
}

}  // namespace

std::optional<bool> JvmChannel::isMusl() {
  Detected& d = detected();
  return once(d.muslDone, d.musl, [] { return platform::detectMusl(PlatformProbe::system()); });
}

const PlatformName& JvmChannel::currentOs() {
  Detected& d = detected();
  return once(d.osDone, d.os, [] {
    return platform::detectOs(zarn::base::SystemProperties::get("os.name"),
                              [] { return JvmChannel::isMusl(); });
  });
}

const PlatformName& JvmChannel::currentArchitecture() {
  Detected& d = detected();
  return once(d.archDone, d.arch, [] {
    return platform::detectArchitecture(zarn::base::SystemProperties::get("os.arch"));
  });
}

std::string JvmChannel::defaultOs() {
  const PlatformName& os = currentOs();
  // The left value is cached like a name, so later calls throw the same message without detecting
  // again.
  if (os.isLeft()) throw zarn::base::Exception(os.leftValue());
  return os.rightValue();
}

std::string JvmChannel::defaultArchitecture() {
  const PlatformName& arch = currentArchitecture();
  if (arch.isLeft()) throw zarn::base::Exception(arch.leftValue());
  return arch.rightValue();
}

}  // namespace quarry::jvm
