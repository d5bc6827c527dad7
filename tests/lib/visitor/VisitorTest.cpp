#include <gtest/gtest.h>

#include <pthread.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "EventLog.h"
#include "lib/visitor/LinkedHashMap.h"
#include "lib/visitor/Visitor.h"

namespace {

using eventlog::EventLog;
using vostel::core::Abort;
using vostel::core::AbortException;
using vostel::core::Box;
using vostel::core::withAbortAt;

const std::uint8_t kBytes[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

std::exception_ptr abortPtr(const std::string& msg) { return std::make_exception_ptr(Abort(msg)); }
std::exception_ptr positionedPtr(const std::string& clue, int index, std::exception_ptr cause) {
  return std::make_exception_ptr(AbortException(clue, index, -1, -1, std::move(cause)));
}

// The message is the clue and the index; line and column never show.
TEST(Aborts, MessagesOfPositionedFailures) {
  struct Case {
    std::string clue;
    int index, line, col;
    const char* message;
  };
  const Case cases[] = {
      {"expected string got number", 12, -1, -1, "expected string got number at index 12"},
      {"", 5, -1, -1, " at index 5"},
      {"x", -1, -1, -1, "x at index -1"},
      {"x", 0, 7, 9, "x at index 0"},
      {"x", -2147483647 - 1, 1, 1, "x at index -2147483648"}};
  for (const auto& c : cases) {
    AbortException e(c.clue, c.index, c.line, c.col, nullptr);
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.clue(), c.clue);
    EXPECT_EQ(e.line(), c.line);
    EXPECT_EQ(e.col(), c.col);
    EXPECT_FALSE(e.cause());
  }
  EXPECT_STREQ(Abort("m").what(), "m");
  EXPECT_FALSE(Abort("m").cause());
}

// The guard turns exactly an Abort into a failure at its index, with that very Abort as the
// cause; every other failure passes it unchanged.
TEST(Aborts, GuardPlacesOnlyAborts) {
  std::exception_ptr thrown = abortPtr("bad");
  try {
    withAbortAt(7, [&]() -> int { std::rethrow_exception(thrown); });
    FAIL();
  } catch (const AbortException& e) {
    EXPECT_EQ(e.clue(), "bad");
    EXPECT_EQ(e.index(), 7);
    EXPECT_EQ(e.line(), -1);
    EXPECT_EQ(e.col(), -1);
    EXPECT_TRUE(e.cause() == thrown);
  }
  // An inner guard decides the index; the outer one lets its failure through.
  try {
    withAbortAt(1, [] { return withAbortAt(2, []() -> int { throw Abort("inner"); }); });
    FAIL();
  } catch (const AbortException& e) {
    EXPECT_EQ(e.index(), 2);
  }
  std::exception_ptr other = std::make_exception_ptr(zarn::base::IllegalArgument("other"));
  try {
    withAbortAt(3, [&]() -> int { std::rethrow_exception(other); });
    FAIL();
  } catch (const zarn::base::IllegalArgument&) {
    EXPECT_TRUE(std::current_exception() == other);
  }
  EXPECT_EQ(withAbortAt(4, [] { return 42; }), 42);
}

// Records: Aborts equal by message; positioned failures by all five fields, their causes by
// the causes' own equality (other failures by identity).
TEST(Aborts, Equality) {
  EXPECT_TRUE(Abort("a") == Abort("a"));
  EXPECT_FALSE(Abort("a") == Abort("b"));

  std::exception_ptr shared = abortPtr("a");
  std::exception_ptr illegal = std::make_exception_ptr(zarn::base::IllegalArgument("a"));
  struct Case {
    const char* what;
    AbortException x, y;
    bool equal;
  };
  const Case cases[] = {
      {"no causes", {"c", 1, -1, -1, nullptr}, {"c", 1, -1, -1, nullptr}, true},
      {"clue", {"c", 1, -1, -1, nullptr}, {"d", 1, -1, -1, nullptr}, false},
      {"index", {"c", 1, -1, -1, nullptr}, {"c", 2, -1, -1, nullptr}, false},
      {"line", {"c", 1, -1, -1, nullptr}, {"c", 1, 3, -1, nullptr}, false},
      {"col", {"c", 1, -1, -1, nullptr}, {"c", 1, -1, 3, nullptr}, false},
      {"one cause", {"c", 1, -1, -1, abortPtr("a")}, {"c", 1, -1, -1, nullptr}, false},
      {"one cause, other side", {"c", 1, -1, -1, nullptr}, {"c", 1, -1, -1, abortPtr("a")}, false},
      {"the same cause", {"c", 1, -1, -1, shared}, {"c", 1, -1, -1, shared}, true},
      {"equal Aborts", {"c", 1, -1, -1, abortPtr("a")}, {"c", 1, -1, -1, abortPtr("a")}, true},
      {"different Aborts", {"c", 1, -1, -1, abortPtr("a")}, {"c", 1, -1, -1, abortPtr("b")}, false},
      {"equal chains",
       {"c", 1, -1, -1, positionedPtr("p", 4, abortPtr("a"))},
       {"c", 1, -1, -1, positionedPtr("p", 4, abortPtr("a"))},
       true},
      {"chains apart at the end",
       {"c", 1, -1, -1, positionedPtr("p", 4, abortPtr("a"))},
       {"c", 1, -1, -1, positionedPtr("p", 4, abortPtr("b"))},
       false},
      {"chains apart in the middle",
       {"c", 1, -1, -1, positionedPtr("p", 4, abortPtr("a"))},
       {"c", 1, -1, -1, positionedPtr("p", 5, abortPtr("a"))},
       false},
      {"an Abort and a positioned cause",
       {"c", 1, -1, -1, abortPtr("a")},
       {"c", 1, -1, -1, positionedPtr("a", 1, nullptr)},
       false},
      {"other failures, the same", {"c", 1, -1, -1, illegal}, {"c", 1, -1, -1, illegal}, true},
      {"other failures, two alike",
       {"c", 1, -1, -1, illegal},
       {"c", 1, -1, -1, std::make_exception_ptr(zarn::base::IllegalArgument("a"))},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.x == c.y, c.equal) << c.what;
    EXPECT_EQ(c.y == c.x, c.equal) << c.what;
    EXPECT_TRUE(c.x == c.x) << c.what;
  }
  // A long chain is compared without running out of stack.
  std::exception_ptr a = abortPtr("end"), b = abortPtr("end");
  for (int i = 0; i < 100000; ++i) {
    a = positionedPtr("p", i, a);
    b = positionedPtr("p", i, b);
  }
  EXPECT_TRUE(AbortException("c", 0, -1, -1, a) == AbortException("c", 0, -1, -1, b));
}

// A long chain of causes is let go of one link at a time, not by a recursion as deep as the
// chain: here the last reference goes on a thread with a small stack.
TEST(Aborts, ALongChainIsReleasedOnASmallStack) {
  auto chain = std::make_unique<std::exception_ptr>(abortPtr("end"));
  for (int i = 0; i < 100000; ++i) *chain = positionedPtr("p", i, *chain);
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 << 10), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  *static_cast<std::exception_ptr*>(p) = nullptr;
                  return nullptr;
                },
                chain.get()),
            0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_FALSE(*chain);
}

// A delegate forwards every event with its fields; a character range reaches the delegated
// visitor as text with the same positions and index.
TEST(Adapters, DelegateForwardsEveryEvent) {
  for (int k = 0; k < eventlog::kScalarEvents; ++k) {
    EventLog direct(kBytes), behind(kBytes);
    eventlog::sendScalar(direct, k, 30 + k, kBytes);
    vostel::core::DelegateVisitor delegate(behind);
    Box r = eventlog::sendScalar(delegate, k, 30 + k, kBytes);
    std::vector<std::string> expected = direct.lines;
    if (k == 4) expected = {"num(12.5e3,2,4,34)"};
    EXPECT_EQ(behind.lines, expected) << k;
    // The delegated visitor's result comes back unchanged.
    EXPECT_EQ(r.take<int>(), 1) << k;
  }
  // Containers are the delegated visitor's own.
  EventLog direct(kBytes), behind(kBytes);
  eventlog::sendSample(direct, kBytes);
  vostel::core::DelegateVisitor delegate(behind);
  eventlog::sendSample(delegate, kBytes);
  EXPECT_EQ(behind.lines, direct.lines);
}

// The no-op visitor takes any value, keys and nesting included, and keeps nothing.
TEST(Adapters, NoOpTakesEverything) {
  auto& noop = vostel::core::NoOpVisitor::instance();
  for (int k = 0; k < eventlog::kScalarEvents; ++k) {
    EXPECT_TRUE(eventlog::sendScalar(noop, k, -1, kBytes).empty()) << k;
  }
  EXPECT_TRUE(eventlog::sendSample(noop, kBytes).empty());
  auto a1 = noop.visitArray(-1, -1);
  auto a2 = noop.visitArray(-1, -1);
  EXPECT_NE(a1.get(), a2.get());
  EXPECT_FALSE(a1->isObj());
  EXPECT_EQ(&a1->subVisitor(), &noop);
  auto o = noop.visitObject(-1, true, -1);
  EXPECT_TRUE(o->isObj());
  EXPECT_EQ(&o->visitKey(-1), &noop);
  EXPECT_EQ(&o->subVisitor(), &noop);
  // Deep nesting is taken one level at a time by the caller.
  std::vector<vostel::core::ArrVisitorPtr> open;
  vostel::core::Visitor* v = &noop;
  for (int i = 0; i < 1000; ++i) {
    open.push_back(v->visitArray(-1, i));
    v = &open.back()->subVisitor();
  }
  while (!open.empty()) {
    Box r = open.back()->visitEnd(-1);
    open.pop_back();
    if (!open.empty()) open.back()->visitValue(std::move(r), -1);
  }
}

// A missing key is a no-such-element failure naming the key, in small and indexed maps.
TEST(LinkedHashMap, MissingKeys) {
  for (int size : {0, 3, 40}) {
    vostel::core::LinkedHashMap<std::string, int> m;
    for (int i = 0; i < size; ++i) m.put("k" + std::to_string(i), i);
    if (size > 0) {
      EXPECT_EQ(m.apply("k" + std::to_string(size - 1)), size - 1);
    }
    try {
      m.apply(std::string("absent"));
      ADD_FAILURE() << size;
    } catch (const zarn::base::IllegalArgument&) {
      ADD_FAILURE() << size << ": an illegal-argument failure";
    } catch (const zarn::base::NoSuchElement& e) {
      EXPECT_EQ(e.toString(), "java.util.NoSuchElementException: key not found: absent") << size;
    }
  }
}

}  // namespace
