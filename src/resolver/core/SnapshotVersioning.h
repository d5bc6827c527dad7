/*
 * Plain records that compare by content: a SnapshotVersioning holds the module, its versions and a
 * list of SnapshotVersion entries.
 */
#pragma once
// What a snapshot version directory's metadata says: which timestamped file stands for which
// classifier and extension.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolver/core/Coordinates.h"
#include "resolver/version/Version.h"
#include "resolver/version/Versions.h"

namespace quarry::core {

class Module;

struct SnapshotVersion {
  Classifier classifier;
  Extension extension;
  version::Version value0;
  std::optional<Versions::DateTime> updated;

  bool operator==(const SnapshotVersion&) const = default;
  std::size_t hashCode() const noexcept;
  std::string toString() const;
};

struct SnapshotVersioning {
  std::shared_ptr<const Module> module;
  version::Version version0;
  version::Version latest0;
  version::Version release0;
  std::string timestamp;
  // Absent is not the same as 0, either in equality or in the hash.
  std::optional<std::int32_t> buildNumber;
  std::optional<bool> localCopy;
  std::optional<Versions::DateTime> lastUpdated;
  std::vector<SnapshotVersion> snapshotVersions;

  // Written out rather than defaulted, since the default would compare module by address and tell
  // apart equal modules held in separate objects.
  bool operator==(const SnapshotVersioning& o) const;
  std::size_t hashCode() const noexcept;
  std::string toString() const;
};

}  // namespace quarry::core
