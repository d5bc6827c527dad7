#pragma once
// The compact date-time of the descriptors (Maven metadata's lastUpdated and updated, an Ivy
// file's publication). It keeps the XML helpers' name (util/Xml.h) and lives beside the
// descriptor readers that call it, as it builds the version listing's timestamp.
#include <optional>
#include <string>

#include "resolver/version/Versions.h"

namespace quarry::util::Xml {

// "yyyyMMddHHmmss": exactly 14 decimal digits (of any script), no range checks.
std::optional<quarry::core::Versions::DateTime> parseDateTime(const std::string& s);

}  // namespace quarry::util::Xml
