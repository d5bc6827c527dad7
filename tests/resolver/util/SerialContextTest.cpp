// The serial context: a blocking run does its work on the waiting thread, one piece at a time,
// and work nobody waits for still runs, on the context's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "resolver/util/Sync.h"
#include "resolver/util/Task.h"
#include "resolver/util/ThreadPool.h"

using namespace quarry::util;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<SerialExecutionContext> serial(std::chrono::milliseconds idle = 20ms) {
  return std::make_shared<SerialExecutionContext>(idle);
}

// Polls cond for up to a few seconds (a bound that only keeps a fault from hanging the test).
template <class C>
bool eventually(C cond) {
  for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(2ms);
  return cond();
}

}  // namespace

TEST(SerialContext, ABlockingRunDoesItsStepsOnTheWaitingThreadAndTransfersOnTheirPool) {
  auto ctx = serial();
  auto pool = Sync::fixedThreadPool(2);
  std::mutex m;
  std::vector<std::string> where;
  const auto me = std::this_thread::get_id();
  auto log = [&](const std::string& step) {
    std::lock_guard l(m);
    where.push_back(step + (std::this_thread::get_id() == me ? "@caller" : "@other"));
  };
  auto t = Task<int>::delay([&] {
             log("delay");
             return 1;
           })
               .flatMap([&](int v) {
                 log("flatMap");
                 return Task<int>::schedule(pool, [&, v] {
                   log("transfer");
                   std::this_thread::sleep_for(2ms);
                   return v + 1;
                 });
               })
               .map([&](int v) {
                 log("map");
                 return v * 10;
               });
  for (int run = 0; run < 2; ++run) {
    where.clear();
    EXPECT_EQ(t.unsafeRun(ctx), 20);
    EXPECT_EQ(where, (std::vector<std::string>{"delay@caller", "flatMap@caller", "transfer@other",
                                               "map@caller"}));
  }
  // Nothing needed a thread of the context's own.
  EXPECT_FALSE(ctx->ownThreadLive());
  // A failure comes out as itself.
  auto error = std::make_exception_ptr(std::out_of_range("gone"));
  EXPECT_THROW(Task<int>::fail(error).map([](int v) { return v; }).unsafeRun(ctx),
               std::out_of_range);
}

TEST(SerialContext, WorkNobodyWaitsForRunsOnItsOwnThreadWhichEndsWhenIdle) {
  auto ctx = serial();
  std::atomic<int> done{0};
  std::mutex m;
  std::vector<std::string> names;
  for (int round = 0; round < 2; ++round) {
    ctx->execute([&] {
      {
        std::lock_guard l(m);
        names.push_back(currentThreadName());
      }
      ++done;
    });
    // A piece that fails is reported and takes nothing down with it.
    ctx->execute([] { throw std::runtime_error("ignored"); });
    ctx->execute([&] { ++done; });
    ASSERT_TRUE(eventually([&] { return done == 2 * (round + 1); }));
    ASSERT_TRUE(eventually([&] { return !ctx->ownThreadLive(); }));
  }
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], ctx->namePrefix() + "-thread-1");
  EXPECT_EQ(names[1], ctx->namePrefix() + "-thread-2");

  // Shut down: new work is refused, a refused continuation still completes its chain, and
  // destroying the context waits for what was queued before.
  auto last = serial(1000ms);
  std::atomic<bool> ran{false};
  last->execute([&] {
    std::this_thread::sleep_for(20ms);
    ran = true;
  });
  last->shutdown();
  EXPECT_THROW(last->execute([] {}), RejectedExecution);
  EXPECT_THROW(Task<int>::delay([] { return 1; }).unsafeRun(last), RejectedExecution);
  EXPECT_EQ(Task<int>::point(1).map([](int v) { return v + 1; }).unsafeRun(last), 2);
  last.reset();
  EXPECT_TRUE(ran.load());
}

TEST(SerialContext, PiecesRunOneAtATimeInTheOrderEachSubmitterGaveThem) {
  auto ctx = serial();
  constexpr int submitters = 4, pieces = 300;
  std::atomic<int> running{0}, overlaps{0}, done{0};
  std::vector<std::vector<int>> seen(submitters);  // touched by one piece at a time
  auto piece = [&](int who, int i) {
    return [&, who, i] {
      if (++running > 1) ++overlaps;
      seen[who].push_back(i);
      --running;
      ++done;
    };
  };
  std::vector<std::thread> threads;
  for (int who = 0; who < submitters; ++who)
    threads.emplace_back([&, who] {
      if (who % 2 == 0) {
        for (int i = 0; i < pieces; ++i) ctx->execute(piece(who, i));
        return;
      }
      // The others wait in runs of their own, in which they take pieces too.
      for (int i = 0; i < pieces; ++i)
        Task<Unit>::delay([&, who, i] { piece(who, i)(); }).unsafeRun(ctx);
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(eventually([&] { return done == submitters * pieces; }));
  EXPECT_EQ(overlaps.load(), 0);
  std::vector<int> inOrder(pieces);
  for (int i = 0; i < pieces; ++i) inOrder[i] = i;
  for (int who = 0; who < submitters; ++who) EXPECT_EQ(seen[who], inOrder) << who;
}

TEST(SerialContext, WorkLeftBehindByAFinishedRunStillRuns) {
  auto ctx = serial(1000ms);
  std::atomic<bool> lastFinished{false};
  std::string lastThread;
  auto failing = gather(std::vector<Task<int>>{
      Task<int>::point(1), Task<int>::delay([]() -> int { throw std::runtime_error("second"); }),
      Task<int>::delay([&] {
        lastThread = currentThreadName();
        lastFinished = true;
        return 3;
      })});
  std::exception_ptr kept;
  try {
    failing.unsafeRun(ctx);
    FAIL();
  } catch (const std::runtime_error& e) {
    kept = std::current_exception();
    EXPECT_STREQ(e.what(), "second");
  }
  // The run failed as soon as its second element did; the third is not cancelled.
  ASSERT_TRUE(eventually([&] { return lastFinished.load(); }));
  EXPECT_EQ(lastThread, ctx->namePrefix() + "-thread-1");
}

TEST(SerialContext, ARunNestedInAPieceTakesTheWorkItWaitsFor) {
  auto ctx = serial();
  auto inner = Task<int>::delay([] { return 2; }).map([](int v) { return v + 1; });
  auto outer = Task<int>::delay([&] { return inner.unsafeRun(ctx) * 10; });
  // On the waiting thread, then on the context's own thread.
  EXPECT_EQ(outer.unsafeRun(ctx), 30);
  std::atomic<int> nested{0};
  ctx->execute([&] { nested = outer.unsafeRun(ctx); });
  ASSERT_TRUE(eventually([&] { return nested == 30; }));
}

TEST(SerialContext, RunsOnSeveralThreadsAtOnceAllEnd) {
  auto ctx = serial();
  auto pool = Sync::fixedThreadPool(3);
  std::vector<std::thread> threads;
  std::vector<int> results(6, 0);
  for (int k = 0; k < 6; ++k)
    threads.emplace_back([&, k] {
      auto t = Task<int>::point(k);
      for (int i = 0; i < 200; ++i)
        t = i % 50 == 0 ? t.flatMap([pool](int v) {
          return Task<int>::schedule(pool, [v] { return v + 1; });
        })
                        : t.flatMap([](int v) { return Task<int>::point(v + 1); });
      results[k] = t.unsafeRun(ctx);
    });
  for (auto& t : threads) t.join();
  for (int k = 0; k < 6; ++k) EXPECT_EQ(results[k], k + 200) << k;
}
