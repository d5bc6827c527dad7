/*
 * Builds Info values and derives their hash and text form. Both derivations walk the fields by
 * hand, so a new field has to be added to each of them.
 */
#include "resolver/core/Info.h"

namespace quarry::core {

Info Info::apply(std::string description, std::string homePage,
                 const std::vector<std::pair<std::string, std::optional<std::string>>>& licenses,
                 std::vector<Developer> developers, std::optional<Versions::DateTime> publication,
                 std::optional<Scm> scm) {
  Info i;
  i.description = std::move(description);
  i.homePage = std::move(homePage);
  i.developers = std::move(developers);
  i.publication = publication;
  i.scm = std::move(scm);
  // Order and duplicates are kept; distribution and comments stay absent, as a pair has no place
  // for them.
  for (const auto& [name, url] : licenses)
    i.licenseInfo.push_back(License{name, url, std::nullopt, std::nullopt});
  return i;
}

const Info& Info::empty() {
  static const Info e{};
  return e;
}

// Good within one run only, since std::hash may differ between runs. The factors make a field's
// position count: from h = 2, developer hashes 10, 20, 30 give 62 + 10 + 60 + 210 = 342, but 322
// with the first two swapped.
std::size_t Info::hashCode() const noexcept {
  std::hash<std::string> hs;
  auto ho = [&](const std::optional<std::string>& o) { return o ? hs(*o) : 0; };
  std::size_t h = hs(description) * 31 + hs(homePage);
  for (const auto& d : developers) h = h * 31 + hs(d.id) + hs(d.name) * 3 + hs(d.url) * 7;
  h = h * 31 + (publication ? publication->hash() : 0);
  if (scm) h = h * 31 + ho(scm->url) + ho(scm->connection) * 3 + ho(scm->developerConnection) * 7;
  for (const auto& l : licenseInfo)
    h = h * 31 + hs(l.name) + ho(l.url) * 3 + ho(l.distribution) * 5 + ho(l.comments) * 7;
  return h;
}

std::string Info::toString() const {
  using zarn::base::show;
  return "Info(" + description + ", " + homePage + ", " + show(developers) + ", " +
         show(publication) + ", " + show(scm) + ", " + show(licenseInfo) + ")";
}

}  // namespace quarry::core
