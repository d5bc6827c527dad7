/*
 * Pins down the cache policy values and the two text parsers that feed on user input. The first
 * test runs a table of policies through their conversions, text forms and hashes. The others give
 * the policy and credentials parsers good and bad text, and check both the parsed values and the
 * exact error messages. Both list parsers collect an error for every bad item instead of stopping
 * at the first.
 */
#include <gtest/gtest.h>

#include "resolver/cache/CachePolicy.h"
#include "resolver/cache/Parsers.h"

namespace quarry::cache {
namespace {

using P = CachePolicy;
using NC = CachePolicy::NoChanging;

TEST(CachePolicies, GroupsConversionsAndTextForms) {
  // The last two fields are the expected results of rejectChanging and acceptChanging. Rejecting
  // loses detail: Update and UpdateChanging both become NC::FetchMissing, and accepting again
  // gives P::FetchMissing, not the policy one began with.
  struct Case {
    CachePolicy policy;
    std::string text, shortName;
    CachePolicy reject, accept;
  };
  const Case cases[] = {
      {P::LocalOnly, "LocalOnly", "LocalOnly", NC::LocalOnly, P::LocalOnly},
      {P::LocalOnlyIfValid, "LocalOnlyIfValid", "LocalOnlyIfValid", NC::LocalOnly,
       P::LocalOnlyIfValid},
      {P::LocalUpdate, "LocalUpdate", "LocalUpdate", NC::LocalUpdate, P::LocalUpdate},
      {P::LocalUpdateChanging, "LocalUpdateChanging", "LocalUpdateChanging", NC::LocalOnly,
       P::LocalUpdateChanging},
      {P::Update, "Update", "Update", NC::FetchMissing, P::Update},
      {P::UpdateChanging, "UpdateChanging", "UpdateChanging", NC::FetchMissing, P::UpdateChanging},
      {P::FetchMissing, "FetchMissing", "FetchMissing", NC::FetchMissing, P::FetchMissing},
      {P::ForceDownload, "ForceDownload", "ForceDownload", NC::ForceDownload, P::ForceDownload},
      {NC::LocalOnly, "NoChanging.LocalOnly", "LocalOnly", NC::LocalOnly, P::LocalOnly},
      {NC::LocalUpdate, "NoChanging.LocalUpdate", "LocalUpdate", NC::LocalUpdate, P::LocalUpdate},
      {NC::FetchMissing, "NoChanging.FetchMissing", "FetchMissing", NC::FetchMissing,
       P::FetchMissing},
      {NC::ForceDownload, "NoChanging.ForceDownload", "ForceDownload", NC::ForceDownload,
       P::ForceDownload},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.policy.toString(), c.text);
    EXPECT_EQ(c.policy.productPrefix(), c.shortName);
    EXPECT_EQ(c.policy.rejectChanging(), c.reject) << c.text;
    EXPECT_EQ(c.policy.acceptChanging(), c.accept) << c.text;
    EXPECT_EQ(c.policy.acceptsChangingArtifacts(), c.policy.isMixed());
    // A policy hashes like its accepting counterpart, so NC::LocalOnly and P::LocalOnly share a
    // hash although they compare unequal below. Equal hashes therefore don't imply equal policies.
    EXPECT_EQ(c.policy.hashCode(), c.accept.hashCode());
  }
  EXPECT_NE(P::LocalOnly, NC::LocalOnly);
  EXPECT_EQ(P::FetchMissing.hashCode(), -1224916628);  // the text hash of "FetchMissing"
  EXPECT_THROW(CachePolicy::productElement(0), zarn::base::Exception);
}

TEST(CachePolicyParser, NamesAndLists) {
  // Two entries, so that a row can show the word default expanding in place: "offline,default"
  // yields three policies.
  const std::vector<CachePolicy> dflt{P::LocalUpdateChanging, P::FetchMissing};
  // Without a policies value the row must fail, and errors is then compared in order; for a row
  // that succeeds, errors isn't looked at.
  struct Case {
    std::string text;
    std::optional<std::vector<CachePolicy>> policies;
    std::vector<std::string> errors;
  };
  // Empty items at the end are dropped, so "update," gives one policy and "," succeeds with none.
  // An empty item at the start is kept and rejected, as is the empty text. Names are matched
  // exactly, including case and spaces, and repeated names stay repeated.
  const Case cases[] = {
      {"offline", std::vector{P::LocalOnly}, {}},
      {"local", std::vector{P::LocalOnlyIfValid}, {}},
      {"update", std::vector{P::Update}, {}},
      {"update,", std::vector{P::Update}, {}},
      {"offline,missing", std::vector{P::LocalOnly, P::FetchMissing}, {}},
      {"missing,missing", std::vector{P::FetchMissing, P::FetchMissing}, {}},
      {"default", dflt, {}},
      {"offline,default", std::vector{P::LocalOnly, P::LocalUpdateChanging, P::FetchMissing}, {}},
      {"pure", std::vector{NC::LocalOnly, NC::FetchMissing}, {}},
      {"no-changing", std::vector{NC::LocalOnly, NC::FetchMissing}, {}},
      {"force-no-changing", std::vector{NC::ForceDownload}, {}},
      {",", std::vector<CachePolicy>{}, {}},
      {",update", std::nullopt, {"Unrecognized cache policy: "}},
      {"", std::nullopt, {"Unrecognized cache policy: "}},
      {"Update", std::nullopt, {"Unrecognized cache policy: Update"}},
      {" offline", std::nullopt, {"Unrecognized cache policy:  offline"}},
      {"local-no-changing", std::nullopt, {"Unrecognized cache policy: local-no-changing"}},
      {"offline,x,y",
       std::nullopt,
       {"Unrecognized cache policy: x", "Unrecognized cache policy: y"}},
  };
  for (const auto& c : cases) {
    auto r = parse::CachePolicyParser::cachePolicies0(c.text, dflt);
    if (c.policies) {
      ASSERT_TRUE(r.isSuccess()) << c.text;
      EXPECT_EQ(r.value(), *c.policies) << c.text;
    } else {
      ASSERT_FALSE(r.isSuccess()) << c.text;
      EXPECT_EQ(r.errors().toList(), c.errors) << c.text;
    }
  }
  // With no default list to expand, the word default turns the whole result into an empty success:
  // even the two policies that pure would add are absent.
  auto noDefault = parse::CachePolicyParser::cachePolicies0("default,pure", std::nullopt);
  ASSERT_TRUE(noDefault.isSuccess());
  EXPECT_TRUE(noDefault.value().empty());
}

TEST(CredentialsParser, LinesOfInlineCredentials) {
  struct Case {
    std::string line;
    std::optional<std::string> text;  // the record's text form, or malformed
    std::optional<std::string> password;
  };
  // The user and password split at the first colon after the host, so "h u:p:q  " gives the
  // password "p:q  " with its trailing spaces. A realm counts only when its parenthesis touches
  // the host; after a space, "(R) a" becomes the user name. The host may be empty, but a port, an
  // underscore or a tab makes the line malformed.
  const Case cases[] = {
      {"repo.example alice:pw",
       "DirectCredentials(repo.example, Some(alice), Some(****), None, true, true, false, false)",
       "pw"},
      {"repo.example(My Realm) alice:pw",
       "DirectCredentials(repo.example, Some(alice), Some(****), Some(My Realm), true, true, "
       "false, false)",
       "pw"},
      {"repo.example (R) a:b",
       "DirectCredentials(repo.example, Some((R) a), Some(****), None, true, true, false, false)",
       "b"},
      {"h u:p:q  ", "DirectCredentials(h, Some(u), Some(****), None, true, true, false, false)",
       "p:q  "},
      {"h u:", "DirectCredentials(h, Some(u), Some(****), None, true, true, false, false)", ""},
      {"  u:p", "DirectCredentials(, Some(u), Some(****), None, true, true, false, false)", "p"},
      {"h:8080 u:p", std::nullopt, std::nullopt},
      {"h_x u:p", std::nullopt, std::nullopt},
      {"h\tu:p", std::nullopt, std::nullopt},
      {"h u", std::nullopt, std::nullopt},
      {"# comment u:p", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse::CredentialsParser::parse(c.line);
    if (!c.text) {
      ASSERT_TRUE(r.isLeft()) << c.line;
      EXPECT_EQ(r.leftValue(), "Malformed credentials");
      continue;
    }
    ASSERT_TRUE(r.isRight()) << c.line;
    EXPECT_EQ(r.rightValue().toString(), *c.text);
    // The text form masks the password as ****, so it is compared on its own. Every row with a
    // text also has a password, which the dereference relies on.
    EXPECT_EQ(r.rightValue().passwordOpt->value, *c.password);
  }
}

TEST(CredentialsParser, TextsOfSeveralLines) {
  // Mixes the line endings CR LF, LF and a lone CR, with an empty line and a blank one that must
  // be skipped. The bytes C2 A0 are a no-break space in UTF-8, which has to be stripped along with
  // the plain space before b.example.
  auto ok = parse::CredentialsParser::parseSeq(
      "a.example u:p\r\n\n   \n\xC2\xA0 b.example v:q\rc.example w:r\n");
  ASSERT_TRUE(ok.isSuccess());
  ASSERT_EQ(ok.value().size(), 3u);
  EXPECT_EQ(ok.value()[1].host, "b.example");
  // One good line doesn't save the text: "bad" has no user part, and the third line keeps its
  // leading tab, which isn't dropped as leading spaces are. Each contributes one error.
  auto bad = parse::CredentialsParser::parseSeq("a u:p\nbad\n\tc v:q\n");
  ASSERT_FALSE(bad.isSuccess());
  EXPECT_EQ(bad.errors().toList(),
            (std::vector<std::string>{"Malformed credentials", "Malformed credentials"}));
  // Text with no lines is a success with no credentials, unlike the empty policy text above, which
  // is an error.
  auto empty = parse::CredentialsParser::parseSeq("");
  ASSERT_TRUE(empty.isSuccess());
  EXPECT_TRUE(empty.value().empty());
}

}  // namespace
}  // namespace quarry::cache
