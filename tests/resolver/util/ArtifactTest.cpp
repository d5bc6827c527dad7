#include <gtest/gtest.h>

#include <string>

#include "lib/base/TextForms.h"
#include "resolver/util/Artifact.h"

using quarry::util::Artifact;

TEST(Artifact, TextFormOfAPlainUrl) {
  EXPECT_EQ(Artifact::apply("https://repo/a.jar").toString(),
            "Artifact(https://repo/a.jar, Map(), Map(), false, false, None)");
}

TEST(Artifact, UserInformationInTheUrlIsMasked) {
  struct Case {
    const char* url;
    const char* shown;
  };
  for (auto c :
       {Case{"https://bob:hunter2@repo.example/x.jar", "https://****@repo.example/x.jar"},
        Case{"https://token@repo.example", "https://****@repo.example"},
        Case{"https://repo.example/a@b/x.jar", "https://repo.example/a@b/x.jar"},
        Case{"https://repo.example/x.jar?u=a@b", "https://repo.example/x.jar?u=a@b"},
        Case{"file:///home/me/x.jar", "file:///home/me/x.jar"}, Case{"not a url", "not a url"}}) {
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
  for (auto c :
       {Case{"https://h/a-SNAPSHOT.jar?changing", "https://h/a-SNAPSHOT.jar", true},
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
