#pragma once
// Short names, in the resolver's top namespace, for the core types a caller of the front end
// builds requests from:
//
//   auto d = quarry::core::Dependency::apply(
//       quarry::core::Module::apply(quarry::Organization("org.ex"), quarry::ModuleName("lib"), {}),
//       quarry::VersionConstraint::lazy("1.0"));
#include "resolver/core/Coordinates.h"
#include "resolver/core/Dependency.h"
#include "resolver/core/Info.h"
#include "resolver/core/Profile.h"
#include "resolver/core/Project.h"
#include "resolver/core/Repository.h"
#include "resolver/core/Variant.h"
#include "resolver/core/VariantSelector.h"
#include "resolver/engine/ResolutionProcess.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry {

using core::BomDependency;
using core::Classifier;
using core::Info;
using core::ModuleName;
using core::Organization;
using core::Profile;
using core::Project;
using core::Repository;
using core::ResolutionProcess;
using core::Type;
using core::Variant;
using core::VariantSelector;
using maven::MavenRepository;
using version::VersionConstraint;

}  // namespace quarry
