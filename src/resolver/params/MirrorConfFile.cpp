#include "resolver/params/MirrorConfFile.h"

#include <filesystem>
#include <system_error>

#include "lib/base/Exception.h"
#include "resolver/config/Mirror.h"
#include "resolver/core/Records.h"

namespace quarry::params {

std::vector<MirrorPtr> MirrorConfFile::mirrors(const Reader& reader) const {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) {
    if (optional) return {};
    throw zarn::base::Exception("Mirror configuration file " + path + " not found");
  }
  std::vector<MirrorPtr> out;
  for (auto& r : reader(path)) {
    if (r.type == "maven") {
      out.push_back(std::make_shared<const MavenMirror>(std::move(r.from), std::move(r.to)));
    } else if (r.type == "tree") {
      out.push_back(std::make_shared<const TreeMirror>(std::move(r.from), std::move(r.to)));
    } else {
      throw zarn::base::Exception("Unrecognized mirror type " + r.type);
    }
  }
  return out;
}

std::vector<MirrorConfFile::Record> MirrorConfFile::readProperties(const std::string& path) {
  std::vector<Record> out;
  for (auto& m : paths::Mirror::parse(path))
    out.push_back(Record{std::move(m.from), std::move(m.to), std::move(m.type)});
  return out;
}

std::vector<MirrorPtr> MirrorConfFile::mirrors() const { return mirrors(&readProperties); }

std::size_t MirrorConfFile::hashCode() const {
  using core::RecordHash;
  return RecordHash("MirrorConfFile")
      .add(core::textHash(path))
      .add(RecordHash::of(optional))
      .result();
}

}  // namespace quarry::params
