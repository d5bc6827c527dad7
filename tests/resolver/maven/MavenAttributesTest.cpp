/*
 * Checks the Maven tables that turn a dependency type into a file extension and default classifier
 * and back, and the splitter that picks directory names out of a text listing.
 */
#include <gtest/gtest.h>

#include "resolver/maven/MavenAttributes.h"
#include "resolver/maven/MavenComplete.h"

using namespace quarry::core;
using quarry::maven::MavenAttributes;
using quarry::maven::MavenComplete;

TEST(MavenAttributes, TypeTables) {
  struct Case {
    std::string type, extension, classifier;
  };
  const Case cases[] = {
      {"test-jar", "jar", "tests"},
      {"pom", "pom", ""},
      {"", "", ""},
      {"jar", "jar", ""},
      {"ejb", "jar", ""},
      {"ejb-client", "jar", "client"},
      {"javadoc", "javadoc", "javadoc"},
      {"java-source", "java-source", "sources"},
      {"zip", "zip", ""},
      {"bundle", "jar", ""},
      {"maven-plugin", "jar", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MavenAttributes::typeExtension(Type(c.type)), Extension(c.extension)) << c.type;
    EXPECT_EQ(MavenAttributes::typeDefaultClassifier(Type(c.type)), Classifier(c.classifier))
        << c.type;
  }
  // Pins the size of the whole extension table, so adding or removing an entry must change this
  // number too.
  EXPECT_EQ(MavenAttributes::typeExtensions().size(), 12u);
  // The optional form reports a missing default as nullopt, while the plain form above gives an
  // empty classifier for the same jar type.
  EXPECT_EQ(MavenAttributes::typeDefaultClassifierOpt(Type("jar")), std::nullopt);
  EXPECT_EQ(
      MavenAttributes::classifierExtensionDefaultTypeOpt(Classifier("sources"), Extension("jar")),
      Type("src"));
  EXPECT_EQ(
      MavenAttributes::classifierExtensionDefaultTypeOpt(Classifier("javadoc"), Extension("jar")),
      Type("doc"));
  // Classifier and extension must match together: sources with jar gives src, but sources with zip
  // gives nothing.
  EXPECT_EQ(
      MavenAttributes::classifierExtensionDefaultTypeOpt(Classifier("sources"), Extension("zip")),
      std::nullopt);
  EXPECT_EQ(
      MavenAttributes::classifierExtensionDefaultTypeOpt(Classifier("client"), Extension("jar")),
      std::nullopt);
}

TEST(MavenComplete, SplitKeepsDirectoryLines) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V out;
  };
  // A line is kept when it ends in a slash, which is then dropped. In the carriage return case the
  // first line ends in \r, so just b survives.
  const Case cases[] = {
      {"a/\nb\nc/", {"a", "c"}},
      {"", {}},
      {"\n\n\n", {}},
      {"a/\n", {"a"}},
      {"/\n", {""}},
      {"a/\r\nb/", {"b"}},
      {"x/\nx/", {"x", "x"}},
      {"1.0/\n2.0/\nmaven-metadata.xml\n", {"1.0", "2.0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MavenComplete::split0(c.text, u'\n', ""), c.out) << c.text;
  // The last argument is a prefix filter: cd is a directory line too, but does not start with a.
  EXPECT_EQ(MavenComplete::split0("ab/\ncd/\nae/", u'\n', "a"), (V{"ab", "ae"}));
  EXPECT_EQ(MavenComplete::split0("a/;b/", u';', ""), (V{"a", "b"}));
}
