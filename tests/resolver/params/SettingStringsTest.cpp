#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "resolver/cache/Parsers.h"

namespace quarry::parse {
namespace {

// Cases beyond the cache's own table: the greedy realm, and the line terminators that the
// pattern's "." does not take (NEL, LS, PS) but the user group's "[^:]" does.
TEST(SettingStrings, CredentialLinesRealmsAndLineTerminators) {
  const std::string ls = "\xE2\x80\xA8", nel = "\xC2\x85";
  struct Case {
    std::string line;
    std::optional<std::string> host, realm, user, password;  // absent host: malformed
  };
  const Case cases[] = {
      {"h(a) (b) u:p", "h", "a) (b", "u", "p"},
      {"h(a) u:p) x:y", "h", "a) u:p", "x", "y"},
      {"h(a) u:p) x", "h", "a", "u", "p) x"},
      {"h() u:", "h", "", "u", ""},
      {"h(a u:p", "h", std::nullopt, std::nullopt, std::nullopt},
      {"h u" + ls + "v:p", "h", std::nullopt, "u" + ls + "v", "p"},
      {"h u:p" + ls, std::nullopt, {}, {}, {}},
      {"h u:p" + nel + "q", std::nullopt, {}, {}, {}},
      {"h(r" + ls + ") u:p", std::nullopt, {}, {}, {}},
      {"h(r) u" + ls + ":p", "h", "r", "u" + ls, "p"},
      {"h(r)" + ls + " u:p", std::nullopt, {}, {}, {}},
      {":", std::nullopt, {}, {}, {}},
      {"", std::nullopt, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = CredentialsParser::parse(c.line);
    if (!c.host) {
      ASSERT_TRUE(r.isLeft()) << c.line;
      EXPECT_EQ(r.leftValue(), "Malformed credentials");
      continue;
    }
    if (!c.user) {
      EXPECT_TRUE(r.isLeft()) << c.line;
      continue;
    }
    ASSERT_TRUE(r.isRight()) << c.line;
    EXPECT_EQ(r.rightValue().host, *c.host) << c.line;
    EXPECT_EQ(r.rightValue().realm, c.realm) << c.line;
    EXPECT_EQ(r.rightValue().usernameOpt, c.user) << c.line;
    EXPECT_EQ(r.rightValue().passwordOpt->value, *c.password) << c.line;
  }
}

// Hostile credential lines and policy lists end with a value (a hang shows as the test's
// time-out): a realm candidate at every ")" must not cost a scan of the rest of the line.
TEST(SettingStrings, PathologicalLinesEndWithAValue) {
  std::string realms = "host(";
  while (realms.size() < (1u << 20)) realms += ") x";
  EXPECT_TRUE(CredentialsParser::parse(realms).isLeft());
  EXPECT_TRUE(CredentialsParser::parse(realms + ":pw").isRight());
  EXPECT_FALSE(CredentialsParser::parseSeq(realms + "\n" + realms).isSuccess());
  EXPECT_FALSE(
      CachePolicyParser::cachePolicies0(std::string(1 << 20, 'x'), std::nullopt).isSuccess());
}

}  // namespace
}  // namespace quarry::parse
