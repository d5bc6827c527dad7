/*
 * Compares two repositories by address, then by the fields of their concrete kind as dynamic casts
 * find it, so a Maven repository never equals an Ivy one.
 */
#include "resolver/engine/RepositoryEquality.h"

#include "resolver/ivy/IvyRepository.h"
#include "resolver/maven/MavenRepository.h"

namespace quarry::core {

bool sameRepository(const Repository& a, const Repository& b) {
  if (&a == &b) return true;
  auto ma = dynamic_cast<const maven::MavenRepository*>(&a);
  auto mb = dynamic_cast<const maven::MavenRepository*>(&b);
  if (ma || mb) return ma && mb && *ma == *mb;
  auto ia = dynamic_cast<const ivy::IvyRepository*>(&a);
  auto ib = dynamic_cast<const ivy::IvyRepository*>(&b);
  return ia && ib && *ia == *ib;
}

}  // namespace quarry::core
