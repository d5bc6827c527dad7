#pragma once
// Which profiles of a descriptor are active, for a property map of the project, the operating
// system and Java version the resolution assumes, and the user's own choices.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "resolver/core/Profile.h"
#include "resolver/core/Project.h"
#include "resolver/engine/ResolutionTypes.h"
#include "resolver/version/Version.h"

namespace quarry::core::rules {

// The active ones, in the project's order.
std::vector<const Profile*> profiles0(
    const Project& project, const PropertyMap& properties, const Activation::Os& osInfo,
    const std::optional<version::Version>& jdkVersion,
    const std::optional<std::map<std::string, bool>>& userActivations);
bool profileIsActive0(const Profile& profile, const PropertyMap& properties,
                      const Activation::Os& osInfo,
                      const std::optional<version::Version>& jdkVersion,
                      const std::optional<std::map<std::string, bool>>& userActivations);

}  // namespace quarry::core::rules
