#pragma once
// Where a JVM index comes from (the index module and its version constraint), and the platform
// the index is read for: the operating system ("linux", "linux-musl", "windows", "darwin") and
// the CPU architecture ("amd64", "arm64", "arm") under the index's names, each detected once
// per process.
//
//   auto channel = JvmChannel::FromModule{JvmChannel::centralModule(),
//                                         version::VersionConstraint::lazy(indexVersion)};
//   std::string os = JvmChannel::defaultOs();  // throws "Unrecognized OS: ..." elsewhere
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resolver/core/Module.h"
#include "resolver/util/Either.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::jvm {

// An error text (left) or a platform name (right).
using PlatformName = util::Either<std::string, std::string>;

// What the C library test reads of the machine; the detection functions take it so that tests
// can stand in for any machine.
struct PlatformProbe {
  // Runs the program with its arguments (standard error merged into the captured output, an
  // input that is never written); the output and the exit code, or nothing when the program
  // could not be started or read.
  std::function<std::optional<std::pair<std::string, int>>(const std::vector<std::string>&)> run;
  // The names of the direct entries of a directory; none when it is not a directory. An I/O
  // failure while listing is thrown.
  std::function<std::vector<std::string>(const std::string&)> listNames;

  // The machine this process runs on.
  static PlatformProbe system();
};

namespace platform {
// The operating system for an "os.name" value; isMusl is asked only on Linux.
PlatformName detectOs(const std::optional<std::string>& osName,
                      const std::function<std::optional<bool>()>& isMusl);
// The architecture for an "os.arch" value.
PlatformName detectArchitecture(const std::optional<std::string>& osArch);
// true for the musl C library, false for the GNU one, nothing when undecided.
std::optional<bool> detectMusl(const PlatformProbe& probe);
}  // namespace platform

class JvmChannel {
 public:
  // The organisation of the published JVM index modules. The launcher's index and the test
  // fixtures both take it from here.
  static constexpr std::string_view indexOrganization = "com.corvent.jvm-index";
  // The entry of a jar that holds the per-platform index, "quarry/jvm/indices/v1/<os>-<arch>.json",
  // and the one that holds the full index.
  static std::string perPlatformIndexEntry(std::string_view os, std::string_view architecture);
  static constexpr std::string_view fullIndexEntry = "index.json";

  // An index published as a Maven module, at the versions the constraint accepts.
  struct FromModule {
    core::ModulePtr module;
    version::VersionConstraintPtr versionConstraint;

    bool operator==(const FromModule& o) const;
    std::size_t hashCode() const;
    // "FromModule(<organization>:<name>, <constraint's text form>)".
    std::string toString() const;
  };

  // The index module of a platform: the index organisation, "index-<os>-<architecture>".
  static core::ModulePtr centralModule(const std::string& operatingSystem,
                                       const std::string& architecture);
  // The same for the default platform; fails like defaultOs() and defaultArchitecture().
  static core::ModulePtr centralModule();

  // Detected on first use from "os.name" (and the C library on Linux) and "os.arch", then
  // kept; a detection that throws keeps nothing and is tried again on the next use.
  static const PlatformName& currentOs();
  static const PlatformName& currentArchitecture();
  static std::optional<bool> isMusl();
  // The detected names; an unrecognised platform throws a plain exception with the error text.
  static std::string defaultOs();
  static std::string defaultArchitecture();
};

}  // namespace quarry::jvm
