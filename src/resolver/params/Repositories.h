#pragma once
// The repositories the resolver knows by name: the local Ivy and Maven repositories of the
// user's machine, and builders of the well-known remote repositories from a repository name.
// They live here, below the front end, because repository strings name them.
#include <memory>
#include <string>

#include "resolver/ivy/IvyRepository.h"
#include "resolver/maven/MavenRepository.h"

namespace quarry {

using IvyRepositoryPtr = std::shared_ptr<const ivy::IvyRepository>;

class LocalRepositories {
 public:
  // The Ivy home as a file URL ending in "/": the system property "quarry.ivy.home", else
  // "ivy.home", else ".ivy2" in "user.home". Computed once, on first successful use.
  static const std::string& ivy2HomeUri();
  // The default Ivy layout under "local/" of the Ivy home; drops info attributes.
  static const IvyRepositoryPtr& ivy2Local();

  struct Dangerous {
    // The Ivy cache directory ("cache/" of the Ivy home) read as an Ivy repository.
    static const IvyRepositoryPtr& ivy2Cache();
    // ".m2/repository" in the user's home.
    static const maven::MavenRepository::Ptr& maven2Local();
  };
};

class Repositories {
 public:
  // The fixed roots of the repositories named by a single word.
  static const std::string& centralRoot();
  static const std::string& scalaIntegrationRoot();
  static const std::string& jitpackRoot();
  static const std::string& clojarsRoot();
  static const std::string& jcenterRoot();
  static const std::string& googleRoot();
  static const std::string& gcsRoot();
  static const std::string& gcsEuRoot();
  static const std::string& gcsAsiaRoot();

  // Builders; the name is used as it is, also when empty.
  static maven::MavenRepository::Ptr central();
  static maven::MavenRepository::Ptr centralRepository(const std::string& name);
  static maven::MavenRepository::Ptr sonatype(const std::string& name);
  static maven::MavenRepository::Ptr sonatypeS01(const std::string& name);
  static maven::MavenRepository::Ptr apache(const std::string& name);
  static maven::MavenRepository::Ptr typesafe(const std::string& name);
  static maven::MavenRepository::Ptr sbtMaven(const std::string& name);
  static maven::MavenRepository::Ptr bintray(const std::string& id);
  static IvyRepositoryPtr typesafeIvy(const std::string& name);
  static IvyRepositoryPtr sbtPlugin(const std::string& name);
  static IvyRepositoryPtr bintrayIvy(const std::string& id);
};

}  // namespace quarry
