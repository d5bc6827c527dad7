// Linked into the zarn executable only: its definition of ICU's binary property lookup takes
// the place of the shared library's, so the executable needs nothing else from libicuuc and the
// dynamic loader neither maps ICU (with its data library and the shared C++ runtime) nor
// relocates it at every start.
#include <unicode/uchar.h>

#include "launcher/UnicodeProperty.h"

U_CAPI UBool U_EXPORT2 u_hasBinaryProperty(UChar32 c, UProperty which) {
  return zarn::launcher::hasBinaryProperty(c, which) ? 1 : 0;
}
