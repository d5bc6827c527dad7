// The progress a transfer reports as its body comes in, seen through the real progress logger:
// a slow small file shows it as a slow large one does.
#include <gtest/gtest.h>

#include <future>

#include "DownloadSupport.h"
#include "resolver/progress/FallbackRefreshDisplay.h"
#include "resolver/progress/RefreshLogger.h"

namespace quarry::cache::testing {
namespace {

// Both files take some 7.5 s: the plain display lists what is still under way after five
// seconds without a line, with the share of each that has arrived.
TEST(Progress, ASlowSmallFileShowsItsProgressAsASlowLargeOneDoes) {
  struct File {
    std::string path;
    std::size_t size;
  };
  const std::vector<File> files = {{"/small.jar", 4096}, {"/large.jar", 200 * 1024}};
  std::string rules;
  for (const auto& f : files) rules += f.path + " rate=" + std::to_string(f.size * 2 / 15) + "\n";
  Httpd server({.rules = rules});
  for (const auto& f : files) server.put(f.path, bytesOf(f.size));
  TempDir root;
  auto out = std::make_shared<loggers::StringWriter>();
  auto logger = std::make_shared<loggers::RefreshLogger>(
      out, std::make_shared<loggers::FallbackRefreshDisplay>());
  FileCache cache = makeCache(root.path, logger);
  logger->use([&] {
    std::vector<std::future<FileOutcome>> pending;
    for (const auto& f : files)
      pending.push_back(std::async(
          std::launch::async, [&, url = server.url(f.path)] { return fetchFile(cache, url); }));
    for (auto& p : pending) {
      auto outcome = p.get();
      EXPECT_TRUE(outcome.isRight()) << errorOf(outcome);
    }
  });
  const std::string text = out->text();
  auto block = text.find("Still downloading:\n");
  ASSERT_NE(block, std::string::npos) << text;
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    // "<url> (<percent> %, <bytes> / <size>)": more than nothing has arrived, less than all.
    auto line = text.find(server.url(f.path) + " (", block);
    ASSERT_NE(line, std::string::npos) << text;
    std::string rest = text.substr(line, text.find('\n', line) - line);
    auto comma = rest.find(" %, ");
    auto slash = rest.find(" / ");
    ASSERT_TRUE(comma != std::string::npos && slash != std::string::npos) << rest;
    long long got = std::stoll(rest.substr(comma + 4, slash - comma - 4));
    EXPECT_GT(got, 0) << rest;
    EXPECT_LT(got, static_cast<long long>(f.size)) << rest;
    EXPECT_EQ(rest.substr(slash), " / " + std::to_string(f.size) + ")");
  }
  EXPECT_NE(text.find("Downloaded " + server.url("/small.jar") + "\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace quarry::cache::testing
