/*
 * Turns a compact timestamp into a DateTime by requiring 14 UTF-16 units that are all decimal
 * digits and cutting them into fixed-width fields.
 */
#include "resolver/maven/XmlDateTime.h"

#include "lib/base/Utf.h"
#include "lib/unicode/CharClass.h"

namespace quarry::util::Xml {

std::optional<quarry::core::Versions::DateTime> parseDateTime(const std::string& s) {
  // Counted and classified per UTF-16 unit, as the descriptors' original platform does.
  std::u16string u = zarn::base::toUtf16(s);
  if (u.size() != 14) return std::nullopt;
  int digits[14];
  for (std::size_t i = 0; i < 14; ++i) {
    digits[i] = zarn::unicode::digitValue(u[i]);
    if (digits[i] < 0) return std::nullopt;
  }
  // For 20240315093000, num(0, 4) gives 2024 and num(4, 2) gives 3; a month of 13 would pass
  // through unchanged.
  auto num = [&](int from, int len) {
    int v = 0;
    for (int i = from; i < from + len; ++i) v = v * 10 + digits[i];
    return v;
  };
  quarry::core::Versions::DateTime dt;
  dt.year = num(0, 4);
  dt.month = num(4, 2);
  dt.day = num(6, 2);
  dt.hour = num(8, 2);
  dt.minute = num(10, 2);
  dt.second = num(12, 2);
  return dt;
}

}  // namespace quarry::util::Xml
