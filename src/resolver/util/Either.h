#pragma once
// A value that is either an error (left) or a result (right).
#include "lib/base/Either.h"

namespace quarry::util {

using zarn::base::Either;
using zarn::base::Left;
using zarn::base::LeftValue;
using zarn::base::Right;
using zarn::base::RightValue;

}  // namespace quarry::util
