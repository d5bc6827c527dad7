/*
 * Feeds directory index pages to the link extractor and checks which hrefs become entries. The raw
 * listing returns the hrefs as found; listElements drops those that do not name a direct child of
 * the page's URL, and a final slash then separates directories from files. Stored pages cover two
 * server styles and broken markup, while the rule tests build their pages from a list of hrefs.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resolver/util/WebPage.h"

using quarry::util::WebPage;
using quarry::util::WebPageCompatibility;
using Names = std::vector<std::string>;

namespace {
// Reads in binary mode so that the bytes reach the parser unchanged. A file that cannot be opened
// yields an empty string, so it shows up as a failed expectation in the test and not here.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZARN_FIXTURES_DIR) + "/util/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

TEST(WebPage, ApacheStyleIndex) {
  std::string url = "https://repo.example.org/maven2/org/example/demo/";
  std::string page = fixture("apache-index.html");
  EXPECT_EQ(WebPage::listDirectories(url, page), (Names{"1.0.0", "1.1.0-M1"}));
  // The column-sort links are bare query strings: no "/", so they count as files.
  EXPECT_EQ(
      WebPage::listFiles(url, page),
      (Names{"?C=N;O=D", "?C=M;O=A", "?C=S;O=A", "maven-metadata.xml", "maven-metadata.xml.sha1"}));
}

TEST(WebPage, NginxAutoindex) {
  std::string url = "https://repo.example.org/releases/org/example/demo/";
  std::string page = fixture("nginx-autoindex.html");
  EXPECT_EQ(WebPage::listElements(url, page), (Names{"2.0/", "2.1%2Bbuild/", "demo-2.1.pom",
                                                     "demo-2.1.pom.md5", "caf\u00e9-1.0.jar"}));
  // Directory names lose their final slash, but percent escapes are not decoded: "2.1%2Bbuild/"
  // becomes "2.1%2Bbuild".
  EXPECT_EQ(WebPage::listDirectories(url, page), (Names{"2.0", "2.1%2Bbuild"}));
}

TEST(WebPage, MalformedMarkupStillYieldsItsAnchors) {
  std::string page = fixture("malformed.html");
  auto raw = WebPageCompatibility::listWebPageRawElements(page);
  EXPECT_EQ(raw.front(), "upper/");
  EXPECT_NE(std::find(raw.begin(), raw.end(), ""), raw.end());  // the anchor without href
  EXPECT_EQ(std::find(raw.begin(), raw.end(), "commented/"), raw.end());
  EXPECT_EQ(WebPage::listElements("https://h/d/", page),
            (Names{"upper/", "unquoted.jar", "in-p/", "?C=N;O=D", "last.txt"}));
  EXPECT_TRUE(WebPage::listElements("https://h/", "<p>no links at all").empty());
  EXPECT_TRUE(WebPage::listElements("https://h/", "").empty());
  EXPECT_TRUE(
      WebPage::listElements("https://h/", std::string("\xff\xfe<a href=\"x\0y\">", 17)).size() ==
      1);
}

TEST(WebPage, PrefixAndSlashRules) {
  std::string url = "https://h/repo/d/";
  auto page = [](std::vector<std::string> hrefs) {
    std::string p;
    // The hrefs are inserted without escaping, so a quote inside one would end the attribute
    // early.
    for (auto& h : hrefs) p += "<a href=\"" + h + "\">x</a>";
    return p;
  };
  EXPECT_EQ(WebPage::listElements(
                url, page({"../", "sub/", "file.jar", "/abs/path", "./", ".", "..", "/"})),
            (Names{"sub/", "file.jar"}));
  // The page's own URL plus a name; the page's URL itself becomes the empty entry, a "file".
  EXPECT_EQ(WebPage::listElements(url, page({url + "child/", url})), (Names{"child/", ""}));
  EXPECT_EQ(WebPage::listFiles(url, page({url})), (Names{""}));
  // A leading colon is removed before the name is judged.
  EXPECT_EQ(WebPage::listElements(url, page({":colon/"})), (Names{"colon/"}));
  // Without the final "/" the remainder keeps a leading "/" and is dropped.
  EXPECT_TRUE(WebPage::listElements("https://h/repo/d", page({"https://h/repo/d/child/"})).empty());
  // A slash is accepted only as the last character. "a/b/" keeps an inner one after its final
  // slash is set aside, and so does "twice//".
  EXPECT_TRUE(WebPage::listElements(url, page({"a/b", "a/b/", "twice//"})).empty());
  // Repeated links are kept, one entry for each anchor.
  EXPECT_EQ(WebPage::listElements(url, page({"dup/", "dup/"})), (Names{"dup/", "dup/"}));
}

TEST(WebPage, DeeplyNestedPagesDoNotExhaustTheStack) {
  std::string page;
  // The spans are never closed, so the anchor ends up 5000 levels deep.
  for (int i = 0; i < 5000; ++i) page += "<span>";
  page += "<a href=\"deep.jar\">deep</a>";
  EXPECT_EQ(WebPage::listFiles("https://h/", page), (Names{"deep.jar"}));
}
