/*
 * Feeds checksum file contents to CacheChecksum::parseRawChecksum and compares the hexadecimal
 * text it returns. Text contents come back in lower case with leading zeros dropped, while 16 or
 * 20 bytes are turned into digits by their length alone.
 */
#include <gtest/gtest.h>

#include "resolver/cache/CacheChecksum.h"

namespace quarry::cache {
namespace {

TEST(CacheChecksum, ReadsTheShapesRepositoriesPublish) {
  // The leading zero matters: the expected value starts at a4d5, which shows that the digest is
  // returned as a number without padding.
  const std::string sha1 = "0a4d55a8d778e5022fab701977c5d840bbc486d0";
  const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
  struct Case {
    std::string content;
    // An absent value means that the content is rejected.
    std::optional<std::string> value;
  };
  // Whole lines are tried before words: with an MD5 and file name on line one and a bare SHA-1 on
  // line two, the SHA-1 wins.
  const Case cases[] = {
      {sha1 + "\n", "a4d55a8d778e5022fab701977c5d840bbc486d0"},
      {"0A4D55A8D778E5022FAB701977C5D840BBC486D0", "a4d55a8d778e5022fab701977c5d840bbc486d0"},
      {md5 + "  some-file.jar\n", md5},                             // word rule
      {"d41d8cd9 8f00b204 e9800998 ecf8427e  some-file.jar", md5},  // joined words
      {"ab cd", std::nullopt},                                      // four characters in all
      {"header line\n" + md5 + "\n", md5},                          // a later line
      {md5 + " f.jar\n" + sha1 + "\n",
       "a4d55a8d778e5022fab701977c5d840bbc486d0"},  // line rule first
      {"\xEF\xBB\xBF" + md5, std::nullopt},         // a byte-order mark spoils it
      {"", std::nullopt},
      {" \n\r\n\t", std::nullopt},
      {std::string(41, 'a'), std::nullopt},
      {std::string(128, 'f'), std::string(128, 'f')},
      {std::string(64, '0'), "0"},
      {"\xD9\xA1" + std::string(31, '0'), "1" + std::string(31, '0')},      // an Arabic-Indic one
      {"\r\n" + sha1 + "\r\n", "a4d55a8d778e5022fab701977c5d840bbc486d0"},  // CR LF lines
      {"x\r" + md5, md5},                                                   // a lone CR
      {"0a4d 55a8\td778e502\v2fab701977c5d840bbc486d0",
       "a4d55a8d778e5022fab701977c5d840bbc486d0"},  // blanks inside one line
      {std::string(38, '0') + "AB", "ab"},
      {"g" + sha1.substr(1) + "\n" + md5, md5},  // forty characters, one not hexadecimal
  };
  for (const auto& c : cases)
    EXPECT_EQ(CacheChecksum::parseRawChecksum(c.content), c.value) << c.content;
}

// These 16 characters are valid hexadecimal, yet each one is taken as a byte, so '0' becomes 30.
TEST(CacheChecksum, SixteenOrTwentyBytesAreRawDigests) {
  // One byte, 18 zero bytes and one byte make 20.
  std::string raw20 = "\x80" + std::string(18, '\0') + "\x01";
  EXPECT_EQ(CacheChecksum::parseRawChecksum(raw20), "80" + std::string(36, '0') + "01");
  EXPECT_EQ(CacheChecksum::parseRawChecksum("0123456789abcdef"),
            "30313233343536373839616263646566");
  // Neither a raw length nor hexadecimal text.
  EXPECT_EQ(CacheChecksum::parseRawChecksum(std::string(32, '\x11')), std::nullopt);
}

}  // namespace
}  // namespace quarry::cache
