#include <gtest/gtest.h>

#include "TestSupport.h"
#include "resolver/config/Mirror.h"

namespace quarry::paths {
namespace {

using credentials::Properties;

TEST(MirrorFile, RecordsFromTheTable) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Mirror> want;
  };
  const Case cases[] = {
      {"no .to key: no mirror, whatever else is there", "a.from=x\nb.type=maven\n", {}},
      {"slashes, empty pieces, default type",
       "m.from=A/;;C\nm.to=B/\n",
       {{{"A", "C"}, "B", "tree"}}},
      {"empty values", "m.from=\nm.to=\n", {{{}, "", "tree"}}},
      {"one slash only is removed",
       "m.from=/;x//\nm.to=y//\nm.type=maven\n",
       {{{"", "x/"}, "y/", "maven"}}},
      {"spaces stay", "m.from=A ; B\nm.to=T\n", {{{"A ", " B"}, "T", "tree"}}},
      {"dotted names", "a.b.to=T\na.b.from=F\n", {{{"F"}, "T", "tree"}}},
      {"records in file order of their .to keys",
       "z.to=1\nz.from=f\na.to=2\na.from=f\nm.to=3\nm.from=f\n",
       {{{"f"}, "1", "tree"}, {{"f"}, "2", "tree"}, {{"f"}, "3", "tree"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Mirror::parse(Properties::parse(c.text)), c.want) << c.name;
  EXPECT_EQ((Mirror{{"A", "B"}, "C", "tree"}).toString(),
            "Mirror(from=List(A, B), to=C, type=tree)");
  EXPECT_EQ((Mirror{{}, "C", "maven"}).toString(), "Mirror(from=List(), to=C, type=maven)");
  EXPECT_EQ((Mirror{{"A"}, "C", "tree"}).hashCode(), (Mirror{{"A"}, "C", "tree"}).hashCode());
  EXPECT_NE((Mirror{{"A"}, "C", "tree"}), (Mirror{{"A"}, "C", "maven"}));
}

TEST(MirrorFile, Failures) {
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {"m.to=T\n", "Property m.from not found"},
      {"m.to=T\nm.from=F\nm.type=Maven\n", "Invalid value for property m.type"},
      {"ok.to=T\nok.from=F\nbad.to=T\n", "Property bad.from not found"},  // no partial list
  };
  for (const auto& c : cases) {
    try {
      Mirror::parse(Properties::parse(c.text));
      ADD_FAILURE() << c.text;
    } catch (const MirrorPropertiesException& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.cause(), nullptr);
    }
  }
}

TEST(MirrorFile, ReadingFiles) {
  configtest::TempDir dir;
  // ISO 8859-1: the byte E9 is é, as is the escape.
  std::string good = dir.file("mirror.properties", "m.from=https://r\xE9/\nm.to=https://\\u00e9\n");
  EXPECT_EQ(Mirror::parse(good),
            (std::vector<Mirror>{{{"https://r\xC3\xA9"}, "https://\xC3\xA9", "tree"}}));
  std::string bad = dir.file("bad.properties", "m.to=T\n");
  try {
    Mirror::parse(bad);
    FAIL();
  } catch (const MirrorPropertiesException& e) {
    EXPECT_EQ(e.message(), "Parsing " + bad);
    EXPECT_EQ(zarn::base::messageOf(e.cause()), "Property m.from not found");
  }
  // A malformed escape is the reader's own error, not wrapped.
  std::string escape = dir.file("escape.properties", "m.to=\\u12\n");
  EXPECT_THROW(Mirror::parse(escape), zarn::base::IllegalArgument);
  EXPECT_THROW(Mirror::parse(dir.path() + "/missing.properties"), zarn::base::Exception);
  // Binary garbage is text in ISO 8859-1: no mirror, no crash.
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 37) & 0xff);
  EXPECT_NO_THROW(Mirror::parse(dir.file("garbage.properties", garbage)));
}

TEST(MirrorFile, DefaultFiles) {
  const std::vector<std::string> dirs{"/c1", "/c2/"};
  struct Case {
    std::optional<std::string> env, prop;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"/e.properties", "/p.properties", {"/e.properties"}},
      {"", "/p.properties", {"/p.properties"}},
      {std::nullopt, "/p.properties", {"/p.properties"}},
      {"", "", {"/c1/mirror.properties", "/c2/mirror.properties"}},
      {std::nullopt, std::nullopt, {"/c1/mirror.properties", "/c2/mirror.properties"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Mirror::defaultConfigFiles(c.env, c.prop, dirs), c.want);
  EXPECT_TRUE(Mirror::defaultConfigFiles(std::nullopt, std::nullopt, {}).empty());
  EXPECT_EQ(Mirror::extraConfigFile(std::string(""), std::string("/p")), "");
  EXPECT_EQ(Mirror::extraConfigFile(std::nullopt, std::string("/p")), "/p");
  EXPECT_EQ(Mirror::extraConfigFile(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace quarry::paths
