// What a download brought, judged by its bytes: a zip archive by its signatures (wherever a
// jar may legitimately start or end), and the first bytes as a message shows them.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "lib/base/FileIo.h"
#include "resolver/cache/Received.h"

namespace quarry::cache::testing {
namespace {

// Pairs an open descriptor with the file's size, since the functions under test take the two
// separately.
struct Opened {
  zarn::base::UniqueFd fd;
  std::int64_t size;
};
Opened open(const fs::path& p) {
  return {zarn::base::UniqueFd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)),
          static_cast<std::int64_t>(fs::file_size(p))};
}

TEST(Received, AZipIsToldByItsSignaturesAtItsStartOrItsEnd) {
  const std::string page = "<!DOCTYPE html>\n<html><body>Sign in</body></html>\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool zip;
  };
  // An end record is 22 bytes, the last two being the comment length in little-endian order, and
  // the comment must finish exactly at the end of the file. The row cut at byte 20 claims 9
  // comment bytes but has none, and "tail" leaves 4 bytes unaccounted for. A 16-bit length allows
  // at most 65535 comment bytes, so 70000 trailing spaces put the record out of reach, while 70
  // KiB in front of it does no harm.
  const Case cases[] = {
      {"an entry at the start", std::string("PK\x03\x04", 4) + std::string(200, 'x'), true},
      {"an entry's signature alone", std::string("PK\x03\x04", 4), true},
      {"three bytes of it", "PK\x03", false},
      {"an empty archive", emptyZip(), true},
      {"an empty archive with a comment", emptyZip("made by hand"), true},
      {"behind a launch script", "#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n" + emptyZip("c"), true},
      {"behind 70 KiB", std::string(70 << 10, 'a') + emptyZip(), true},
      {"a web page", page, false},
      {"nothing", "", false},
      {"the start of an end record, cut", std::string("PK\x05\x06", 4) + std::string(10, '\0'),
       false},
      {"an end record whose comment runs past the end",
       page + emptyZip().substr(0, 20) + std::string("\x09\x00", 2), false},
      {"an end record with bytes after its comment", page + emptyZip("c") + "tail", false},
      {"an end record too far from the end", page + emptyZip() + std::string(70000, ' '), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir / "f", c.bytes);
    Opened f = open(dir / "f");
    EXPECT_EQ(looksLikeZip(f.fd.get(), f.size, "f"), c.zip);
  }
}

TEST(Received, TheFirstBytesAreShownPrintableAndBounded) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string shown;
  };
  // The count is of the whole file, but only its first 48 bytes are quoted: the 65-byte page shows
  // 16 up to its line break and 32 more, then "...". Quotes, back slashes, CR, LF and tab get
  // short escapes, other unprintable bytes two hex digits. The binary row passes its length
  // explicitly because the literal contains a zero byte, which would otherwise end the string
  // early.
  const Case cases[] = {
      {"nothing", "", "0 bytes"},
      {"one byte", "x", "1 byte beginning \"x\""},
      {"a page, longer than what is shown",
       "<!DOCTYPE html>\n<html><head><title>Sign in</title></head></html>\n",
       "65 bytes beginning \"<!DOCTYPE html>\\n<html><head><title>Sign in</titl...\""},
      {"quotes, back slashes and controls", "a\"b\\c\r\n\td\x1b[0m",
       "13 bytes beginning \"a\\\"b\\\\c\\r\\n\\td\\x1b[0m\""},
      {"binary", std::string("\x1f\x8b\x08\x00\xff", 5),
       "5 bytes beginning \"\\x1f\\x8b\\x08\\x00\\xff\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir / "f", c.bytes);
    Opened f = open(dir / "f");
    EXPECT_EQ(describeReceived(f.fd.get(), f.size, "f"), c.shown);
  }
}

}  // namespace
}  // namespace quarry::cache::testing
