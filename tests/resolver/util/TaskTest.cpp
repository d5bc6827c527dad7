/*
 * Runs the lazy Task type, its gather and schedule helpers, the thread pools and EitherT on real
 * threads. A task is first described by chaining calls, and work begins when unsafeRun hands it an
 * execution context; that call then returns the value or throws the failure. Much of the checking
 * therefore counts calls or records thread names from inside the lambdas. Those lambdas capture
 * test locals by reference, so a test has to see its work end before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/base/Exception.h"
#include "resolver/util/EitherT.h"
#include "resolver/util/Sync.h"
#include "resolver/util/Task.h"

using namespace quarry::util;
using namespace std::chrono_literals;

namespace {

// Gives the tests built on it a fresh pool of four threads, since googletest constructs a new
// fixture object per test. The pool is held twice, once by its concrete type for namePrefix and
// once as the context that unsafeRun takes. Both handles own it, so both must be reset before the
// pool can go.
class Pools : public ::testing::Test {
 protected:
  std::shared_ptr<FixedThreadPool> pool = Sync::fixedThreadPool(4);
  ExecutionContextPtr ec = pool;
};

// The message of the failure of type E that running t ends with. Read inside the handler: the
// exception object may be released on a pool thread once the handler is done.
template <class E, class T>
std::string failureOf(const Task<T>& t, const ExecutionContextPtr& ec) {
  try {
    t.unsafeRun(ec);
  } catch (const E& e) {
    return std::string(e.what());
  } catch (...) {
    // ADD_FAILURE records the problem and carries on. FAIL would not compile here, because it
    // returns without a value from a function that yields a string.
    ADD_FAILURE() << "a failure of another type";
    return "";
  }
  ADD_FAILURE() << "no failure";
  return "";
}

}  // namespace

// The first run raises the counter to 1 and maps it to 10, the second raises it to 2 and gives 20.
// A task that cached its result would give 10 twice.
TEST_F(Pools, NothingRunsUntilRunAndEveryRunRunsAgain) {
  std::atomic<int> calls{0};
  auto t = Task<int>::delay([&] { return ++calls; }).map([](int v) { return v * 10; });
  // The pause gives a body started too early the time to reach the counter; without it the zero
  // below could merely mean that the pool had not got round to it.
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(t.unsafeRun(ec), 10);
  EXPECT_EQ(t.unsafeRun(ec), 20);
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(Pools, PointSharesOneCompletedFutureAndTasksCompareByIdentity) {
  auto t = Task<int>::point(1);
  // Both calls must hand back the same future, not two futures that happen to hold equal values.
  EXPECT_TRUE(t.future(ec) == t.future(ec));
  EXPECT_TRUE(t.future(ec).isCompleted());
  EXPECT_EQ(t, t);
  // Equal values do not make equal tasks: two separate calls to point differ, while a copy below
  // stays equal to its source and has the same hash code.
  EXPECT_FALSE(Task<int>::point(1) == Task<int>::point(1));
  auto copy = t;
  EXPECT_EQ(copy, t);
  EXPECT_EQ(copy.hashCode(), t.hashCode());
  EXPECT_EQ(t.toString(), "Task(<function1>)");
}

TEST_F(Pools, ContinuationsRunInOrderOnTheRunsContext) {
  std::vector<std::string> steps;
  std::mutex m;
  // Takes the lock because the steps are appended from pool threads. Searching backwards from
  // position 0 can match only at the start, so this is a starts-with test on the thread name.
  auto log = [&](std::string s) {
    std::lock_guard l(m);
    steps.push_back(s +
                    (currentThreadName().rfind(pool->namePrefix(), 0) == 0 ? "@pool" : "@other"));
  };
  auto t = Task<int>::delay([&] {
             log("delay");
             return 1;
           })
               .map([&](int v) {
                 log("map");
                 return v + 1;
               })
               .flatMap([&](int v) {
                 log("flatMap");
                 return Task<int>::point(v * 3);
               })
               .map([&](int v) {
                 log("map2");
                 return std::to_string(v);
               });
  // Traced through the chain: 1 becomes 2 in map, 6 in flatMap and "6" in the last map. The run
  // has ended by the time it returns, so the steps can be read below without the lock.
  EXPECT_EQ(t.unsafeRun(ec), "6");
  EXPECT_EQ(steps,
            (std::vector<std::string>{"delay@pool", "map@pool", "flatMap@pool", "map2@pool"}));
}

TEST_F(Pools, FailuresPassThroughAndKeepTheirIdentity) {
  // Kept in a local so that the same exception object can be rethrown later and its address
  // compared. Both handlers catch by reference, as catching by value would compare two copies.
  auto error = std::make_exception_ptr(zarn::base::IoException("disk gone"));
  bool called = false;
  auto t = Task<int>::fail(error)
               .flatMap([&](int) {
                 called = true;
                 return Task<int>::point(1);
               })
               .map([&](int v) {
                 called = true;
                 return v;
               });
  try {
    t.unsafeRun(ec);
    FAIL();
  } catch (const zarn::base::IoException& e) {
    // The very object, not a copy.
    try {
      std::rethrow_exception(error);
    } catch (const zarn::base::IoException& original) {
      EXPECT_EQ(&e, &original);
    }
  }
  EXPECT_FALSE(called);
}

TEST_F(Pools, AThrowingContinuationFailsTheTask) {
  // The explicit return type is needed because the body only throws: the compiler would otherwise
  // deduce void and the result would not be a Task<int>.
  auto mapped = Task<int>::point(1).map([](int) -> int { throw std::runtime_error("in map"); });
  EXPECT_EQ(failureOf<std::runtime_error>(mapped, ec), "in map");

  auto flat =
      Task<int>::point(1).flatMap([](int) -> Task<int> { throw std::runtime_error("in flatMap"); });
  EXPECT_EQ(failureOf<std::runtime_error>(flat, ec), "in flatMap");

  // An int has no what(), so failureOf cannot be used and only the type is checked. Failures need
  // not derive from std::exception to travel through a task.
  auto delayed = Task<int>::delay([]() -> int { throw 42; });
  EXPECT_THROW(delayed.unsafeRun(ec), int);

  // A task function that throws instead of returning a failed future.
  Task<int> raw([](const ExecutionContextPtr&) -> Future<int> { throw std::runtime_error("raw"); });
  EXPECT_EQ(failureOf<std::runtime_error>(raw.map([](int v) { return v; }), ec), "raw");

  // The handler's own exception replaces the failure it was given: "in handle" comes out and "x"
  // is gone.
  auto handled = Task<int>::fail(std::runtime_error("x"))
                     .handle([](const std::exception_ptr&) -> std::optional<int> {
                       throw std::logic_error("in handle");
                     });
  EXPECT_EQ(failureOf<std::logic_error>(handled, ec), "in handle");
}

TEST_F(Pools, LinkageErrorsAreWrappedInDelayAndFlatMapOnly) {
  auto flat =
      Task<int>::point(1).flatMap([](int) -> Task<int> { throw LinkageError("no class Foo"); });
  // Caught by hand rather than with EXPECT_THROW, because the message and the wrapped cause have
  // to be looked at as well as the type.
  try {
    flat.unsafeRun(ec);
    ADD_FAILURE();
  } catch (const Task<int>::WrappedException& wrapped) {
    EXPECT_EQ(wrapped.message(), "java.lang.LinkageError: no class Foo");
    EXPECT_THROW(std::rethrow_exception(wrapped.cause()), LinkageError);
  }
  // A handler for the library's base exception must not catch the wrapper, so code that recovers
  // from ordinary failures lets linkage errors through.
  static_assert(!std::is_base_of_v<zarn::base::Exception, TaskWrappedException>);

  auto delayed = Task<int>::delay([]() -> int { throw LinkageError("init"); });
  EXPECT_THROW(delayed.unsafeRun(ec), TaskWrappedException);

  // map functions are not wrapped: the error itself comes out.
  auto mapped = Task<int>::point(1).map([](int) -> int { throw LinkageError("map"); });
  EXPECT_THROW(mapped.unsafeRun(ec), LinkageError);
}

TEST_F(Pools, HandleAndAttempt) {
  auto t = Task<int>::fail(std::runtime_error("boom"));
  // A handler answers with a value to recover, or with nullopt to decline, in which case the
  // original failure goes on unchanged. An exception_ptr cannot be inspected directly, so the
  // handler rethrows it to choose by type.
  auto recovered = t.handle([](const std::exception_ptr& e) -> std::optional<int> {
    try {
      std::rethrow_exception(e);
    } catch (const std::runtime_error&) {
      return 7;
    } catch (...) {
      return std::nullopt;
    }
  });
  EXPECT_EQ(recovered.unsafeRun(ec), 7);
  auto refused =
      t.handle([](const std::exception_ptr&) -> std::optional<int> { return std::nullopt; });
  EXPECT_THROW(refused.unsafeRun(ec), std::runtime_error);

  // attempt turns the failure into a Left value, so this run returns normally instead of throwing.
  // The assertion after it stops the test before leftValue is asked of the wrong side.
  auto left = t.attempt().unsafeRun(ec);
  ASSERT_TRUE(left.isLeft());
  EXPECT_THROW(std::rethrow_exception(left.leftValue()), std::runtime_error);
  auto right = Sync::instance().attempt(Task<int>::point(3)).unsafeRun(ec);
  ASSERT_TRUE(right.isRight());
  EXPECT_EQ(right.rightValue(), 3);
}

TEST_F(Pools, FromEitherAndFail) {
  using E = Either<std::exception_ptr, int>;
  EXPECT_EQ(Task<int>::fromEither(E::right(5)).unsafeRun(ec), 5);
  EXPECT_THROW(Sync::instance()
                   .fromAttempt(E::left(std::make_exception_ptr(std::out_of_range("r"))))
                   .unsafeRun(ec),
               std::out_of_range);
}

TEST_F(Pools, GatherKeepsOrderStartsAllAndFailsFast) {
  // No tasks means nothing to wait for, and the run must still complete, with an empty list.
  EXPECT_TRUE(gather(std::vector<Task<int>>{}).unsafeRun(ec).empty());

  auto slow = [](int v, std::chrono::milliseconds d) {
    // Captures by value because the task runs after slow has returned and its parameters are gone.
    return Task<int>::delay([v, d] {
      std::this_thread::sleep_for(d);
      return v;
    });
  };
  // Started together: each waits until all three run, which one after another never reach
  // (the bound only keeps a fault from hanging the test).
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  auto together = [&](int v) {
    // Only v is copied, being a parameter that is gone when the task runs; the mutex, the
    // condition variable and the counter must be shared, so they are taken by reference.
    return Task<int>::delay([&, v] {
      std::unique_lock<std::mutex> l(m);
      ++running;
      cv.notify_all();
      // A timeout yields the negated value, so tasks run one after another would show up as a
      // wrong list instead of a hang. The three tasks block their threads while they wait, so the
      // pool needs at least three.
      return cv.wait_for(l, 30s, [&] { return running == 3; }) ? v : -v;
    });
  };
  auto all = Sync::instance().gather(std::vector<Task<int>>{together(1), together(2), together(3)});
  EXPECT_EQ(all.unsafeRun(ec), (std::vector<int>{1, 2, 3}));

  std::atomic<bool> lastFinished{false};
  auto failing = gather(std::vector<Task<int>>{
      slow(1, 0ms), Task<int>::delay([]() -> int { throw std::runtime_error("second"); }),
      Task<int>::delay([&] {
        // Long enough for the second task's failure to reach the caller while this one is still
        // asleep.
        std::this_thread::sleep_for(100ms);
        lastFinished = true;
        return 3;
      })});
  // The exception object is kept here until the pool has ended: its last release on a pool
  // thread goes through the standard library's own reference count, which thread checkers
  // cannot see, and they would take the release for a race with the read below.
  std::exception_ptr kept;
  try {
    failing.unsafeRun(ec);
    FAIL();
  } catch (const std::runtime_error& e) {
    kept = std::current_exception();
    EXPECT_STREQ(e.what(), "second");
  }
  // Failed before the third was done; the third is not cancelled and ends by itself.
  EXPECT_FALSE(lastFinished.load());
  // Polls for up to about half a second. The wait also matters for lifetime, as the third task
  // writes to a local of this test.
  for (int i = 0; i < 100 && !lastFinished; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(lastFinished.load());
  // Both owning handles have to go; with ec still set, resetting pool would not end it.
  ec.reset();
  pool.reset();  // waits for the pool's threads
  kept = nullptr;
}

TEST(Schedule, RunsOnItsOwnPoolWhateverTheContext) {
  auto pool = Sync::fixedThreadPool(2);
  auto t = Sync::instance().schedule(pool, [] { return currentThreadName(); });
  // The run is given the inline context, so a pool thread's name in the result can only come from
  // the pool passed to schedule.
  std::string name = t.unsafeRun(InlineExecutionContext::instance());
  EXPECT_EQ(name.rfind(pool->namePrefix() + "-thread-", 0), 0u) << name;
  EXPECT_EQ(name.rfind("quarry-pool-", 0), 0u);
}

TEST(Schedule, ARejectingPoolFailsTheTask) {
  auto pool = Sync::fixedThreadPool(1);
  // Shut down before any work is offered, so that the refusal does not depend on timing.
  pool->shutdown();
  auto t = Task<int>::schedule(pool, [] { return 1; });
  EXPECT_THROW(t.unsafeRun(InlineExecutionContext::instance()), RejectedExecution);
  auto d = Task<int>::delay([] { return 1; });
  EXPECT_THROW(d.unsafeRun(pool), RejectedExecution);
  // A continuation refused by the pool still completes the chain.
  auto m = Task<int>::point(1).map([](int v) { return v + 1; });
  // Unlike the body of delay above, this continuation runs although the pool refuses work: 1 still
  // becomes 2. A dropped continuation would leave unsafeRun waiting for a result.
  EXPECT_EQ(m.unsafeRun(pool), 2);
}

TEST(ThreadPool, ThreadsEndWhenIdleAndComeBack) {
  // Three threads at most, each ending after 20 ms without work. Six pieces of work make the
  // threads take more than one each.
  auto pool = std::make_shared<FixedThreadPool>(3, 20ms);
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i)
    pool->execute([&] {
      std::this_thread::sleep_for(5ms);
      ++done;
    });
  for (int i = 0; i < 200 && done < 6; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(done.load(), 6);
  EXPECT_LE(pool->liveThreads(), 3u);
  // Waits for the idle threads to go. The task run after the count reaches zero then shows that
  // the pool starts a new thread on demand.
  for (int i = 0; i < 200 && pool->liveThreads() > 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(pool->liveThreads(), 0u);
  EXPECT_EQ(Task<int>::delay([] { return 9; }).unsafeRun(pool), 9);
  // A throwing piece of work does not take the thread or the process down.
  pool->execute([] { throw std::runtime_error("ignored"); });
  EXPECT_EQ(Task<int>::delay([] { return 10; }).unsafeRun(pool), 10);
}

TEST_F(Pools, EitherTChains) {
  using ET = EitherT<std::string, int>;
  auto r = ET::point(1).run.unsafeRun(ec);
  EXPECT_EQ(r, (Either<std::string, int>::right(1)));
  auto l = ET::FromEither::apply(Left(std::string("x"))).run.unsafeRun(ec);
  EXPECT_EQ(l.toString(), "Left(x)");

  // Shared by the three chains below, whose functions must all be skipped: flatMap on a left,
  // leftFlatMap on a right and orElse on a right.
  int calls = 0;
  auto fromLeft = ET::fromEither(Left(std::string("nope"))).flatMap([&](int v) {
    ++calls;
    return ET::point(v);
  });
  EXPECT_EQ(fromLeft.run.unsafeRun(ec).leftValue(), "nope");
  auto fromRight = ET::point(4).leftFlatMap([&](const std::string&) {
    ++calls;
    // The new left type is int instead of string, and the right value 4 still has to pass through
    // that change of type.
    return EitherT<int, int>::point(0);
  });
  EXPECT_EQ(fromRight.run.unsafeRun(ec).rightValue(), 4);
  auto keep = ET::point(5).orElse([&] {
    ++calls;
    return ET::point(0);
  });
  EXPECT_EQ(keep.run.unsafeRun(ec).rightValue(), 5);
  EXPECT_EQ(calls, 0);

  auto alt = ET::fromEither(Left(std::string("first"))).orElse([&] {
    ++calls;
    return ET::fromEither(Left(std::string("second")));
  });
  EXPECT_EQ(alt.run.unsafeRun(ec).leftValue(), "second");
  EXPECT_EQ(alt.run.unsafeRun(ec).leftValue(), "second");
  EXPECT_EQ(calls, 2);  // evaluated on each run that met a left

  auto mapped = ET::point(2).map([](int v) { return v * 2; }).leftMap([](const std::string& s) {
    return s.size();
  });
  EXPECT_EQ(mapped.run.unsafeRun(ec).rightValue(), 4);
  auto leftMapped = ET::fromEither(Left(std::string("abc")))
                        .map([](int v) { return v * 2; })
                        .leftMap([](const std::string& s) { return s.size(); });
  EXPECT_EQ(leftMapped.run.unsafeRun(ec).leftValue(), 3u);

  // Each run counts once in the effect and once in flatMap, so two runs make 4.
  std::atomic<int> runs{0};
  auto chain = EitherT<std::string, int>(Task<Either<std::string, int>>::delay([&] {
                 ++runs;
                 return Either<std::string, int>::right(1);
               })).flatMap([&](int v) {
    ++runs;
    return ET::point(v + 1);
  });
  chain.run.unsafeRun(ec);
  chain.run.unsafeRun(ec);
  EXPECT_EQ(runs.load(), 4);

  // A failure of the effect stays a failure.
  auto failed = ET(Task<Either<std::string, int>>::fail(std::runtime_error("io")))
                    .leftMap([](const std::string& s) { return s; });
  // The exception is not a Left: leftMap never sees it, and the run throws it.
  EXPECT_THROW(failed.run.unsafeRun(ec), std::runtime_error);
  EXPECT_EQ(ET::point(1).toString(), "EitherT(Task(<function1>))");
}

TEST_F(Pools, LongChainsDoNotExhaustTheStack) {
  auto t = Task<int>::point(0);
  // Each pass wraps the previous task, so the last one sits on 2000 nested links. Every link adds
  // one, and the result 2000 shows that none was skipped.
  for (int i = 0; i < 2000; ++i) t = t.flatMap([](int v) { return Task<int>::point(v + 1); });
  EXPECT_EQ(t.unsafeRun(ec), 2000);
}

// A failure that no future carries is reported with its type and its causes, as an uncaught
// one is: the message alone (a path, say) would not tell what failed.
TEST(ExecutionContextReport, NamesTheTypeAndTheCauses) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    std::string report;
  };
  // Both failures carry the same text, so only the reported type tells them apart. The nested
  // exception adds its own "Caused by" line.
  const Case cases[] = {
      {"a library failure with a cause",
       std::make_exception_ptr(zarn::base::IoException(
           "/c/v1", std::make_exception_ptr(zarn::base::IllegalState("held")))),
       "Uncaught failure in an execution context: java.io.IOException: /c/v1\n"
       "Caused by: java.lang.IllegalStateException: held\n"},
      {"a standard failure", std::make_exception_ptr(std::runtime_error("/c/v1")),
       "Uncaught failure in an execution context: java.lang.RuntimeException: /c/v1\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // The output must be collected before the next case begins, because googletest allows only one
    // capture of stderr at a time.
    InlineExecutionContext().reportFailure(c.failure);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report) << c.name;
  }
}
