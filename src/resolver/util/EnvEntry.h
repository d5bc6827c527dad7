#pragma once
// A setting that can come from an environment variable or from a system property.
#include <optional>
#include <string>

namespace quarry::util {

struct EnvValues {
  std::optional<std::string> env;
  std::optional<std::string> prop;

  bool operator==(const EnvValues&) const = default;
  std::size_t hashCode() const;
  // "EnvValues(None,Some(v))".
  std::string toString() const;
};

struct EnvEntry {
  std::string envName;
  std::string propName;

  // Both current values, read on every call; which one wins is the caller's business.
  EnvValues read() const;

  bool operator==(const EnvEntry&) const = default;
  std::size_t hashCode() const;
  // "EnvEntry(QUARRY_CACHE,quarry.cache)".
  std::string toString() const { return "EnvEntry(" + envName + "," + propName + ")"; }
};

}  // namespace quarry::util
