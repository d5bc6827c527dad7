/*
 * Turns archive kinds into names and text into kinds. One table supplies the names: lookups by
 * kind index it with the Id, and parsing a short name scans it. URL suffixes and content types go
 * through chains of comparisons instead, and text that matches nothing yields an empty optional.
 */
#include "resolver/cache/ArchiveType.h"

namespace quarry::cache {

namespace {
struct Info {
  ArchiveType type;
  const char* shortName;
  const char* name;
};
// Rows must keep the order of ArchiveType::Id, since the Id value is the index: Zip is 5, so it is
// the sixth row.
constexpr Info kInfo[] = {
    {ArchiveType::Tar, "tar", "Tar"},    {ArchiveType::Tgz, "tgz", "Tgz"},
    {ArchiveType::Tbz2, "tbz2", "Tbz2"}, {ArchiveType::Txz, "txz", "Txz"},
    {ArchiveType::Tzst, "tzst", "Tzst"}, {ArchiveType::Zip, "zip", "Zip"},
    {ArchiveType::Ar, "ar", "Ar"},       {ArchiveType::Gzip, "gz", "Gzip"},
    {ArchiveType::Xz, "xz", "Xz"},
};
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

// The tar kinds, Zip and Ar give nothing.
std::optional<ArchiveType> ArchiveType::tar() const noexcept {
  if (id_ == Id::Gzip) return Tgz;
  if (id_ == Id::Xz) return Txz;
  return std::nullopt;
}

std::string_view ArchiveType::shortName() const noexcept {
  return kInfo[static_cast<int>(id_)].shortName;
}
std::string ArchiveType::toString() const { return kInfo[static_cast<int>(id_)].name; }

// Hashes the long name in unsigned arithmetic, so overflow wraps: "Ar" gives 31 * 65 + 114 = 2129.
std::int32_t ArchiveType::hashCode() const noexcept {
  std::uint32_t h = 0;
  for (char c : std::string_view(kInfo[static_cast<int>(id_)].name))
    h = 31 * h + static_cast<unsigned char>(c);
  return static_cast<std::int32_t>(h);
}

std::optional<ArchiveType> ArchiveType::parse(std::string_view text) {
  for (const Info& i : kInfo)
    if (text == i.shortName) return i.type;
  return std::nullopt;
}

std::optional<ArchiveType> ArchiveType::fromMimeType(
    const std::optional<std::string>& contentType) {
  if (!contentType) return std::nullopt;
  const std::string& t = *contentType;
  // Compares the whole string, case included, so a type followed by parameters gives nothing.
  if (t == "application/x-tar" || t == "application/tar" || t == "application/x-gtar") return Tar;
  if (t == "application/gzip" || t == "application/x-gzip") return Gzip;
  if (t == "application/x-xz" || t == "application/xz") return Xz;
  return std::nullopt;
}

// The suffix must end the text: "a.zip?x=1" gives nothing.
std::optional<ArchiveType> ArchiveType::fromUrl(std::string_view url) {
  if (endsWith(url, ".tar")) return Tar;
  if (endsWith(url, ".tar.gz") || endsWith(url, ".tgz") || endsWith(url, ".apk")) return Tgz;
  if (endsWith(url, ".tar.bz2") || endsWith(url, ".tbz2")) return Tbz2;
  if (endsWith(url, ".tar.xz") || endsWith(url, ".txz")) return Txz;
  if (endsWith(url, ".tar.zst") || endsWith(url, ".tzst")) return Tzst;
  if (endsWith(url, ".zip") || endsWith(url, ".jar")) return Zip;
  if (endsWith(url, ".ar") || endsWith(url, ".deb")) return Ar;
  // Compressed tars have returned by now, so "a.txt.gz" gets here but "a.tar.gz" does not.
  if (endsWith(url, ".gz")) return Gzip;
  if (endsWith(url, ".xz")) return Xz;
  return std::nullopt;
}

}  // namespace quarry::cache
