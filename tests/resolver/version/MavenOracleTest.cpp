// Compares the version order with Maven's ComparableVersion, run in a real JVM, over a generated
// set of versions. Both orders agree on the common ground (dotted numbers, and the qualifiers both
// know, after "-" or "."); every difference must come from a rule of our own order, listed in
// `kRules` below with the reason. The differences found are written to
// <build>/tests/resolver/version/maven-order-differences.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resolver/version/Version.h"

using quarry::version::Version;

namespace {

namespace fs = std::filesystem;

// Feature names must be keys of kRules, because the report looks them up with at(), which throws
// on an unknown name.
struct Generated {
  std::string text;
  std::set<std::string> features;  // empty: common ground
};

// Our order's own rules where it knowingly differs from Maven's; each generated version names
// the rules it exercises.
const std::map<std::string, std::string> kRules = {
    {"separator", "separators never take part in the order: 1-1 = 1.1, 1.0-1 = 1.0.1, 1_0 = 1.0"},
    {"unlisted-tag",
     "a tag that the level table does not list (foo, m, milestone, release, ...) ranks below "
     "alpha"},
    {"dev", "dev ranks below every other tag"},
    {"alias", "a and b stand for alpha and beta even without a following number"},
    {"min-max", "min, max, and x, * or + after a dot are the least and greatest items"},
    {"build-metadata", "everything after the first + is build metadata and never orders"},
    {"letter-digit",
     "a letter run and a digit run that meet are two items, whatever comes first: 1a = 1-a = 1.a"},
    {"other-chars", "punctuation and symbols form tags of their own, below alpha"},
    {"bin", "bin ranks with sp: above the empty item, below every positive number"},
    {"zero-tag",
     "ga and final are items of their own, below the number 0, where they stand: 1-ga-1 < 1-sp"},
};

// The order of the result matters: a version's index is its line in the oracle's input and its row
// in the oracle's output.
std::vector<Generated> generate() {
  std::vector<Generated> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& t, std::set<std::string> f) {
    // A text added twice keeps the features of its first addition, and the later set is dropped.
    if (seen.insert(t).second) out.push_back({t, std::move(f)});
  };
  const std::vector<std::string> bases = {"0",   "1",    "1.0", "1.0.0", "1.1", "1.2",
                                          "1.9", "1.10", "2",   "2.0",   "10",  "1.0.1"};
  for (const auto& b : bases) add(b, {});
  const std::vector<std::string> known = {"alpha",    "beta", "rc",    "cr",   "snapshot",
                                          "SNAPSHOT", "ga",   "final", "Alpha"};
  for (const char* base : {"1", "1.0", "1.1", "2.0"}) {
    for (const auto& q : known) {
      add(std::string(base) + "-" + q, {});
      // Maven drops ga and final before a number; we keep them as items in place.
      std::set<std::string> zero;
      if (q == "ga" || q == "final") zero = {"zero-tag"};
      // Only the forms with a number after ga or final carry the zero-tag rule. The bare form,
      // such as 1-ga, is common ground and has to agree with Maven.
      add(std::string(base) + "-" + q + "-1", zero);
      add(std::string(base) + "-" + q + "1", zero);
      add(std::string(base) + "-" + q + "-2", zero);
      add(std::string(base) + "." + q, {});
    }
    add(std::string(base) + "-sp", {});
    add(std::string(base) + "-sp1", {});
    add(std::string(base) + "-1", {"separator"});
    add(std::string(base) + "_1", {"separator"});
  }
  for (const char* t :
       {"1.0-foo", "1.0-bar", "1.0-m1", "1.0-milestone1", "1.0-release", "1.0-zzz", "1.0-foo-1"})
    add(t, {"unlisted-tag"});
  for (const char* t : {"1.0-dev", "1.0-dev1"}) add(t, {"dev"});
  for (const char* t : {"1.0-a", "1.0-b", "1.0-a1", "1.0-b2"}) add(t, {"alias"});
  for (const char* t : {"1.min", "1.max", "1.x", "1.*", "1.+", "1.0.max"}) add(t, {"min-max"});
  // After a hyphen, x is an ordinary tag; it stands for the greatest item only after a dot, as in
  // 1.x above.
  add("1-x", {"unlisted-tag"});
  for (const char* t : {"1.0+b", "1.0+build.5", "1+1", "2.0+x"}) add(t, {"build-metadata"});
  for (const char* t : {"1a", "a1", "1.0rc1", "1.0alpha", "rev2"}) add(t, {"letter-digit"});
  for (const char* t : {"1!2", "1.0~beta", "1.0-@"}) add(t, {"other-chars"});
  // Long numbers and leading zeros carry no feature, so any difference on them, on either side of
  // the step from nine digits to ten, fails the test when the other version has none either.
  for (const char* t : {"0000000001", "12345678901", "999999999", "1000000000"}) add(t, {});
  add("1.0.sp", {});
  add("1.0-bin", {"bin"});
  return out;
}

// Returns the first match in directory order, or an empty string, which makes the test skip. The
// error code keeps a missing directory from throwing and leaves the loop with nothing to visit.
std::string findJar() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/share/maven/lib", ec)) {
    std::string n = e.path().filename().string();
    // The size test comes before substr so that the subtraction cannot wrap around for a short
    // name.
    if (n.rfind("maven-artifact", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".jar")
      return e.path().string();
  }
  return {};
}

// Captures standard output only. The exit status is not passed on, so the caller has to judge the
// run by the output it gets.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Reduces a comparison result to the character the oracle writes for it, so that the two can be
// compared directly.
char sign(int c) { return c < 0 ? '-' : (c > 0 ? '+' : '0'); }

}  // namespace

TEST(MavenOracle, OrderAgreesExceptForDocumentedRules) {
  std::string jar = findJar();
  if (jar.empty() || std::system("java -version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "no JVM or maven-artifact jar";
  auto versions = generate();
  fs::path dir = fs::path(ZARN_BINARY_DIR) / "tests/resolver/version";
  fs::create_directories(dir);
  fs::path input = dir / "maven-order-input.txt";
  {
    // The enclosing block closes the stream, which writes the file out before the JVM reads it.
    std::ofstream f(input);
    for (const auto& v : versions) f << v.text << "\n";
  }
  // The java launcher runs the source file directly, so no separate compile step is needed. The
  // directory macro is a string literal and joins with its neighbours.
  std::string out =
      run("java -cp '" + jar + "' '" ZARN_TEST_SOURCE_DIR "/oracle/MavenOrder.java' '" +
          input.string() + "'");
  std::vector<std::string> rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  // There must be a row for each version, including the last one, whose row is empty because no
  // later version remains to compare it with. On failure the raw output is shown.
  ASSERT_EQ(rows.size(), versions.size()) << out;

  std::map<std::string, std::vector<std::string>> byRule;
  std::vector<std::string> unexplained;
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    // Row i holds one character for each later version, so the rows form a triangle. The character
    // for the pair (1, 3) is at 3 - 1 - 1 = 1 in row 1.
    ASSERT_EQ(rows[i].size(), versions.size() - i - 1);
    for (std::size_t j = i + 1; j < versions.size(); ++j) {
      ++pairs;
      char maven = rows[i][j - i - 1];
      char ours = sign(Version(versions[i].text).compare(Version(versions[j].text)));
      if (maven == ours) continue;
      std::string d =
          versions[i].text + " vs " + versions[j].text + ": ours " + ours + ", Maven " + maven;
      // A difference counts as explained if either version carries a rule. It is unexplained only
      // when both are common ground.
      std::set<std::string> f = versions[i].features;
      f.insert(versions[j].features.begin(), versions[j].features.end());
      if (f.empty()) {
        unexplained.push_back(d);
      } else {
        // A pair is listed under each of its rules, so the counts in the report can add up to more
        // than the number of differing pairs.
        for (const auto& r : f) byRule[r].push_back(d);
      }
    }
  }
  // The report is written before the failures below are raised, and a failing run leaves it on
  // disk too.
  std::ofstream report(dir / "maven-order-differences.txt");
  report << versions.size() << " versions, " << pairs << " pairs\n";
  for (const auto& [rule, ds] : byRule) {
    report << "\n[" << rule << "] " << kRules.at(rule) << ": " << ds.size() << " pairs\n";
    for (const auto& d : ds) report << "  " << d << "\n";
  }
  for (const auto& d : unexplained) ADD_FAILURE() << "undocumented difference from Maven: " << d;
  // Every documented rule shows in the generated set, so the list above stays true.
  for (const auto& [rule, why] : kRules)
    EXPECT_TRUE(byRule.count(rule)) << "no difference found for rule " << rule << ": " << why;
}
