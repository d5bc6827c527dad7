/*
 * Gives the snapshot records their hashes and text forms, and SnapshotVersioning its equality.
 * Each hash folds in the same fields that equality compares, in a fixed order with factor 31, and
 * SnapshotVersioning's hash runs SnapshotVersion's over its list. A field that is hashed must also
 * be compared, or equal records could hash apart.
 */
#include "resolver/core/SnapshotVersioning.h"

#include "lib/base/TextForms.h"
#include "resolver/core/Module.h"

namespace quarry::core {

using zarn::base::show;

std::size_t SnapshotVersion::hashCode() const noexcept {
  std::size_t h = classifier.hashCode() * 31 + extension.hashCode();
  h = h * 31 + value0.hash();
  return h * 31 + (updated ? updated->hash() : 0);
}

std::string SnapshotVersion::toString() const {
  return "SnapshotVersion(" + classifier.toString() + ", " + extension.toString() + ", " +
         value0.toString() + ", " + show(updated) + ")";
}

bool SnapshotVersioning::operator==(const SnapshotVersioning& o) const {
  // Compares modules by value: two null pointers are equal, one null is not, and the dereference
  // runs only when both are set.
  bool sameModule = module == o.module || (module && o.module && *module == *o.module);
  return sameModule && version0 == o.version0 && latest0 == o.latest0 && release0 == o.release0 &&
         timestamp == o.timestamp && buildNumber == o.buildNumber && localCopy == o.localCopy &&
         lastUpdated == o.lastUpdated && snapshotVersions == o.snapshotVersions;
}

std::size_t SnapshotVersioning::hashCode() const noexcept {
  std::size_t h = module ? module->hashCode() : 0;
  for (std::size_t x :
       {version0.hash(), latest0.hash(), release0.hash(), std::hash<std::string>{}(timestamp)})
    h = h * 31 + x;
  // An absent build number hashes like build number 85 (0x55); operator== still tells the two
  // apart.
  h = h * 31 + (buildNumber ? static_cast<std::size_t>(*buildNumber) : 0x55);
  // Absent, true and false stay distinct as 0, 1231 and 1237.
  h = h * 31 + (localCopy ? (*localCopy ? 1231 : 1237) : 0);
  h = h * 31 + (lastUpdated ? lastUpdated->hash() : 0);
  for (const auto& s : snapshotVersions) h = h * 31 + s.hashCode();
  return h;
}

std::string SnapshotVersioning::toString() const {
  return "SnapshotVersioning(" + show(module) + ", " + version0.toString() + ", " +
         latest0.toString() + ", " + release0.toString() + ", " + timestamp + ", " +
         show(buildNumber) + ", " + show(localCopy) + ", " + show(lastUpdated) + ", " +
         show(snapshotVersions) + ")";
}

}  // namespace quarry::core
