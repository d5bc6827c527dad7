/*
 * Checks how a logger brackets work: init before it and stop after it, whether the work returns or
 * throws. Recorder supplies the size hint and notes what reaches it, first under the direct call
 * form and then under the form that wraps a deferred task. The last test drives the logger that
 * ignores its events.
 */
#include <gtest/gtest.h>

#include "resolver/cache/CacheLogger.h"

namespace quarry::cache {
namespace {

struct Recorder : CacheLogger {
  std::vector<std::string> calls;
  std::optional<std::int32_t> hint;
  std::optional<std::int32_t> got;
  // Keeping the argument lets a test see that use hands init the value defaultSizeHint returned, 7
  // in the first test.
  void init(std::optional<std::int32_t> h) override {
    got = h;
    calls.push_back("init");
  }
  void stop() override { calls.push_back("stop"); }
  std::optional<std::int32_t> defaultSizeHint() override { return hint; }
};

TEST(CacheLoggerUse, BracketsTheActionAndPassesFailuresOn) {
  Recorder r;
  r.hint = 7;
  EXPECT_EQ(r.use([] { return 42; }), 42);
  EXPECT_EQ(r.got, 7);
  EXPECT_THROW(r.use([]() -> int { throw zarn::base::IoException("x"); }), zarn::base::IoException);
  // The second init and stop pair comes from the throwing action, so stop has to run on the
  // failure path too.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"init", "stop", "init", "stop"}));
}

TEST(CacheLoggerUsing, BracketsTheEffectAndKeepsItsOutcome) {
  auto r = std::make_shared<Recorder>();
  auto ec = util::InlineExecutionContext::instance();
  auto ok = r->using_().apply(util::Task<int>::point(5));
  EXPECT_TRUE(r->calls.empty());  // nothing before the run
  EXPECT_EQ(ok.unsafeRun(ec), 5);
  auto failing = r->using_().apply(util::Task<int>::fail(zarn::base::IllegalState("bad")));
  try {
    failing.unsafeRun(ec);
    // Reached only if the run returns normally; the task's own exception has to come through with
    // its message unchanged.
    FAIL();
  } catch (const zarn::base::IllegalState& e) {
    EXPECT_EQ(e.message(), "bad");
  }
  EXPECT_EQ(r->calls, (std::vector<std::string>{"init", "stop", "init", "stop"}));
}

TEST(CacheLoggerNop, EveryEventIsHarmless) {
  auto l = CacheLogger::nop();
  auto art = util::Artifact::apply("https://h/a");
  l->checkInitialized();
  l->downloadProgress("u", 1);
  l->checkingArtifact("u", art);
  l->removedCorruptFile("u", "why");
  l->stop();
  EXPECT_EQ(l->defaultSizeHint(), std::nullopt);
  // Two calls must yield distinct loggers, so a single shared instance would fail here.
  EXPECT_NE(CacheLogger::nop(), CacheLogger::nop());
}

}  // namespace
}  // namespace quarry::cache
