// An artifact holding the data model's credentials: its text form masks the password, and the
// credentials take part in its equality and hash. The credentials type is the data model's, so
// these tests of util's artifact live here.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "resolver/core/Authentication.h"
#include "resolver/util/Artifact.h"

using quarry::util::Artifact;

namespace {
quarry::core::Authentication withPassword(std::string user, std::string password) {
  auto a = quarry::core::Authentication::userOnlyForm(std::move(user));
  a.passwordOpt = std::move(password);
  return a;
}
}  // namespace

TEST(Artifact, TextFormOfAFullArtifact) {
  Artifact full("u", {{"MD5", "u.md5"}, {"SHA-1", "u.sha1"}}, {{"sig", Artifact::apply("u.asc")}},
                true, true, withPassword("alice", "secret"));
  EXPECT_EQ(
      full.toString(),
      "Artifact(u, Map(MD5 -> u.md5, SHA-1 -> u.sha1), Map(sig -> Artifact(u.asc, Map(), Map(), "
      "false, false, None)), true, true, Some(Authentication(Some(alice), ****, List(), List(), "
      "false, None, true, false)))");
  EXPECT_EQ(full.toString().find("secret"), std::string::npos);
}

TEST(Artifact, EqualityAndHashOverAllFields) {
  auto make = [] {
    return Artifact("u", {{"SHA-1", "u.sha1"}}, {{"sig", Artifact::apply("u.asc")}}, false, false,
                    quarry::core::Authentication::userOnlyForm("alice"));
  };
  Artifact a = make(), b = make();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashCode(), b.hashCode());
  EXPECT_EQ(a.hashCode(), a.hashCode());
  EXPECT_NE(a, a.withOptional(true));
  EXPECT_NE(a, a.withChanging(true));
  EXPECT_NE(a, a.withUrl("v"));
  EXPECT_NE(a, a.withChecksumUrls({}));
  EXPECT_NE(a, a.withExtra({}));
  EXPECT_NE(a, a.withAuthentication(std::nullopt));
  EXPECT_NE(a, a.withAuthentication(withPassword("alice", "pw")));
  EXPECT_EQ(a.withOptional(true).withOptional(false), a);
  std::unordered_set<Artifact> set{a, b, a.withOptional(true)};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(a.authentication->userOpt, std::optional<std::string>("alice"));
}
