// The compact date-time of the descriptors: 14 digits of any script, counted in UTF-16 units,
// with no range checks.
#include <gtest/gtest.h>

#include <optional>

#include "resolver/maven/XmlDateTime.h"

namespace Xml = quarry::util::Xml;

TEST(Xml, ParseDateTime) {
  using DT = quarry::core::Versions::DateTime;
  auto dt = Xml::parseDateTime("20240131235959");
  ASSERT_TRUE(dt);
  EXPECT_EQ(*dt, (DT{2024, 1, 31, 23, 59, 59}));
  EXPECT_EQ(Xml::parseDateTime("20241332000000"), (DT{2024, 13, 32, 0, 0, 0}));
  EXPECT_EQ(Xml::parseDateTime("2024013123595"), std::nullopt);
  EXPECT_EQ(Xml::parseDateTime("2024013123595Z"), std::nullopt);
  EXPECT_EQ(Xml::parseDateTime("202401312359590"), std::nullopt);
  EXPECT_EQ(Xml::parseDateTime(""), std::nullopt);
  EXPECT_EQ(Xml::parseDateTime("2024-01-31T23:5"), std::nullopt);
  // Digits of another script count with their values (Arabic-Indic 2024 then ASCII).
  EXPECT_EQ(Xml::parseDateTime("\u0662\u0660\u0662\u0664"
                               "0131235959"),
            (DT{2024, 1, 31, 23, 59, 59}));
  // A digit outside the basic plane is two units long: the text is no longer 14 units.
  EXPECT_EQ(Xml::parseDateTime("\U0001D7D0"
                               "024013123595"),
            std::nullopt);
}
