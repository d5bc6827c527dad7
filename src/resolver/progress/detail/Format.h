#pragma once
// Small helpers of the displays: fixed-point number text, the platform's order of doubles and
// of texts, the wall clock.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quarry::cache::loggers::detail {

// value with exactly `decimals` digits after the point, rounded half up (away from zero) from
// the shortest decimal text that reads back as value, so 1.25 gives "1.3" and 0.15 gives
// "0.2". Not-a-number and infinities give "NaN", "Infinity" and "-Infinity".
std::string formatFixed(double value, int decimals);
// Right-aligned in `width` characters, as "%5.1f" does.
std::string padLeft(std::string text, std::size_t width);

// A fraction made showable: not-a-number (a length of 0, nothing received) as 0 and infinity
// (a length of 0, bytes received) as 1, so that no percentage prints as "NaN" or "Infinity".
double finiteFraction(double f);

// A double as the platform casts it to a 64-bit integer: toward zero, saturating, NaN as 0.
std::int64_t toInt64(double v);

// Checksum files (".sha1", ".sha256", ".md5") and directory listings (a trailing "/"): never
// shown or counted once finished.
bool checksumOrListing(std::string_view url);

// The platform's total order of doubles: -0.0 before 0.0, every not-a-number after everything
// else and equal to each other. Negative, zero or positive as a < b, a == b, a > b.
int compareDoubles(double a, double b);

// Texts by their UTF-16 code units, as the platform orders strings.
bool lessUtf16(std::string_view a, std::string_view b);

// Whether the program runs on Windows (os.name), decided once.
bool onWindows();

using Clock = std::function<std::int64_t()>;
// Wall-clock time in ms since the epoch.
std::int64_t currentTimeMillis();

}  // namespace quarry::cache::loggers::detail
