// The retry loop every transfer runs in: which failures an attempt absorbs, how often "no
// result" is tried again, and how the delay grows.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "TestSupport.h"
#include "lib/base/Exception.h"
#include "lib/paths/Errors.h"
#include "resolver/cache/Retry.h"

namespace quarry::cache::testing {
namespace {

using internal::Retry;
using internal::RetryHandler;

struct Transient : std::runtime_error {
  Transient() : std::runtime_error("transient") {}
};
struct Fatal : std::runtime_error {
  Fatal() : std::runtime_error("fatal") {}
};

// Accepts Transient only and counts the failures it absorbed.
RetryHandler transientOnly(int& absorbed) {
  return {[](const std::exception_ptr& e) {
            try {
              std::rethrow_exception(e);
            } catch (const Transient&) {
              return true;
            } catch (...) {
              return false;
            }
          },
          [&absorbed](const std::exception_ptr&) { ++absorbed; }};
}

TEST(Retry, AttemptsBelowTheCountAbsorbWhatTheHandlerAcceptsAndNothingElse) {
  struct Case {
    std::string name;
    std::int32_t count;
    int transientFailures;  // before the operation succeeds
    bool fatalFirst;
    int attempts, absorbed;
    const char* thrown;  // what leaves the loop, if anything
  };
  std::vector<Case> cases{
      {"two absorbed, then the value", 5, 2, false, 3, 2, nullptr},
      {"the count-th attempt is no longer guarded", 3, 5, false, 3, 2, "transient"},
      {"count 1: one unguarded attempt", 1, 1, false, 1, 0, "transient"},
      {"count 0: one unguarded attempt", 0, 1, false, 1, 0, "transient"},
      {"count below 0: one unguarded attempt", -4, 1, false, 1, 0, "transient"},
      {"a failure the handler refuses leaves at once", 5, 0, true, 1, 0, "fatal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Retry retry{c.count, Duration::millis(0), 2.0};
    int attempts = 0, absorbed = 0;
    auto op = [&]() -> int {
      ++attempts;
      if (c.fatalFirst) throw Fatal();
      if (attempts <= c.transientFailures) throw Transient();
      return 42;
    };
    if (c.thrown) {
      try {
        retry.retry<int>(op, transientOnly(absorbed));
        ADD_FAILURE() << "nothing was thrown";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.thrown);
      }
    } else {
      EXPECT_EQ(retry.retry<int>(op, transientOnly(absorbed)), 42);
    }
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(absorbed, c.absorbed);
  }
}

// The handler of the cache's local file operations: its one failure kind, on Windows only.
TEST(Retry, TheWindowsHandlerAbsorbsItsKindOnWindowsOnly) {
  struct Case {
    std::string osName;
    bool accessDenied;  // else a missing file
    bool absorbed;
  };
  const std::vector<Case> cases{
      {"Windows 10", true, true},
      {"Linux", true, false},
      {"Mac OS X", true, false},
      {"Windows 10", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.osName + (c.accessDenied ? ", access denied" : ", no such file"));
    PropGuard os("os.name", c.osName);
    Retry retry{3, Duration::millis(0), 2.0};
    int attempts = 0;
    auto op = [&]() -> int {
      if (++attempts > 1) return 7;
      if (c.accessDenied) throw dupra::AccessDeniedException("f");
      throw dupra::NoSuchFileException("f");
    };
    try {
      EXPECT_EQ(retry.retry<int>(op, internal::onWindows<dupra::AccessDeniedException>()), 7);
      EXPECT_TRUE(c.absorbed);
    } catch (const dupra::FileSystemException&) {
      EXPECT_FALSE(c.absorbed);
    }
    EXPECT_EQ(attempts, c.absorbed ? 2 : 1);
  }
}

TEST(Retry, NoResultIsTriedAgainBeyondTheCount) {
  // A server error or a transfer another thread runs: the loop itself sets no bound.
  Retry retry{2, Duration::millis(0), 2.0};
  int attempts = 0;
  int value = retry.retryOpt<int>(
      [&]() -> std::optional<int> {
        if (++attempts <= 3) return std::nullopt;
        return 7;
      },
      RetryHandler::none());
  EXPECT_EQ(value, 7);
  EXPECT_EQ(attempts, 4);
}

TEST(Retry, DelaysGrowByTheFactorKeepWhenInfiniteAndRefuseWhatNoDurationHolds) {
  auto next = [](double factor, std::int64_t nanos) {
    return Retry{5, Duration::millis(10), factor}.nextDelay(Duration::fromNanos(nanos)).toNanos();
  };
  EXPECT_EQ(next(2.0, 10'000'000), 20'000'000);
  EXPECT_EQ(next(0.5, 10'000'000), 5'000'000);
  EXPECT_EQ(next(1.0, 10'000'000), 10'000'000);
  // Rounded to the nearest nanosecond.
  EXPECT_EQ(next(1.5, 3), 4);
  // An infinite product keeps the delay as it was.
  EXPECT_EQ(next(std::numeric_limits<double>::infinity(), 10'000'000), 10'000'000);
  // A finite product beyond the largest duration is an invalid-argument failure.
  EXPECT_THROW(next(1e300, 10'000'000), zarn::base::IllegalArgument);
  // A negative wait is refused when it is due; a zero one is no wait at all.
  EXPECT_THROW(Retry::sleepFor(Duration::millis(-1)), zarn::base::IllegalArgument);
  EXPECT_NO_THROW(Retry::sleepFor(Duration::millis(0)));
  // Fractions of a millisecond are dropped: a negative wait above -1 ms is no wait.
  EXPECT_NO_THROW(Retry::sleepFor(Duration::fromNanos(-500'000)));
}

}  // namespace
}  // namespace quarry::cache::testing
