/*
 * Models profiles as plain data whose activation combines property, operating-system and JDK
 * conditions. One Os type serves both sides of the system test: the condition stored in an
 * Activation and the running system handed to isActive. Os keeps its fields as given and puts
 * their normalized forms in a lazily filled cache, which equality ignores and copying does not
 * carry over. A Profile refers to its dependencies through shared pointers to const, so copying a
 * Profile does not copy them.
 */
#pragma once
// POM profiles and the rules that decide whether one is active for a property map, an
// operating system and a JDK version.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>
#include "lib/base/OnceFlag.h"

#include "resolver/core/Coordinates.h"
#include "resolver/version/Version.h"
#include "resolver/version/VersionInterval.h"

namespace quarry::core {

// A forward declaration is enough because only shared pointers to it are held here; code that
// dereferences one needs the full type.
class Dependency;

class Activation {
 public:
  // An operating-system condition, or the description of the running system.
  class Os {
   public:
    Os() = default;
    Os(std::optional<std::string> arch, std::set<std::string> families,
       std::optional<std::string> name, std::optional<std::string> version)
        : arch_(std::move(arch)),
          families_(std::move(families)),
          name_(std::move(name)),
          version_(std::move(version)) {}
    static Os apply(std::optional<std::string> arch, std::set<std::string> families,
                    std::optional<std::string> name, std::optional<std::string> version) {
      return Os(std::move(arch), std::move(families), std::move(name), std::move(version));
    }
    // Delegates to the four-field constructor so that norm_ gets a fresh cache. Declaring the copy
    // operations leaves Os without move operations, so std::move on an Os copies it and norm_ is
    // never left null.
    Os(const Os& o) : Os(o.arch_, o.families_, o.name_, o.version_) {}
    Os& operator=(const Os& o) {
      if (this != &o) {
        arch_ = o.arch_;
        families_ = o.families_;
        name_ = o.name_;
        version_ = o.version_;
        // The old cache may hold forms of the replaced fields, so it is dropped. References
        // obtained earlier from the normalized accessors end here; self-assignment skips this and
        // keeps them.
        norm_ = std::make_unique<Cache>();
      }
      return *this;
    }

    static const Os& empty();
    static const std::set<std::string>& standardFamilies();
    static const std::set<std::string>& knownFamilies();
    // Families derived from an operating-system name (already lower-cased) and a path separator.
    static std::set<std::string> families(const std::string& name,
                                          const std::string& pathSeparator);
    // The description of a system from its "os.name", "os.arch", "os.version" and "path.separator".
    static Os fromProperties(const std::map<std::string, std::string>& properties);

    const std::optional<std::string>& arch() const noexcept { return arch_; }
    const std::set<std::string>& families() const noexcept { return families_; }
    const std::optional<std::string>& name() const noexcept { return name_; }
    const std::optional<std::string>& version() const noexcept { return version_; }

    // The normalized accessors return references into the cache, valid until this object is
    // assigned to or destroyed.
    const std::optional<std::string>& archNormalized() const { return normalized().arch; }
    const std::set<std::string>& familiesNormalized() const { return normalized().families; }
    const std::optional<std::string>& nameNormalized() const { return normalized().name; }
    const std::optional<std::string>& versionNormalized() const { return normalized().version; }

    bool archMatch(const std::optional<std::string>& systemArch) const;
    bool isActive(const Os& system) const;
    // A field that is present but holds an empty string still counts as a condition.
    bool isEmpty() const noexcept { return !arch_ && families_.empty() && !name_ && !version_; }

    bool operator==(const Os& o) const {
      return arch_ == o.arch_ && families_ == o.families_ && name_ == o.name_ &&
             version_ == o.version_;
    }
    std::size_t hashCode() const noexcept;
    std::string toString() const;

   private:
    struct Normalized {
      std::optional<std::string> arch;
      std::set<std::string> families;
      std::optional<std::string> name;
      std::optional<std::string> version;
    };
    const Normalized& normalized() const;

    std::optional<std::string> arch_;
    std::set<std::string> families_;
    std::optional<std::string> name_;
    std::optional<std::string> version_;
    // Computed once on first use; a copy starts without it.
    struct Cache {
      ::zarn::base::OnceFlag once;
      Normalized value;
    };
    // Reached through a pointer, so the const normalized() can fill it: the constness of an Os
    // does not extend to what norm_ points to.
    std::unique_ptr<Cache> norm_ = std::make_unique<Cache>();
  };

  // A JDK condition: an interval of versions, or version prefixes.
  using Jdk = std::variant<version::VersionInterval, std::vector<version::Version>>;

  // A list rather than a map: order and repeated names are kept, and both count in equality. A
  // name may come without a value.
  std::vector<std::pair<std::string, std::optional<std::string>>> properties;
  Os os;
  std::optional<Jdk> jdk;

  static Activation apply(
      std::vector<std::pair<std::string, std::optional<std::string>>> properties, Os os,
      std::optional<Jdk> jdk) {
    return Activation{std::move(properties), std::move(os), std::move(jdk)};
  }
  static const Activation& empty();

  // A jdk that is set to an empty version list still makes the activation non-empty.
  bool isEmpty() const noexcept { return properties.empty() && os.isEmpty() && !jdk; }
  bool isActive(const std::map<std::string, std::string>& currentProperties, const Os& system,
                const std::optional<version::Version>& jdkVersion) const;

  // The os member is compared by its own operator, so whether a cache has been filled makes no
  // difference.
  bool operator==(const Activation&) const = default;
  std::size_t hashCode() const noexcept;
  std::string toString() const;
};

struct Profile {
  std::string id;
  // Unset is a third state, distinct from false.
  std::optional<bool> activeByDefault;
  Activation activation;
  std::vector<std::pair<Configuration, std::shared_ptr<const Dependency>>> dependencies;
  std::vector<std::pair<Configuration, std::shared_ptr<const Dependency>>> dependencyManagement;
  std::map<std::string, std::string> properties;

  // Declared by hand because a defaulted comparison would compare the dependency pointers by
  // address, not the dependencies they point to.
  bool operator==(const Profile& o) const;
  std::size_t hashCode() const noexcept;
  std::string toString() const;
};

}  // namespace quarry::core
