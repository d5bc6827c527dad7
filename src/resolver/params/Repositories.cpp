#include "resolver/params/Repositories.h"

#include <mutex>
#include <optional>

#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"
#include "resolver/core/Records.h"
#include "resolver/params/detail/Url.h"

namespace quarry {

namespace {

std::string userHome() {
  auto home = zarn::base::SystemProperties::get("user.home");
  if (!home) throw core::NoSuchElement("key not found: user.home");
  return *home;
}

// The two singletons' locks: code holding the first never takes the second.
std::mutex& localLock() {
  static std::mutex m;
  return m;
}
std::mutex& dangerousLock() {
  static std::mutex m;
  return m;
}

// Computes a value once under lock; a computation that throws stores nothing.
template <class T, class F>
const T& once(std::mutex& lock, std::optional<T>& slot, F&& compute) {
  std::lock_guard guard(lock);
  if (!slot) slot.emplace(compute());
  return *slot;
}

IvyRepositoryPtr ivyUnder(const std::string& base, bool dropInfoAttributes) {
  ivy::IvyRepository::Fields f;
  f.pattern = ivy::Pattern::defaultLayout().addPrefix(base);
  f.withChecksums = true;
  f.withSignatures = true;
  f.withArtifacts = true;
  f.dropInfoAttributes = dropInfoAttributes;
  f.versionsCheckHasModule = true;
  return ivy::IvyRepository::make(std::move(f));
}

const std::string kCentralPortal = "https://central.sonatype.com";
const std::string kSonatype = "https://oss.sonatype.org";
const std::string kSonatypeS01 = "https://s01.oss.sonatype.org";
const std::string kApache = "https://repository.apache.org";
const std::string kTypesafe = "https://repo.typesafe.com";
const std::string kSbt = "https://repo.scala-sbt.org";
const std::string kBintray = "https://dl.bintray.com";

}  // namespace

const std::string& LocalRepositories::ivy2HomeUri() {
  static std::optional<std::string> value;
  return once(localLock(), value, [] {
    using zarn::base::SystemProperties;
    std::optional<std::string> dir = SystemProperties::get("quarry.ivy.home");
    if (!dir) dir = SystemProperties::get("ivy.home");
    if (!dir) dir = userHome() + "/.ivy2/";
    return params::detail::fileUrl(*dir, true);
  });
}

const IvyRepositoryPtr& LocalRepositories::ivy2Local() {
  static std::optional<IvyRepositoryPtr> value;
  // The home is computed before the lock is taken: its own computation takes the same lock.
  const std::string& home = ivy2HomeUri();
  return once(localLock(), value, [&] { return ivyUnder(home + "local/", true); });
}

const IvyRepositoryPtr& LocalRepositories::Dangerous::ivy2Cache() {
  static std::optional<IvyRepositoryPtr> value;
  const std::string& home = ivy2HomeUri();
  return once(dangerousLock(), value, [&] {
    const std::string layout = "(scala_[scalaVersion]/)(sbt_[sbtVersion]/)[organisation]/[module]/";
    auto parsed = ivy::IvyRepository::parse(
        home + "cache/" + layout + "[type]s/[artifact]-[revision](-[classifier]).[ext]",
        home + "cache/" + layout + "[type]-[revision](-[classifier]).[ext]", std::nullopt, {},
        false, false, true, true, std::nullopt, true);
    if (parsed.isLeft()) throw zarn::base::Exception("Cannot happen");
    return std::make_shared<const ivy::IvyRepository>(parsed.rightValue());
  });
}

const maven::MavenRepository::Ptr& LocalRepositories::Dangerous::maven2Local() {
  static std::optional<maven::MavenRepository::Ptr> value;
  return once(dangerousLock(), value, [] {
    return maven::MavenRepository::apply(params::detail::fileUrl(userHome(), true) +
                                         ".m2/repository");
  });
}

#define ZARN_ROOT(fn, text)               \
  const std::string& Repositories::fn() { \
    static const std::string root = text; \
    return root;                          \
  }
ZARN_ROOT(centralRoot, "https://repo1.maven.org/maven2")
ZARN_ROOT(scalaIntegrationRoot, "https://scala-ci.typesafe.com/artifactory/scala-integration")
ZARN_ROOT(jitpackRoot, "https://jitpack.io")
ZARN_ROOT(clojarsRoot, "https://repo.clojars.org")
ZARN_ROOT(jcenterRoot, "https://jcenter.bintray.com")
ZARN_ROOT(googleRoot, "https://maven.google.com")
ZARN_ROOT(gcsRoot, "https://maven-central.storage-download.googleapis.com/maven2")
ZARN_ROOT(gcsEuRoot, "https://maven-central-eu.storage-download.googleapis.com/maven2")
ZARN_ROOT(gcsAsiaRoot, "https://maven-central-asia.storage-download.googleapis.com/maven2")
#undef ZARN_ROOT

maven::MavenRepository::Ptr Repositories::central() {
  return maven::MavenRepository::apply(centralRoot());
}
maven::MavenRepository::Ptr Repositories::centralRepository(const std::string& name) {
  return maven::MavenRepository::apply(kCentralPortal + "/repository/" + name);
}
maven::MavenRepository::Ptr Repositories::sonatype(const std::string& name) {
  return maven::MavenRepository::apply(kSonatype + "/content/repositories/" + name);
}
maven::MavenRepository::Ptr Repositories::sonatypeS01(const std::string& name) {
  return maven::MavenRepository::apply(kSonatypeS01 + "/content/repositories/" + name);
}
maven::MavenRepository::Ptr Repositories::apache(const std::string& name) {
  return maven::MavenRepository::apply(kApache + "/content/repositories/" + name);
}
maven::MavenRepository::Ptr Repositories::typesafe(const std::string& name) {
  return maven::MavenRepository::apply(kTypesafe + "/typesafe/" + name);
}
maven::MavenRepository::Ptr Repositories::sbtMaven(const std::string& name) {
  return maven::MavenRepository::apply(kSbt + "/scalasbt/maven-" + name);
}
maven::MavenRepository::Ptr Repositories::bintray(const std::string& id) {
  return maven::MavenRepository::apply(kBintray + "/" + id);
}
IvyRepositoryPtr Repositories::typesafeIvy(const std::string& name) {
  return ivyUnder(kTypesafe + "/typesafe/ivy-" + name + "/", false);
}
IvyRepositoryPtr Repositories::sbtPlugin(const std::string& name) {
  return ivyUnder(kSbt + "/scalasbt/sbt-plugin-" + name + "/", false);
}
IvyRepositoryPtr Repositories::bintrayIvy(const std::string& id) {
  std::string trimmed = id;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  return ivyUnder(kBintray + "/" + trimmed + "/", false);
}

}  // namespace quarry
