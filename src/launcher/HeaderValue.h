#pragma once
// The value a build-header key holds: the shared JSON value tree (null, text, array, or an
// insertion-ordered object).
#include "lib/json/Value.h"

namespace zarn::launcher {
using HeaderValue = tarvo::Value;
using tarvo::InvalidData;
}  // namespace zarn::launcher
