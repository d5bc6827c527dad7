#pragma once
// Whether a selected version still fits the constraint a dependee wanted: the check that picks
// the colour of a line in the resolver's conflict reports. It is made of the version algebra
// and lives with it, under the name of the reports' helpers (util/Print.h has their colours).
#include "resolver/version/Version.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::util::Print {

// With a bounded interval, whether it contains selected; otherwise whether the preferred version
// agrees with selected on the first two dot-separated parts (false without a preferred version).
bool compatibleVersions(const quarry::version::VersionConstraint& wanted,
                        const quarry::version::Version& selected);

}  // namespace quarry::util::Print
