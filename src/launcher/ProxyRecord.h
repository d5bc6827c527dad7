#pragma once
// The record of the resolver's proxy set-up, "proxy-settings" beside the cached classpath: the
// set-up's report (provision/protocol/ProxySetup.h), the properties it set and everything it
// read to set them as that run saw it. A later run that finds all of these as recorded takes
// the properties from the record without running the set-up. Owner-only, as the properties may
// hold a proxy password: a record open to anyone else, or not the user's own, is not used.
//
// A cache file (CacheFile.h) whose key is the report's version and whose list is the report as
// the reply carries it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provision/protocol/ProxySetup.h"

namespace zarn::launcher {

inline constexpr std::string_view kProxyRecordKey = provision::kProxySetupVersion;
inline constexpr std::string_view kProxyRecordName = "proxy-settings";

std::string renderProxyRecord(const provision::ProxySetup& setup);

// The properties a record holds, when it is a whole record of this version of a lasting set-up
// whose variables, properties and files are all as this process finds them, and whose every
// property is one the proxy set-up sets; none otherwise. The views point into `text`, or into
// `decoded` for a record with texts that needed decoding.
using RecordedProperties = std::vector<std::pair<std::string_view, std::string_view>>;
std::optional<RecordedProperties> recordedProxyProperties(std::string_view text,
                                                          std::vector<std::string>& decoded);

// Whether the environment holds exactly these values (none: unset) of the names; for each name
// its first entry counts, as getenv takes it.
bool environmentIs(const std::vector<std::string_view>& names,
                   const std::vector<std::optional<std::string_view>>& values);

// The record in a cache folder as it is read: the file's text and what it holds.
struct ProxyRecord {
  std::string text;
  std::vector<std::string> decoded;
  RecordedProperties properties;
};
// The record of the cache folder when it holds for this run (see recordedProxyProperties), read
// only from a regular file of the user's own that no one else may read.
std::optional<ProxyRecord> readProxyRecord(const std::string& cacheFolder);

// Writes the set-up's record, owner-only, replacing whatever stands in its place; a set-up whose
// properties do not follow from what it read alone (a secret from a file, the environment or a
// command) removes the record instead. Throws an IoException naming what to remove when the
// place cannot be cleared.
void writeProxyRecord(const std::string& cacheFolder, const provision::ProxySetup& setup);

}  // namespace zarn::launcher
