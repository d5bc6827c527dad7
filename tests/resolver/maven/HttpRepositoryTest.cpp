// Debian's Maven repository served by the loopback test server: lookups, listings from the
// server's own directory pages and the URLs of artifacts, over real HTTP.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "TestFetch.h"
#include "resolver/core/Module.h"
#include "resolver/maven/MavenRepository.h"
#include "support/httpd/Httpd.h"

using namespace quarry;
using maven::MavenRepository;

namespace {

const std::filesystem::path kRepo = "/usr/share/maven-repo";

// A GET of one URL: the body on 200, else an error text. It stands in for the download engine
// here; no proxy from the environment, bounded waits.
testfetch::Result get(const std::string& url, long* status = nullptr) {
  CURL* curl = curl_easy_init();
  if (!curl) return testfetch::Result::left("no curl handle");
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, s * n);
        return s * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(curl);
  if (status) *status = code;
  if (rc != CURLE_OK)
    return testfetch::Result::left(std::string(curl_easy_strerror(rc)) + ": " + url);
  if (code != 200) return testfetch::Result::left("HTTP " + std::to_string(code) + ": " + url);
  return testfetch::Result::right(std::move(body));
}

core::Fetch httpFetch() {
  return [](const util::Artifact& a) {
    return testfetch::deferred([url = a.url] { return get(url); });
  };
}

}  // namespace

TEST(HttpRepository, DebianRepositoryOverLoopback) {
  if (!std::filesystem::is_directory(kRepo)) GTEST_SKIP() << "no " << kRepo;
  zarn::testing::Httpd server({.root = kRepo, .otherHost = false});
  auto repo = MavenRepository::apply(server.url("/"));
  auto fetch = httpFetch();

  struct Case {
    std::string org, name, version;
  };
  const Case cases[] = {
      {"junit", "junit", "4.13.2"},
      {"commons-io", "commons-io", "2.11.0"},
      {"com.google.guava", "guava", "31.1-jre"},
      {"org.apache.commons", "commons-lang3", "3.x"},
  };
  std::size_t checked = 0;
  for (const auto& c : cases) {
    std::string dir = c.org;
    std::replace(dir.begin(), dir.end(), '.', '/');
    auto file = kRepo / dir / c.name / c.version / (c.name + "-" + c.version + ".pom");
    if (!std::filesystem::exists(file)) continue;
    SCOPED_TRACE(file.string());
    auto module = core::Module::apply(core::Organization(c.org), core::ModuleName(c.name));
    auto found = testfetch::run(
        repo->find0(module, version::Version(c.version), fetch, util::Monad::instance()));
    ASSERT_TRUE(found.isRight()) << found.leftValue();
    const auto& project = *found.rightValue().second;
    auto direct =
        testfetch::run(maven::MavenRepositoryInternal::parsePom(testfetch::readFile(file)));
    ASSERT_TRUE(direct.isRight());
    EXPECT_EQ(project, *direct.rightValue());

    // The server's own directory page lists the version; the listing names the page.
    auto versions = testfetch::run(repo->versions(module, fetch, util::Monad::instance()));
    ASSERT_TRUE(versions.isRight()) << versions.leftValue();
    const auto& available = versions.rightValue().first.available0();
    EXPECT_NE(std::find(available.begin(), available.end(), version::Version(c.version)),
              available.end());
    EXPECT_EQ(versions.rightValue().second, server.url("/" + dir + "/" + c.name + "/"));

    // What a plain dependency stands for is there to download.
    auto d = core::Dependency::apply(module, version::VersionConstraint::lazy(c.version));
    for (const auto& [publication, artifact] : repo->artifacts(*d, project, std::nullopt)) {
      long status = 0;
      get(artifact.url, &status);
      if (!artifact.optional) {
        EXPECT_EQ(status, 200) << artifact.url;
      }
      get(artifact.extra.at("metadata").url, &status);
      EXPECT_EQ(status, 200) << artifact.extra.at("metadata").url;
    }
    ++checked;
  }
  EXPECT_GE(checked, 2u);
  // A module that is not there: the fetch's error, and only the POM asked for.
  server.reset();
  auto missing = testfetch::run(
      repo->find0(core::Module::apply(core::Organization("no.such"), core::ModuleName("x")),
                  version::Version("1"), fetch, util::Monad::instance()));
  EXPECT_EQ(missing.leftValue(), "HTTP 404: " + server.url("/no/such/x/1/x-1.pom"));
  EXPECT_EQ(server.total(), 1);
}
