#pragma once

#include <unicode/uchar.h>

namespace zarn::launcher {

// The Unicode binary property lookup, answered for ASCII without the ICU library, which is
// loaded on first need for anything else. The zarn executable routes ICU's own
// u_hasBinaryProperty here, so that no start pays for loading ICU and the libraries it pulls in.
bool hasBinaryProperty(UChar32 c, UProperty which);

}  // namespace zarn::launcher
