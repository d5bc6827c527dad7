// Which profiles of a descriptor are active.
#include "resolver/engine/Profiles.h"

namespace quarry::core::rules {

// Decides each profile on its own, from the user's map, the default mark or the activation
// condition, and gathers pointers to the active ones.
bool profileIsActive0(const Profile& profile, const PropertyMap& properties,
                      const Activation::Os& osInfo,
                      const std::optional<version::Version>& jdkVersion,
                      const std::optional<std::map<std::string, bool>>& userActivations) {
  // The user's choice, or else an active-by-default mark, decides without the condition.
  if (userActivations) {
    auto it = userActivations->find(profile.id);
    // An entry of false keeps the profile off even where its condition holds.
    if (it != userActivations->end()) return it->second;
  } else if (profile.activeByDefault.value_or(false)) {
    // Reached only without a map: given even an empty one, a marked profile needs its condition to
    // hold.
    return true;
  }
  return profile.activation.isActive(properties, osInfo, jdkVersion);
}

std::vector<const Profile*> profiles0(
    const Project& project, const PropertyMap& properties, const Activation::Os& osInfo,
    const std::optional<version::Version>& jdkVersion,
    const std::optional<std::map<std::string, bool>>& userActivations) {
  std::vector<const Profile*> out;
  // The pointers lead into the project's profiles, so they must not outlive them.
  for (const auto& p : project.profiles())
    if (profileIsActive0(p, properties, osInfo, jdkVersion, userActivations)) out.push_back(&p);
  return out;
}

}  // namespace quarry::core::rules
