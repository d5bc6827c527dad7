#pragma once
// Equality of repositories as values: the Maven and Ivy repository records compare by their
// fields; a repository of any other kind is equal only to itself.
#include "resolver/core/Repository.h"

namespace quarry::core {

bool sameRepository(const Repository& a, const Repository& b);

}  // namespace quarry::core
