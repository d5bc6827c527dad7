/*
 * Checks how stored credentials get from properties text to a decision about a URL. The tests
 * follow that path: Properties::parse splits the text into keys and values, FileCredentials::parse
 * groups keys by prefix into DirectCredentials, get() does the same for a file on disk, and
 * autoMatches and matches decide whether an entry fits. Entry order is part of what is tested,
 * since the first fitting entry wins. Expected texts show passwords masked, so the tests read the
 * value field where the password itself matters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "lib/base/Exception.h"
#include "resolver/config/Credentials.h"
#include "resolver/config/Properties.h"
#include "support/TempDir.h"

namespace quarry::credentials {
namespace {

// The text holds one line or more for each syntax rule: both comment signs, the three separators,
// continuation, escapes, line ends and repeated keys.
TEST(Properties, TheTextFormat) {
  auto p = Properties::parse(
      "# comment\n! also\n  a = 1\nb:2\nc 3\nd=\\\n   continued\ne=tab\\tx\\u0041\\\\\nf=trailing  "
      "\r\ng\n"
      "a=last\nk\\ ey=v\n");
  EXPECT_EQ(p.get("a"), "last");
  EXPECT_EQ(p.get("b"), "2");
  EXPECT_EQ(p.get("c"), "3");
  // A backslash at the end of the line joins the next one, whose leading blanks are dropped.
  EXPECT_EQ(p.get("d"), "continued");
  // The parser sees the escapes themselves: backslash-t becomes a tab, the four hex digits 0041
  // become A, and a doubled backslash becomes one.
  EXPECT_EQ(p.get("e"), "tab\txA\\");
  // Blanks before the line end belong to the value, but the carriage return does not.
  EXPECT_EQ(p.get("f"), "trailing  ");
  // A key with no separator is kept with an empty value rather than skipped.
  EXPECT_EQ(p.get("g"), "");
  EXPECT_EQ(p.get("k ey"), "v");
  EXPECT_EQ(p.entries().front().first, "a");  // first appearance keeps its place
  EXPECT_THROW(Properties::parse("x=\\u00zz"), zarn::base::IllegalArgument);
}

TEST(FileCredentialsParse, EntriesAndTheirErrors) {
  auto one = FileCredentials::parse("a.username=u\na.password=p\na.host=h\n", "f");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].toString(),
            "DirectCredentials(h, Some(u), Some(****), None, true, true, false, false)");
  // The prefix runs up to the last dot, so it may contain dots ("x.y") or be empty (".username").
  // Boolean values are read without regard to case. The four flags printed last default to true,
  // true, false, false; auto changes the second, https-only the third and pass-on-redirect the
  // fourth.
  auto flags = FileCredentials::parse(
      "x.y.username=u\nx.y.password=p\nx.y.host=h\nx.y.realm=R\nx.y.auto=FALSE\nx.y.https-only="
      "true\n"
      ".username=e\n.password=q\n.host=g\n.pass-on-redirect=True\n",
      "f");
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0].toString(),
            "DirectCredentials(h, Some(u), Some(****), Some(R), true, false, true, false)");
  EXPECT_EQ(flags[1].toString(),
            "DirectCredentials(g, Some(e), Some(****), None, true, true, false, true)");
  // An entry exists only through its username key; a password and host without one are ignored,
  // not reported.
  EXPECT_TRUE(FileCredentials::parse("a.password=p\na.host=h\n", "f").empty());
  struct Bad {
    std::string text, message;
  };
  // The first text lacks both password and host, and the message names the password, so that is
  // looked up first. The last one shows that a trailing blank is not trimmed from a boolean.
  const Bad bad[] = {
      {"a.username=u\n", "Property a.password not found in f"},
      {"a.username=u\na.password=p\n", "Property a.host not found in f"},
      {"a.username=u\na.password=p\na.host=h\na.auto=yes\n", "For input string: \"yes\""},
      {"a.username=u\na.password=p\na.host=h\na.https-only=true \n", "For input string: \"true \""},
  };
  for (const auto& b : bad) {
    try {
      FileCredentials::parse(b.text, "f");
      ADD_FAILURE() << b.text;
    } catch (const zarn::base::Exception& e) {
      EXPECT_EQ(e.message(), b.message);
    }
  }
}

TEST(FileCredentialsParse, EntriesKeepTheFileOrder) {
  // Two entries fit the same host: the cache takes the first one that fits, so the file's order
  // (not a hash or an alphabetical order of the prefixes) decides which password is sent.
  std::string text;
  // The order is deliberately neither alphabetical nor its reverse, and the username comes last in
  // each group of keys.
  const char* prefixes[] = {"zeta", "alpha", "mid", "beta.x", "omega", "a"};
  for (const char* p : prefixes)
    text += std::string(p) + ".host=repo.example\n" + p + ".password=pw-" + p + "\n" + p +
            ".username=" + p + "\n";
  auto entries = FileCredentials::parse(text, "f");
  ASSERT_EQ(entries.size(), std::size(prefixes));
  // Each username equals its prefix, so comparing by position checks the whole order.
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(entries[i].usernameOpt, prefixes[i]) << i;
  // Repeats the choice of the first fitting entry. All six fit this URL, so the result depends on
  // order alone: zeta here, whereas sorted prefixes would give a.
  auto first = std::find_if(entries.begin(), entries.end(), [](const DirectCredentials& c) {
    return c.autoMatches("https://repo.example/x.jar", std::nullopt);
  });
  ASSERT_NE(first, entries.end());
  EXPECT_EQ(first->passwordOpt->value, "pw-zeta");
  // A key given again later keeps its first place and takes the later value.
  auto again = FileCredentials::parse(text + "zeta.password=later\n", "f");
  EXPECT_EQ(again[0].passwordOpt->value, "later");
}

TEST(FileCredentialsGet, MissingFilesAndDirectories) {
  // The second argument makes the file optional: when true, a missing file means no credentials;
  // when false, it is an error.
  EXPECT_TRUE(FileCredentials("/nonexistent/c.properties", true).get().empty());
  try {
    FileCredentials("/nonexistent/c.properties", false).get();
    FAIL();
  } catch (const zarn::base::Exception& e) {
    EXPECT_EQ(e.message(), "Credential file /nonexistent/c.properties not found");
  }
  zarn::testing::TempDir tmp;
  const std::string& dir = tmp.path();
  // With the optional flag set, a directory in place of the file also counts as no credentials.
  EXPECT_TRUE(FileCredentials(dir, true).get().empty());
  std::ofstream(dir + "/c.properties") << "r.username=u\nr.password=p\xC3\xA9\nr.host=h\n";
  auto got = FileCredentials(dir + "/c.properties", false).get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].passwordOpt->value, "p\xC3\xA9");
  // Bytes that are not UTF-8 become replacement characters; the entry is still read.
  std::ofstream(dir + "/bad.properties") << "r.username=u\xFF\nr.password=p\xC3\nr.host=h\n";
  auto bad = FileCredentials(dir + "/bad.properties", false).get();
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].usernameOpt, "u\xEF\xBF\xBD");
  EXPECT_EQ(bad[0].passwordOpt->value, "p\xEF\xBF\xBD");
  EXPECT_EQ(FileCredentials(dir + "/c.properties", false).toString(),
            "FileCredentials(" + dir + "/c.properties, false)");
}

TEST(DirectCredentialsMatching, SchemesHostsRealmsAndUsers) {
  auto entry = DirectCredentials::apply("h.example", "u", "p");
  // autoMatch is the answer expected from autoMatches(url, realm), and matchU the one from
  // matches(url, "u"), which is given no realm.
  struct Case {
    DirectCredentials creds;
    std::string url;
    std::optional<std::string> realm;
    bool autoMatch;
    bool matchU;
  };
  // The port is ignored, but host case counts. A user in the URL affects matches alone. An entry
  // without a realm accepts any, while one with a realm needs the same one in autoMatches. The
  // host h_x is refused although both texts agree, as is a URL with a raw blank. Without a
  // password neither method accepts the entry.
  const Case cases[] = {
      {entry, "https://h.example/x", std::nullopt, true, true},
      {entry, "http://h.example/x", std::nullopt, true, true},
      {entry.withHttpsOnly(true), "http://h.example/x", std::nullopt, false, false},
      {entry.withHttpsOnly(true), "https://h.example:8443/x", std::nullopt, true, true},
      {entry, "https://H.example/x", std::nullopt, false, false},
      {entry, "https://other@h.example/x", std::nullopt, true, false},
      {entry, "ftp://h.example/x", std::nullopt, false, false},
      {entry, "https://h.example/a b", std::nullopt, false, false},
      {DirectCredentials::apply("h_x", "u", "p"), "https://h_x/x", std::nullopt, false, false},
      {entry.withRealm("r"), "https://h.example/x", std::nullopt, false, true},
      {entry.withRealm("r"), "https://h.example/x", std::string("r"), true, true},
      {entry.withRealm("r"), "https://h.example/x", std::string("s"), false, true},
      {entry, "https://h.example/x", std::string("any"), true, true},
      {entry.withMatchHost(false), "https://h.example/x", std::nullopt, false, true},
      {DirectCredentials("h.example", "u", std::nullopt, std::nullopt, true, true, false, false),
       "https://h.example/x", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.creds.autoMatches(c.url, c.realm), c.autoMatch)
        << c.url << " " << c.creds.toString();
    EXPECT_EQ(c.creds.matches(c.url, "u"), c.matchU) << c.url << " " << c.creds.toString();
  }
  EXPECT_FALSE(entry.matches("https://h.example/x", "v"));
  auto auth = entry.withRealm("r").withPassOnRedirect(true).authentication();
  EXPECT_EQ(auth.userOpt, "u");
  EXPECT_EQ(auth.passwordOpt, "p");
  EXPECT_EQ(auth.realmOpt, "r");
  EXPECT_FALSE(auth.httpsOnly);
  EXPECT_TRUE(auth.passOnRedirect);
  EXPECT_EQ(Password("a").toString(), "****");
  // Different passwords share a hash code, so the hash reveals nothing about them; equality still
  // compares the values.
  EXPECT_EQ(Password("a").hashCode(), Password("b").hashCode());
  EXPECT_NE(Password("a"), Password("b"));
  EXPECT_NE(entry, DirectCredentials::apply("h.example", "u", "q"));
}

}  // namespace
}  // namespace quarry::credentials
