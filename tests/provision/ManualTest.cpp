// What the manual says of downloads, checked against real runs: the launcher provisions the
// test daemon from a loopback server that fails in scripted ways, and the server counts what
// it was asked. Each case names the words of the page it checks, so that a page and the program
// cannot drift apart without this failing.
#include <gtest/gtest.h>

#include <filesystem>

#include "ManualPage.h"
#include "launcher/BuildConstants.h"
#include "support/E2eProject.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using zarn::testing::ColdProject;
using zarn::testing::Httpd;
using zarn::testing::manualPage;
using zarn::testing::readFile;
using zarn::testing::TempDir;

namespace {

const std::string kVersion(zarn::constants::BuildInfo::zarnVersion);
const std::string kJar = zarn::testing::testDaemonArtifact("jar");

}  // namespace

// settings.md: "quarry.exception-retry" is the number of requests, not of retries.
TEST(Manual, TheRetrySettingIsTheNumberOfRequests) {
  ASSERT_NE(manualPage("settings.md").find("`3` makes three, `0` and `1` both make one"),
            std::string::npos);
  Httpd server({.root = zarn::testing::testDaemonRepo(), .rules = kJar + " status=503\n"});
  for (auto [setting, requests] : {std::pair{0, 1}, {1, 1}, {3, 3}}) {
    SCOPED_TRACE("quarry.exception-retry=" + std::to_string(setting));
    server.reset();
    ColdProject p(server.url(""));
    auto r = p.zarn({"-Dquarry.exception-retry=" + std::to_string(setting), "println:x"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(server.count(kJar), requests);
  }
}

// settings.md, "Which failures are retried": a 5xx answer is asked for again; a 4xx answer, a
// read time-out and a body cut off get one request, and the cut body is resumed by the next
// run from its partial file.
TEST(Manual, TheFailuresTheSettingsPageRetriesAreTheOnesRetried) {
  const std::string settings = manualPage("settings.md");
  struct Case {
    std::string words;  // of the page
    std::string rule;
    int requests;  // with three allowed
  };
  const std::vector<Case> cases = {
      {"the server answers with a `5xx` status", "status=500", 3},
      {"the server answers with a `5xx` status", "status=503", 3},
      {"a `4xx` answer", "status=404", 1},
      {"a `4xx` answer", "status=403", 1},
      {"a body cut off before its end", "truncate=1000", 1},
      {"a read time-out", "stall=60 after=1000", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_NE(settings.find(c.words), std::string::npos) << c.words;
    Httpd server({.root = zarn::testing::testDaemonRepo(), .rules = kJar + " " + c.rule + "\n"});
    ColdProject p(server.url(""));
    auto r = p.zarn({"-Dquarry.exception-retry=3", "-Dquarry.http.read-timeout=1s", "println:x"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(server.count(kJar), c.requests);
  }

  // "It resumes where the cut came only for a file of 64 KiB or more whose server sent a
  // validator": the daemon's jar made that large with a stored entry of bytes that do not
  // compress, its checksum written again. With a validator the partial file stays and the next
  // run asks for the rest; without one nothing is kept and the next run starts from byte 0.
  TempDir served;
  fs::copy(zarn::testing::testDaemonRepo(), served.path(), fs::copy_options::recursive);
  const std::string jar = served.path() + kJar;
  std::string pad;
  for (std::uint32_t x = 1; pad.size() < 100000;) {
    x = x * 1103515245u + 12345u;
    pad += static_cast<char>(x >> 24);
  }
  zarn::testing::writeFile(served / "pad.bin", pad);
  pid_t update = zarn::testing::spawn({"jar", "uf0", jar, "-C", served.path(), "pad.bin"}, {},
                                      served / "jar.out", served / "jar.out");
  ASSERT_EQ(zarn::testing::waitExit(update), 0) << readFile(served / "jar.out");
  ASSERT_GT(fs::file_size(jar), 65536u);
  fs::remove(jar + ".md5");
  pid_t sum = zarn::testing::spawn({"sha1sum", jar}, {}, served / "sha1.out", served / "sha1.err");
  ASSERT_EQ(zarn::testing::waitExit(sum), 0);
  zarn::testing::writeFile(jar + ".sha1", readFile(served / "sha1.out").substr(0, 40));
  struct Road {
    std::string words;  // of the page
    std::string rule;
    bool resumed;
  };
  const Road roads[] = {
      {"It resumes where the cut came only for a file of 64 KiB or more whose server sent a "
       "validator with it (a strong `ETag`, or a `Last-Modified` date): its `.part` file stays in "
       "the cache, and the next run asks for the rest with a range request",
       "truncate=70000 times=1", true},
      {"Without a validator, for a smaller file and for one sent compressed, the bytes that came "
       "could not be told from those of another version of the file: nothing is kept, and the "
       "next run starts again from the first byte",
       "truncate=70000 times=1 no-etag no-last-modified", false},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.rule);
    EXPECT_NE(settings.find(road.words), std::string::npos) << road.words;
    Httpd server({.root = served.path(), .rules = kJar + " " + road.rule + "\n"});
    ColdProject p(server.url(""));
    EXPECT_EQ(p.zarn({"println:cut"}).code, 1);
    std::vector<fs::path> parts;
    for (const auto& e : fs::recursive_directory_iterator(p.home / "cache"))
      if (e.path().filename().string().ends_with(".part")) parts.push_back(e.path());
    if (road.resumed) {
      ASSERT_EQ(parts.size(), 1u);
      EXPECT_EQ(fs::file_size(parts[0]), 70000u);
    } else {
      EXPECT_TRUE(parts.empty()) << parts[0];
    }
    auto next = p.zarn({"println:next"});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(next.out, "next\n");
    auto requests = server.requests(kJar);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"),
              road.resumed ? std::optional<std::string>("bytes=70000-") : std::nullopt);
    EXPECT_EQ(requests[1].status, road.resumed ? 206 : 200);
  }
}
