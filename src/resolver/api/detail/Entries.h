#pragma once
// The equality, hash and text of the entries that artifacts and fetch results hold:
// (dependency, publication, artifact, optional file) and (artifact, optional file).
#include <cstdint>
#include <string>

#include "resolver/api/Artifacts.h"

namespace quarry::detail {

bool samePublication(const Artifacts::Publication& a, const Artifacts::Publication& b);
bool sameDownload(const Artifacts::Download& a, const Artifacts::Download& b);
std::string publicationText(const Artifacts::Publication& p);
// "Some(path)" or "None".
std::string fileText(const std::optional<Artifacts::File>& f);
std::uint32_t fileHash(const std::optional<Artifacts::File>& f);
std::uint32_t detailedHash(const Artifacts::Detailed& d);
std::uint32_t downloadHash(const Artifacts::Download& d);
// "(artifact,Some(path))"
std::string downloadText(const Artifacts::Download& d);

}  // namespace quarry::detail
