#pragma once
// Mirror files ("mirror.properties"): per mirror name N the keys N.to (the target URL; its
// presence declares the mirror), N.from (source URL prefixes separated by ";") and N.type
// ("maven" or "tree", default "tree"). Records come in the file's order of their ".to" keys.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/Exception.h"
#include "resolver/config/Properties.h"

namespace quarry::paths {

class MirrorPropertiesException : public zarn::base::Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override {
    return "quarry.paths.Mirror.MirrorPropertiesException";
  }
};

struct Mirror {
  std::vector<std::string> from;
  std::string to;
  std::string type;

  bool operator==(const Mirror&) const = default;
  std::size_t hashCode() const;
  // "Mirror(from=List(A, B), to=C, type=tree)"
  std::string toString() const;

  // fromEnv when set and not empty, else fromProps when set and not empty, else
  // "mirror.properties" in each configuration directory, in order. Nothing is looked up.
  static std::vector<std::string> defaultConfigFiles(
      const std::optional<std::string>& fromEnv, const std::optional<std::string>& fromProps,
      const std::vector<std::string>& configDirectories);
  // fromEnv if present (also when empty), else fromProps if present, else nothing.
  static std::optional<std::string> extraConfigFile(const std::optional<std::string>& fromEnv,
                                                    const std::optional<std::string>& fromProps);

  // Reads the file as ISO 8859-1 and interprets it; an interpretation failure is wrapped in
  // "Parsing <path>". A file that cannot be read fails with the file system's error.
  static std::vector<Mirror> parse(const std::string& path);
  static std::vector<Mirror> parse(const credentials::Properties& table);
};

}  // namespace quarry::paths
