#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/base/SystemProperties.h"
#include "resolver/engine/RepositoryEquality.h"
#include "resolver/ivy/IvyRepository.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/params/Mirror.h"
#include "resolver/params/Repositories.h"
#include "resolver/params/RepositoryParser.h"

namespace quarry {
namespace {

namespace fs = std::filesystem;
using internal::PlatformRepositoryParser;
using parse::RepositoryParser;

const maven::MavenRepository* asMaven(const RepositoryPtr& r) {
  return dynamic_cast<const maven::MavenRepository*>(r.get());
}
const ivy::IvyRepository* asIvy(const RepositoryPtr& r) {
  return dynamic_cast<const ivy::IvyRepository*>(r.get());
}

// A scratch directory with one regular file and one sub-directory.
class Scratch {
 public:
  Scratch() {
    dir = fs::temp_directory_path() /
          ("repo-strings-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "file") << "x";
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;

 private:
  static inline int counter = 0;
};

// Maven roots and shortcuts: the input, and the root of the Maven repository it gives.
TEST(RepositoryStrings, MavenRootsAndShortcuts) {
  struct Case {
    std::string input;
    std::string root;
  };
  const Case cases[] = {
      {"central", Repositories::centralRoot()},
      {"central:releases", "https://central.sonatype.com/repository/releases"},
      {"sonatype:snapshots", "https://oss.sonatype.org/content/repositories/snapshots"},
      {"sonatype:", "https://oss.sonatype.org/content/repositories"},
      {"sonatype-s01:releases", "https://s01.oss.sonatype.org/content/repositories/releases"},
      {"bintray:scalacenter", "https://dl.bintray.com/scalacenter/maven"},
      {"bintray:owner/repo", "https://dl.bintray.com/owner/repo"},
      {"typesafe:releases", "https://repo.typesafe.com/typesafe/releases"},
      {"sbt-maven:releases", "https://repo.scala-sbt.org/scalasbt/maven-releases"},
      {"scala-integration", Repositories::scalaIntegrationRoot()},
      {"scala-nightlies", Repositories::scalaIntegrationRoot()},
      {"jitpack", Repositories::jitpackRoot()},
      {"clojars", Repositories::clojarsRoot()},
      {"jcenter", Repositories::jcenterRoot()},
      {"google", Repositories::googleRoot()},
      {"gcs", Repositories::gcsRoot()},
      {"gcs-eu", Repositories::gcsEuRoot()},
      {"gcs-asia", Repositories::gcsAsiaRoot()},
      {"apache:snapshots", "https://repository.apache.org/content/repositories/snapshots"},
      {"https://repo.example/maven2/", "https://repo.example/maven2"},
      {"https://repo.example/maven2//", "https://repo.example/maven2/"},
      {"http://repo.example:8080/m2?x=1#frag", "http://repo.example:8080/m2?x=1#frag"},
      {"file:/does/not/exist", "file:/does/not/exist"},
      {"file:///does/not/exist/", "file:///does/not/exist"},
      {"/does/not/exist", "/does/not/exist"},
      {"relative/dir", "relative/dir"},
  };
  for (const auto& c : cases) {
    auto r = PlatformRepositoryParser::repository(c.input);
    ASSERT_TRUE(r.isRight()) << c.input << ": " << r.leftValue();
    auto m = asMaven(r.rightValue());
    ASSERT_NE(m, nullptr) << c.input;
    EXPECT_EQ(m->root(), c.root) << c.input;
    EXPECT_FALSE(m->authentication()) << c.input;
    EXPECT_TRUE(m->versionsCheckHasModule());
    EXPECT_FALSE(m->checkModule());
  }
  auto a = PlatformRepositoryParser::repository("scala-integration").rightValue();
  auto b = PlatformRepositoryParser::repository("scala-nightlies").rightValue();
  EXPECT_TRUE(core::sameRepository(*a, *b));
}

// Ivy shortcuts and patterns: the input, the pattern text, the metadata pattern text.
TEST(RepositoryStrings, IvyShortcutsAndPatterns) {
  const std::string layout = ivy::Pattern::defaultLayout().string();
  struct Case {
    std::string input;
    std::string pattern;
    std::optional<std::string> metadata;
  };
  const Case cases[] = {
      {"typesafe:ivy-releases", "https://repo.typesafe.com/typesafe/ivy-releases/" + layout,
       std::nullopt},
      {"typesafe:ivy-", "https://repo.typesafe.com/typesafe/ivy-/" + layout, std::nullopt},
      {"sbt-plugin:releases", "https://repo.scala-sbt.org/scalasbt/sbt-plugin-releases/" + layout,
       std::nullopt},
      {"bintray-ivy:owner/repo", "https://dl.bintray.com/owner/repo/" + layout, std::nullopt},
      {"bintray-ivy:owner/repo/", "https://dl.bintray.com/owner/repo/" + layout, std::nullopt},
      {"ivy:https://h.example/[organisation]/[module]", "https://h.example/[organisation]/[module]",
       std::nullopt},
      {"ivy:https://h.example/[defaultPattern]", "https://h.example/" + layout, std::nullopt},
      {"ivy:https://h.example/a/[module]|https://h.example/m/[module]|x",
       "https://h.example/a/[module]", "https://h.example/m/[module]|x"},
      {"ivy:file:///no/such/[organisation]", "file:///no/such/[organisation]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = PlatformRepositoryParser::repository(c.input);
    ASSERT_TRUE(r.isRight()) << c.input << ": " << r.leftValue();
    auto i = asIvy(r.rightValue());
    ASSERT_NE(i, nullptr) << c.input;
    EXPECT_EQ(i->pattern().string(), c.pattern) << c.input;
    ASSERT_EQ(i->metadataPatternOpt().has_value(), c.metadata.has_value()) << c.input;
    if (c.metadata) {
      EXPECT_EQ(i->metadataPatternOpt()->string(), *c.metadata);
    }
  }
  // The remote builders keep info attributes; the "ivy:" form has every file kind on.
  RepositoryPtr remoteRepo =
      PlatformRepositoryParser::repository("typesafe:ivy-releases").rightValue();
  auto remote = asIvy(remoteRepo);
  EXPECT_FALSE(remote->dropInfoAttributes());
  RepositoryPtr patternRepo =
      PlatformRepositoryParser::repository("ivy:https://h/[module]").rightValue();
  auto pattern = asIvy(patternRepo);
  EXPECT_TRUE(pattern->withChecksums() && pattern->withSignatures() && pattern->withArtifacts());
  EXPECT_FALSE(pattern->dropInfoAttributes());
  EXPECT_TRUE(
      core::sameRepository(*PlatformRepositoryParser::repository("bintray-ivy:o/r").rightValue(),
                           *PlatformRepositoryParser::repository("bintray-ivy:o/r/").rightValue()));
}

TEST(RepositoryStrings, MalformedStringsGiveTheirErrorText) {
  Scratch scratch;
  const std::string file = (scratch.dir / "file").string();
  struct Case {
    std::string input;
    std::string error;
  };
  const Case cases[] = {
      {"Central", "Error parsing URL Central (no protocol: Central)"},
      {" central", "Error parsing URL  central (no protocol:  central)"},
      {"central ", "Error parsing URL central  (no protocol: central )"},
      {"default", "Error parsing URL default (no protocol: default)"},
      {"IVY2LOCAL", "Error parsing URL IVY2LOCAL (no protocol: IVY2LOCAL)"},
      {"word/", "Error parsing URL word (no protocol: word)"},
      {"", "Error parsing URL  (no protocol: )"},
      {"ivy:[organisation]/x", "Error parsing URL  (no protocol: )"},
      {"s3://bucket/path", "Error parsing URL s3://bucket/path (unknown protocol: s3)"},
      {"HtTpX://host/x", "Error parsing URL HtTpX://host/x (unknown protocol: httpx)"},
      {"https://", "Error parsing URL https:/ (no host: https:/)"},
      {"https:///path", "Error parsing URL https:///path (no host: https:///path)"},
      {"https://[::1/x", "Error parsing URL https://[::1/x (Invalid host: [::1)"},
      {"https://h:port/x", "Error parsing URL https://h:port/x (Invalid port number: port)"},
      {"//u:pw@host/x", "Error parsing URL //****@host/x (no protocol: //****@host/x)"},
      {file, "Error parsing URL " + file + " (no protocol: " + file + "), and " + file +
                 " not a directory"},
      {"ivy:https://h/[organisation", "Position 1:11, found \"[organisat\""},
      {"ivy:https://h/(optional", "Position 1:11, found \"(optional\""},
  };
  for (const auto& c : cases) {
    auto r = PlatformRepositoryParser::repository(c.input);
    ASSERT_TRUE(r.isLeft()) << "'" << c.input << "'";
    EXPECT_EQ(r.leftValue(), c.error) << "'" << c.input << "'";
  }
  // A directory, or nothing, at a path is accepted; the path stays as it was written.
  for (const std::string& ok : {(scratch.dir / "sub").string(), (scratch.dir / "none").string(),
                                (scratch.dir / "sub").string() + "/"}) {
    auto r = PlatformRepositoryParser::repository(ok);
    ASSERT_TRUE(r.isRight()) << ok;
    EXPECT_EQ(asMaven(r.rightValue())->root().rfind(scratch.dir.string(), 0), 0u);
  }
}

TEST(RepositoryStrings, CredentialsInTheUrlArePercentDecodedAndLeaveTheUrl) {
  struct Case {
    std::string input;
    std::string root;  // of the Maven repository, or the first chunk of the Ivy pattern
    std::optional<std::string> user, password;
    bool httpsOnly;
  };
  const Case cases[] = {
      {"https://alice:s3cret@repo.example/m2", "https://repo.example/m2", "alice", "s3cret", true},
      {"http://alice:s3cret@repo.example/m2", "http://repo.example/m2", "alice", "s3cret", false},
      {"HTTP://alice:pw@repo.example/m2", "http://repo.example/m2", "alice", "pw", false},
      {"https://alice@repo.example/m2", "https://repo.example/m2", "alice", std::nullopt, true},
      {"https://alice:@repo.example/m2", "https://repo.example/m2", "alice", "", true},
      {"https://alice:a:b@repo.example:8443/m2?q=1#f", "https://repo.example:8443/m2?q=1", "alice",
       "a:b", true},
      // "@", ":" and "/" of a password are written encoded; so may be any other byte.
      {"https://al%40ice:p%40ss%3Aw%2Ford%25@repo.example/m2", "https://repo.example/m2", "al@ice",
       "p@ss:w/ord%", true},
      {"https://u:%C3%A9t%C3%A9@repo.example/", "https://repo.example", "u", "\xC3\xA9t\xC3\xA9",
       true},
      // A raw "@" in the password: the last "@" ends the user information.
      {"https://u:p@ss@repo.example/m2", "https://repo.example/m2", "u", "p@ss", true},
      {"https://u:100%@repo.example/m2", "https://repo.example/m2", "u", "100%", true},
      {"ivy:https://bob:pw%2F1@ivy.example/[organisation]/[module]", "https://ivy.example/", "bob",
       "pw/1", true},
  };
  for (const auto& c : cases) {
    auto r = PlatformRepositoryParser::repository(c.input);
    ASSERT_TRUE(r.isRight()) << c.input << ": " << r.leftValue();
    std::optional<core::Authentication> auth;
    std::string text;
    if (auto m = asMaven(r.rightValue())) {
      EXPECT_EQ(m->root(), c.root) << c.input;
      auth = m->authentication();
      text = m->toString();
    } else {
      auto i = asIvy(r.rightValue());
      ASSERT_NE(i, nullptr);
      ASSERT_NE(i->pattern().chunks()[0].asConst(), nullptr);
      EXPECT_EQ(i->pattern().chunks()[0].asConst()->value, c.root) << c.input;
      auth = i->authentication();
      text = i->toString();
    }
    ASSERT_TRUE(auth) << c.input;
    EXPECT_EQ(auth->userOpt, c.user) << c.input;
    EXPECT_EQ(auth->passwordOpt, c.password) << c.input;
    EXPECT_EQ(auth->httpsOnly, c.httpsOnly) << c.input;
    EXPECT_FALSE(auth->optional);
    EXPECT_FALSE(auth->passOnRedirect);
    EXPECT_FALSE(auth->realmOpt);
    EXPECT_TRUE(auth->httpHeaders.empty());
    if (c.password && !c.password->empty()) {
      EXPECT_EQ(text.find(*c.password), std::string::npos) << text;
    }
  }
}

// No text form and no message shows a password written in a repository string.
TEST(RepositoryStrings, PasswordsNeverReachMessagesOrTextForms) {
  const std::string secret = "Hunter2x";
  const std::string inputs[] = {
      "s3://u:" + secret + "@bucket/path",
      "htps://u:" + secret + "@host/path",
      "https://u:" + secret + "@[::1/x",
      "https://u:" + secret + "@h:port/x",
      "//u:" + secret + "@host/x",
      "ivy:s3://u:" + secret + "@h/[organisation]",
      "ivy:https://u:" + secret + ")@h/[organisation]",
      "ivy:https://u:)" + secret + "@h/[organisation]",
      "ivy:https://h/[organisation]|https://u:" + secret + "(@h/[module]",
      "ivy:https://u:" + secret + "@h/[organisation]|https://u:" + secret + "@h/meta/[module]",
      "https://u:" + secret + "@h/m2",
  };
  for (const auto& input : inputs) {
    auto r = PlatformRepositoryParser::repository(input);
    std::string shown;
    if (r.isLeft()) {
      shown = r.leftValue();
    } else if (auto m = asMaven(r.rightValue())) {
      shown = m->toString();
    } else {
      shown = asIvy(r.rightValue())->toString();
    }
    EXPECT_EQ(shown.find(secret), std::string::npos) << input << " -> " << shown;
    for (std::size_t n = 4; n < secret.size(); ++n)
      EXPECT_EQ(shown.find(secret.substr(secret.size() - n)), std::string::npos) << shown;
  }
  // The Ivy metadata pattern keeps its user information, but never shows it.
  RepositoryPtr bothRepo = PlatformRepositoryParser::repository(inputs[9]).rightValue();
  auto both = asIvy(bothRepo);
  EXPECT_NE(both->metadataPatternOpt()->string().find(secret), std::string::npos);
  EXPECT_EQ(both->pattern().string().find(secret), std::string::npos);
}

TEST(RepositoryStrings, ListsGatherEveryErrorInOrder) {
  auto good = RepositoryParser::repositories0({"central", "jitpack", "ivy:https://h/[module]"});
  ASSERT_TRUE(good.isSuccess());
  ASSERT_EQ(good.value().size(), 3u);
  EXPECT_EQ(asMaven(good.value()[1])->root(), Repositories::jitpackRoot());
  EXPECT_NE(asIvy(good.value()[2]), nullptr);

  auto bad = RepositoryParser::repositories0({"nope", "central", "s3://b/x"});
  ASSERT_FALSE(bad.isSuccess());
  EXPECT_EQ(bad.errors().toList(),
            (std::vector<std::string>{"Error parsing URL nope (no protocol: nope)",
                                      "Error parsing URL s3://b/x (unknown protocol: s3)"}));

  auto empty = RepositoryParser::repositories0({});
  ASSERT_TRUE(empty.isSuccess());
  EXPECT_TRUE(empty.value().empty());
}

// Hostile sizes end with a value (a hang shows as the test's time-out): a long root, long user
// information, deep nesting, many closing brackets.
TEST(RepositoryStrings, PathologicalInputsEndWithAValue) {
  const std::size_t mb = 1 << 20;
  const std::string inputs[] = {
      std::string(mb, 'a'),
      "https://host/" + std::string(mb, 'a'),
      "https://" + std::string(mb, ':') + "@host/",
      "https://" + std::string(mb, '@'),
      "s3://" + std::string(mb, '/'),
      "ivy:https://h/" + std::string(10000, '(') + std::string(10000, ')'),
      "ivy:https://h/" + std::string(10000, '(') + "[module]" + std::string(10000, ')'),
      "ivy:https://u:p@h/" + std::string(mb, ')'),
      "ivy:" + std::string(mb, '['),
      "ivy:https://h/" + std::string(mb / 2, '|'),
  };
  for (const auto& input : inputs) {
    auto r = PlatformRepositoryParser::repository(input);
    EXPECT_TRUE(r.isLeft() || r.rightValue()) << input.substr(0, 40);
  }
  auto deep = PlatformRepositoryParser::repository("ivy:https://h/" + std::string(10000, '(') +
                                                   std::string(10000, ')'));
  ASSERT_TRUE(deep.isLeft());
  EXPECT_NE(deep.leftValue().find("nested deeper"), std::string::npos) << deep.leftValue();
}

}  // namespace
}  // namespace quarry
