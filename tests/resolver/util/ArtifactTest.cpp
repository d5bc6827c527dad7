#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "lib/base/TextForms.h"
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

TEST(Artifact, TextFormOfAPlainUrl) {
  EXPECT_EQ(Artifact::apply("https://repo/a.jar").toString(),
            "Artifact(https://repo/a.jar, Map(), Map(), false, false, None)");
  Artifact full("u", {{"MD5", "u.md5"}, {"SHA-1", "u.sha1"}}, {{"sig", Artifact::apply("u.asc")}}, true,
                true, withPassword("alice", "secret"));
  EXPECT_EQ(full.toString(),
            "Artifact(u, Map(MD5 -> u.md5, SHA-1 -> u.sha1), Map(sig -> Artifact(u.asc, Map(), Map(), "
            "false, false, None)), true, true, Some(Authentication(Some(alice), ****, List(), List(), false, None, "
            "true, false)))");
  EXPECT_EQ(full.toString().find("secret"), std::string::npos);
}

TEST(Artifact, UserInformationInTheUrlIsMasked) {
  struct Case {
    const char* url;
    const char* shown;
  };
  for (auto c : {Case{"https://bob:hunter2@repo.example/x.jar", "https://****@repo.example/x.jar"},
                 Case{"https://token@repo.example", "https://****@repo.example"},
                 Case{"https://repo.example/a@b/x.jar", "https://repo.example/a@b/x.jar"},
                 Case{"https://repo.example/x.jar?u=a@b", "https://repo.example/x.jar?u=a@b"},
                 Case{"file:///home/me/x.jar", "file:///home/me/x.jar"},
                 Case{"not a url", "not a url"}}) {
    EXPECT_EQ(quarry::util::maskUserInfo(c.url), c.shown) << c.url;
  }
  // The record itself keeps the URL unchanged: only its text form masks it.
  Artifact a = Artifact::apply("https://bob:pw@h/x");
  EXPECT_EQ(a.url, "https://bob:pw@h/x");
  EXPECT_EQ(a.toString(), "Artifact(https://****@h/x, Map(), Map(), false, false, None)");
}

TEST(Artifact, FromUrlTakesOnlyATrailingMarker) {
  struct Case {
    const char* in;
    const char* url;
    bool changing;
  };
  for (auto c : {Case{"https://h/a-SNAPSHOT.jar?changing", "https://h/a-SNAPSHOT.jar", true},
                 Case{"https://h/a.jar?changing=true", "https://h/a.jar", true},
                 Case{"https://h/a.jar?changing=false", "https://h/a.jar", false},
                 Case{"https://h/a.jar?changing=yes", "https://h/a.jar?changing=yes", false},
                 Case{"https://h/a.jar?x=1&changing=true", "https://h/a.jar?x=1&changing=true", false},
                 Case{"https://h/a.jar", "https://h/a.jar", false}}) {
    Artifact a = Artifact::fromUrl(c.in);
    EXPECT_EQ(a.url, c.url) << c.in;
    EXPECT_EQ(a.changing, c.changing) << c.in;
    EXPECT_FALSE(a.optional);
    EXPECT_FALSE(a.authentication);
  }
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
