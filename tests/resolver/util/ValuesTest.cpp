/*
 * Checks the small value helpers: validation that collects errors, the tree renderer, the colour
 * codes and a setting read from two sources. The traversals run the same input through Either,
 * which stops at the first error, and through ValidationNel, which gathers them all. The tree
 * cases feed the renderer from a child function, including one whose nodes lead back to
 * themselves. The setting test changes process-wide state, so it clears both sources before and
 * after.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/base/SystemProperties.h"
#include "resolver/util/EnvEntry.h"
#include "resolver/util/Print.h"
#include "resolver/util/Tree.h"
#include "resolver/util/Validation.h"

using namespace quarry::util;

namespace {
using V = ValidationNel<std::string, int>;
using E = Either<std::string, int>;
}  // namespace

TEST(Validation, BuildersMapAndZip) {
  EXPECT_TRUE(V::SuccessBuilder::apply(1).isSuccess());
  EXPECT_EQ(V::fromEither(E::left("bad")).errors().toList(), (std::vector<std::string>{"bad"}));
  EXPECT_EQ(V::FailuresBuilder::apply("a", {"b", "c"}).errors().toList(),
            (std::vector<std::string>{"a", "b", "c"}));
  // Shows that map leaves a failure alone: the function is not called and the errors stay equal.
  bool called = false;
  auto mapped = V::failure("x").map([&](int v) {
    called = true;
    return v;
  });
  EXPECT_FALSE(called);
  EXPECT_EQ(mapped, V::failure("x"));
  EXPECT_EQ(V::success(2).map([](int v) { return v * 3; }).value(), 6);

  // Errors are joined in argument order. The success adds none, then come x and y from the second
  // and z from the third. With successes only, the values form a tuple in the same order, as the
  // next case shows.
  auto zipped = V::success(1).zip(V::failures("x", {"y"}),
                                  ValidationNel<std::string, std::string>::failure("z"));
  EXPECT_EQ(zipped.errors().toList(), (std::vector<std::string>{"x", "y", "z"}));
  auto ok = V::success(1).zip(ValidationNel<std::string, std::string>::success("b"), V::success(3));
  EXPECT_EQ(ok.value(), std::make_tuple(1, std::string("b"), 3));
  EXPECT_EQ(V::failures("a", {"b"}).toString(), "ValidationNel(Left(List(a, b)))");
  EXPECT_EQ(V::success(1).toString(), "ValidationNel(Right(1))");
}

TEST(Validation, Traversals) {
  std::vector<int> none;
  EXPECT_TRUE(eitherTraverse(none, [](int v) { return E::right(v); }).rightValue().empty());
  EXPECT_TRUE(validationNelTraverse(none, [](int v) { return V::success(v); }).value().empty());

  std::vector<int> three{1, 2, 3};
  int calls = 0;
  // Stops at the first left: 1 passes, 2 gives e2, and 3 is never visited, hence two calls.
  auto first = Traverse::ops(three).eitherTraverse([&](int v) {
    ++calls;
    return v == 1 ? E::right(v) : E::left("e" + std::to_string(v));
  });
  EXPECT_EQ(first.leftValue(), "e2");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(eitherTraverse(three, [](int v) { return E::right(v * 2); }).rightValue(),
            (std::vector<int>{2, 4, 6}));

  calls = 0;
  // Goes on after an error, so all three elements are visited and e1 and e3 are both kept, in
  // input order.
  auto all = Traverse::ops(three).validationNelTraverse([&](int v) {
    ++calls;
    return v == 2 ? V::success(v) : V::failure("e" + std::to_string(v));
  });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(all.errors().toList(), (std::vector<std::string>{"e1", "e3"}));
  // An element may bring several errors; they are appended whole, and the repeated "b" is not
  // merged.
  auto multi = validationNelTraverse(three, [](int v) {
    return v == 2 ? V::success(v) : V::failures("a" + std::to_string(v), {"b"});
  });
  EXPECT_EQ(multi.errors().toList(), (std::vector<std::string>{"a1", "b", "a3", "b"}));
  EXPECT_EQ(validationNelTraverse(three, [](int v) { return V::success(v); }).value(), three);
}

TEST(Tree, RendersWithConnectors) {
  // Children by node name. S lists itself and T leads back to S, so a renderer that did not look
  // at ancestors would never finish.
  std::map<std::string, std::vector<std::string>> kids{
      {"A", {"C", "D"}}, {"S", {"S", "T", "S"}}, {"T", {"S"}}};
  auto childrenOf = [&](const std::string& n) {
    // A name without an entry is a leaf, so B, C and D need no rows of their own.
    auto it = kids.find(n);
    return it == kids.end() ? std::vector<std::string>{} : it->second;
  };
  auto name = [](const std::string& n) { return n; };
  Tree<std::string> tree({"A", "B"}, childrenOf);
  EXPECT_EQ(tree.render(name), "├─ A\n│  ├─ C\n│  └─ D\n└─ B");
  EXPECT_EQ(tree.customRender(false, "  ", std::string(""), name), "  A\n  ├─ C\n  └─ D\n\n  B\n");
  EXPECT_EQ(Tree<std::string>({}, childrenOf).render(name), "");
  // The separator follows bare top-level nodes only.
  EXPECT_EQ(tree.customRender(true, "> ", std::string("--"), name),
            "> ├─ A\n> │  ├─ C\n> │  └─ D\n> └─ B");
  // S is its own child twice: both repetitions are skipped, so T becomes the last child, and
  // T's child S (an ancestor) is skipped too.
  EXPECT_EQ(Tree<std::string>({"S"}, childrenOf).render(name), "└─ S\n   └─ T");
  // A node seen in another branch is printed again there.
  EXPECT_EQ(Tree<std::string>({"A", "C"}, childrenOf).customRender(false, "", std::nullopt, name),
            "A\n├─ C\n└─ D\nC");
}

TEST(Tree, DeepChainsDoNotExhaustTheStack) {
  Tree<int> chain(
      {0}, [](const int& n) { return n < 1000 ? std::vector<int>{n + 1} : std::vector<int>{}; });
  std::string out = chain.render([](const int& n) { return std::to_string(n); });
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1000);
}

TEST(Print, Colors) {
  // Terminal escape sequences: 31 and 33 choose the text colour and 0 ends it, so coloured text
  // has to be followed by reset or the colour runs on.
  EXPECT_EQ(Print::Colors::colored().red, "\x1b[31m");
  EXPECT_EQ(Print::Colors::colored().yellow, "\x1b[33m");
  EXPECT_EQ(Print::Colors::colored().reset, "\x1b[0m");
  EXPECT_EQ(Print::Colors::plain().toString(), "Colors(, , )");
  EXPECT_NE(Print::Colors::plain(), Print::Colors::colored());
}

TEST(EnvEntry, ReadsBothSources) {
  EnvEntry entry{"ZARN_UTIL_TEST_SETTING", "zarn.util.test.setting"};
  ::unsetenv("ZARN_UTIL_TEST_SETTING");
  // Both sources outlive a single test, so a leftover value would spoil the None results expected
  // next.
  zarn::base::SystemProperties::remove("zarn.util.test.setting");
  EXPECT_EQ(entry.read(), (EnvValues{std::nullopt, std::nullopt}));
  EXPECT_EQ(entry.read().toString(), "EnvValues(None,None)");
  zarn::base::SystemProperties::set("zarn.util.test.setting", "prop");
  EXPECT_EQ(entry.read().toString(), "EnvValues(None,Some(prop))");
  ::setenv("ZARN_UTIL_TEST_SETTING", "env", 1);
  // The two values are reported side by side; neither hides the other, and choosing between them
  // is left to the caller.
  EXPECT_EQ(entry.read(), (EnvValues{"env", "prop"}));
  ::setenv("ZARN_UTIL_TEST_SETTING", "", 1);
  EXPECT_EQ(entry.read().env, std::optional<std::string>(""));
  ::unsetenv("ZARN_UTIL_TEST_SETTING");
  zarn::base::SystemProperties::remove("zarn.util.test.setting");
  EXPECT_EQ(entry.toString(), "EnvEntry(ZARN_UTIL_TEST_SETTING,zarn.util.test.setting)");
}
