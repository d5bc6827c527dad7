/*
 * Supplies the equality, hash and text that Resolve uses for its repositories, with Maven and Ivy
 * repositories answering for themselves and other kinds falling back to object identity and a
 * fixed word.
 */
#include "resolver/api/detail/Records.h"

#include "resolver/engine/RepositoryEquality.h"
#include "resolver/ivy/IvyRepository.h"
#include "resolver/maven/MavenRepository.h"

namespace quarry::detail {

bool sameRepository(const core::Repository& a, const core::Repository& b) {
  return core::sameRepository(a, b);
}

// Must agree with sameRepository: repositories equal there have to hash alike here.
std::uint32_t repositoryHash(const core::Repository& r) {
  if (auto m = dynamic_cast<const maven::MavenRepository*>(&r))
    return RecordHash::fold(m->hashCode());
  if (auto i = dynamic_cast<const ivy::IvyRepository*>(&r)) return RecordHash::fold(i->hashCode());
  return identityHash(&r);
}

std::string repositoryText(const core::Repository& r) {
  if (auto m = dynamic_cast<const maven::MavenRepository*>(&r)) return m->toString();
  if (auto i = dynamic_cast<const ivy::IvyRepository*>(&r)) return i->toString();
  return "Repository";
}

}  // namespace quarry::detail
