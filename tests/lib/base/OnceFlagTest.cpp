/*
 * Races eight threads at one flag and expects a single run, then checks that a throwing call
 * leaves the flag open for another try.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/base/OnceFlag.h"

using ::zarn::base::OnceFlag;

TEST(OnceFlag, RunsOnceAcrossThreadsAndRetriesAfterAFailure) {
  for (int round = 0; round < 20; ++round) {
    OnceFlag once;
    std::atomic<int> runs{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([&] {
        once.call([&] {
          // Gives other threads a chance to arrive while the body is unfinished.
          std::this_thread::yield();
          ++runs;
        });
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(once.done());
  }
  OnceFlag failing;
  EXPECT_THROW(failing.call([] { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_FALSE(failing.done());
  int runs = 0;
  failing.call([&] { ++runs; });
  // Must be skipped, as the call above succeeded: runs stays 1.
  failing.call([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}
