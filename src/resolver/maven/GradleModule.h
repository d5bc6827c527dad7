#pragma once
// Gradle module metadata: the records a ".module" document is read into, their decoding from
// JSON through the pull reader, and their conversion into a variant-based project.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/Exception.h"
#include "lib/jsonpull/JsonReader.h"
#include "lib/visitor/LinkedHashMap.h"
#include "resolver/core/Project.h"

namespace quarry::maven {

// One of the conversion's two failures: a dependency's version entries fit no known shape, or
// its requirement and preference cannot be merged.
class GradleModuleException : public zarn::base::Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override {
    return "quarry.maven.GradleModuleException";
  }
};

struct GradleModule {
  // An attribute value; a JSON integer is held as its decimal text.
  struct StringOrInt {
    std::string value;
    bool operator==(const StringOrInt&) const = default;
    std::string toString() const { return "StringOrInt(" + value + ")"; }
  };

  // A version-object value: one text, or a list of texts.
  struct StringOrSeqString {
    std::variant<std::string, std::vector<std::string>> value;
    bool operator==(const StringOrSeqString&) const = default;
    std::string toString() const;
  };

  // Insertion-ordered; a key given twice keeps the later value at the place of the first.
  using AttributeMap = vostel::core::LinkedHashMap<std::string, StringOrInt>;
  using VersionMap = vostel::core::LinkedHashMap<std::string, StringOrSeqString>;
  using TextMap = vostel::core::LinkedHashMap<std::string, std::string>;

  struct Component {
    std::string group;
    std::string module;
    std::string version;
    AttributeMap attributes;
    bool operator==(const Component&) const = default;
    std::string toString() const;
  };

  struct ModuleDependency {
    std::string group;
    std::string module;
    VersionMap version0;
    AttributeMap attributes;
    std::optional<bool> endorseStrictVersions;

    // The form in which a dependency object is read.
    struct Helper {
      std::string group;
      std::string module;
      VersionMap version;
      AttributeMap attributes;
      std::optional<bool> endorseStrictVersions;
    };
    static ModuleDependency fromHelper(Helper h);

    // The single-text entries of version0, in document order; list-valued entries left out.
    TextMap version() const;
    bool operator==(const ModuleDependency&) const = default;
    std::string toString() const;
  };

  // Size and digests are kept as the document gives them; nothing checks them.
  struct ModuleFile {
    std::string name;
    std::string url;
    std::optional<std::int64_t> size;
    std::optional<std::string> sha512, sha256, sha1, md5;
    bool operator==(const ModuleFile&) const = default;
    std::string toString() const;
  };

  struct Capability {
    std::string group;
    std::string name;
    std::string version;  // empty: any version
    bool operator==(const Capability&) const = default;
    std::string toString() const;
  };

  struct AvailableAt {
    std::string url;
    std::string group;
    std::string module;
    std::string version;
    bool operator==(const AvailableAt&) const = default;
    std::string toString() const;
  };

  class Variant {
   public:
    std::string name;
    AttributeMap attributes;
    std::vector<ModuleDependency> dependencies;
    std::vector<ModuleDependency> dependencyConstraints;
    std::vector<ModuleFile> files;
    std::optional<AvailableAt> availableAt;  // "available-at"
    std::vector<Capability> capabilities;

    Variant() = default;
    Variant(const Variant& o);
    Variant& operator=(const Variant& o);
    Variant(Variant&&) noexcept;
    Variant& operator=(Variant&&) noexcept;

    // attributes with every value as its text; computed on first use and kept.
    const std::map<std::string, std::string>& attributesMap() const;

    // The cached map takes no part.
    bool operator==(const Variant& o) const;
    std::string toString() const;

   private:
    struct Cache {
      std::once_flag once;
      std::map<std::string, std::string> map;
    };
    mutable std::unique_ptr<Cache> cache_ = std::make_unique<Cache>();
  };

  std::string formatVersion;
  Component component;
  std::vector<Variant> variants;

  bool operator==(const GradleModule&) const = default;
  std::string toString() const;

  // The variant-based project of the document, for actualComponent when given (else the
  // document's own component). Throws GradleModuleException for a dependency version it
  // cannot read, and the records' validation failures.
  core::Project project(const std::optional<Component>& actualComponent) const;

  // "compile", "runtime" extending "compile", "test" extending "runtime".
  static const std::map<core::Configuration, std::vector<core::Configuration>>& configurations();
};

// The decoder of module documents over the pull reader. Listed keys are matched exactly, a
// listed key given twice fails before its value is read, unlisted keys are skipped with their
// values, absent optional keys take their defaults, and null is accepted only where a default
// exists. An attributes or version object of more than 1024 entries fails.
class GradleModuleCodec final : public jsonpull::core::JsonValueCodec<GradleModule> {
 public:
  // Built once, on first use, and shared.
  static const GradleModuleCodec& instance();
  GradleModule decodeValue(jsonpull::core::JsonReader& in,
                           const GradleModule& defaultValue) const override;
  GradleModule nullValue() const override { return GradleModule{}; }
};

}  // namespace quarry::maven
