// The executable's own identifier-property lookup must answer exactly as ICU does.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "launcher/UnicodeProperty.h"

TEST(UnicodeProperty, AgreesWithIcuOnIdentifierProperties) {
  // ASCII is answered without ICU, the rest through it; both must match ICU's own answer.
  for (UChar32 c = 0; c < 0x3000; ++c) {
    for (UProperty p : {UCHAR_ID_START, UCHAR_ID_CONTINUE}) {
      ASSERT_EQ(zarn::launcher::hasBinaryProperty(c, p), u_hasBinaryProperty(c, p) != 0)
          << c << " " << p;
    }
  }
  for (UChar32 c : {0x1F600, 0x10400, 0xE0100, 0x10FFFF, -1, 0x110000}) {
    EXPECT_EQ(zarn::launcher::hasBinaryProperty(c, UCHAR_ID_CONTINUE),
              u_hasBinaryProperty(c, UCHAR_ID_CONTINUE) != 0);
  }
  // Other properties, ASCII included, go to ICU.
  EXPECT_TRUE(zarn::launcher::hasBinaryProperty(' ', UCHAR_WHITE_SPACE));
  EXPECT_FALSE(zarn::launcher::hasBinaryProperty('a', UCHAR_WHITE_SPACE));
}
