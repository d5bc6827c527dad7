/*
 * Names the index module and jar entry of a platform, and gives a module reference its value
 * semantics. Operating system and architecture pass unchecked into both names, so they must
 * already be in the index's spelling.
 */
#include "jvm/JvmChannel.h"

namespace quarry::jvm {

std::string JvmChannel::perPlatformIndexEntry(std::string_view os, std::string_view architecture) {
  return "quarry/jvm/indices/v1/" + std::string(os) + "-" + std::string(architecture) + ".json";
}

core::ModulePtr JvmChannel::centralModule(const std::string& operatingSystem,
                                          const std::string& architecture) {
  return core::Module::apply(core::Organization(std::string(indexOrganization)),
                             core::ModuleName("index-" + operatingSystem + "-" + architecture), {});
}

core::ModulePtr JvmChannel::centralModule() {
  // Detected in a statement of its own because C++ leaves the order of arguments open: when both
  // detections would fail, the error thrown is the one about the operating system.
  std::string os = defaultOs();
  return centralModule(os, defaultArchitecture());
}

bool JvmChannel::FromModule::operator==(const FromModule& o) const {
  return core::ValueEq<core::Module>()(module, o.module) &&
         (versionConstraint == o.versionConstraint ||
          (versionConstraint && o.versionConstraint && *versionConstraint == *o.versionConstraint));
}

std::size_t JvmChannel::FromModule::hashCode() const {
  // A null pointer counts as 0, which fits an equality that accepts two null constraints as equal.
  return (module ? module->hashCode() : 0) * 31 +
         (versionConstraint ? versionConstraint->hash() : 0);
}

std::string JvmChannel::FromModule::toString() const {
  return "FromModule(" + (module ? module->repr() : std::string("null")) + ", " +
         (versionConstraint ? versionConstraint->toString() : std::string("null")) + ")";
}

}  // namespace quarry::jvm
