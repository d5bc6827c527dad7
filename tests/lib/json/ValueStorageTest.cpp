// The value tree's storage: texts on both sides of the inline limit, repeated member names
// in objects searched linearly and by index, containers changed in place, and deep trees
// built, copied and destroyed in every mix of arrays and objects.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/json/Value.h"

namespace {

using tarvo::Value;

std::string textOf(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

TEST(ValueStorage, TextsEitherSideOfTheInlineLimit) {
  for (std::size_t n : {0u, 1u, 7u, 8u, 13u, 14u, 15u, 16u, 40u, 1000u}) {
    std::string s = textOf(n);
    // A NUL inside a short text is part of it, not an end.
    std::string withNul =
        s.empty() ? std::string(1, '\0') : s.substr(0, n / 2) + '\0' + s.substr(n / 2);
    for (const std::string& t : {s, withNul}) {
      Value v = tarvo::Str(t);
      EXPECT_EQ(v.str(), t) << n;
      Value copy = v;
      EXPECT_EQ(copy.str(), t);
      EXPECT_TRUE(copy == v);
      EXPECT_EQ(copy.hash(), v.hash());
      Value moved = std::move(copy);
      EXPECT_EQ(moved.str(), t);
      EXPECT_TRUE(copy.isNull());
      tarvo::ObjMap m;
      m.put(t, Value::ofNum(1));
      Value o = Value::ofObj(std::move(m));
      EXPECT_EQ(o.obj().entries()[0].first, t);
      EXPECT_EQ(o[t].num(), 1);
      Value round = tarvo::parse(o.render());
      EXPECT_TRUE(round == o) << o.render();
    }
    EXPECT_FALSE(tarvo::Str(s) == tarvo::Str(s + "x"));
    EXPECT_FALSE(tarvo::Str(s) == tarvo::Str(withNul));
  }
}

// Names from 0 to 40 bytes, repeated at several distances: every repeat keeps the first
// place and takes the later value, whether the object is read by the parser or put together,
// and whatever its size (objects over eight members are indexed).
TEST(ValueStorage, RepeatedNamesKeepTheirFirstPlace) {
  for (int members : {1, 2, 8, 9, 17, 200}) {
    std::string text = "{";
    tarvo::ObjMap built;
    std::vector<std::string> order;
    for (int i = 0; i < members; ++i) {
      std::string key = textOf(static_cast<std::size_t>(i * 7 % 41)) + std::to_string(i);
      order.push_back(key);
      text += "\"" + key + "\":" + std::to_string(i) + ",";
      EXPECT_TRUE(built.put(key, Value::ofNum(i)));
    }
    for (int i = 0; i < members; i += 3) {
      text += "\"" + order[static_cast<std::size_t>(i)] + "\":[" + std::to_string(-i) + "],";
      EXPECT_FALSE(built.put(order[static_cast<std::size_t>(i)], tarvo::Arr({Value::ofNum(-i)})));
    }
    text.back() = '}';
    Value parsed = tarvo::parse(text);
    Value put = Value::ofObj(std::move(built));
    for (const Value* v : {&parsed, &put}) {
      ASSERT_EQ(v->obj().size(), static_cast<std::size_t>(members)) << text;
      for (int i = 0; i < members; ++i) {
        const auto& e = v->obj().entries()[static_cast<std::size_t>(i)];
        EXPECT_EQ(e.first, order[static_cast<std::size_t>(i)]);
        if (i % 3 == 0) {
          EXPECT_EQ(e.second.arr()[0].num(), -i);
        } else {
          EXPECT_EQ(e.second.num(), i);
        }
        EXPECT_EQ(v->obj().get(order[static_cast<std::size_t>(i)]), &e.second);
      }
      EXPECT_FALSE(v->obj().contains("missing"));
    }
    EXPECT_TRUE(parsed == put);
    EXPECT_EQ(parsed.render(), put.render());
  }
}

TEST(ValueStorage, ArraysChangeInPlace) {
  tarvo::ArrBuf a;
  // Pushing an element of the array itself, while the block has to grow.
  a.push_back(tarvo::Str(textOf(30)));
  for (int i = 0; i < 40; ++i) a.push_back(a[0]);
  for (int i = 0; i < 10; ++i) a.push_back(std::move(a[static_cast<std::size_t>(i)]));
  ASSERT_EQ(a.size(), 51u);
  EXPECT_TRUE(a[0].isNull());
  EXPECT_EQ(a[50].str(), textOf(30));
  a.resize(12);
  a.resize(14);
  EXPECT_EQ(a.size(), 14u);
  EXPECT_TRUE(a[13].isNull());
  EXPECT_TRUE(a[9].isNull());
  EXPECT_EQ(a[11].str(), textOf(30));
  a.pop_back();
  a.emplace_back(tarvo::Num(2));
  EXPECT_EQ(a.back().num(), 2);

  Value v = Value::ofArr(std::move(a));
  Value copy = v;
  copy.arr()[11] = tarvo::Obj({{"k", tarvo::Str(textOf(20))}});
  EXPECT_EQ(v.arr()[11].str(), textOf(30));
  EXPECT_FALSE(copy == v);
  // A value moved into its own array's place.
  v = std::move(v.arr()[11]);
  EXPECT_EQ(v.str(), textOf(30));
  Value obj = tarvo::Obj({{"a", tarvo::Arr({tarvo::Num(1)})}});
  obj = obj["a"];
  EXPECT_EQ(obj.render(), "[1]");
}

TEST(ValueStorage, DeepMixedTreesAreBuiltCopiedAndFreed) {
  const int depth = 60000;
  std::string text;
  for (int i = 0; i < depth; ++i)
    text += i % 2 ? "[\"" + textOf(20) + "\","
                  : "{\"" + textOf(static_cast<std::size_t>(i % 17)) + "\":";
  text += "null";
  for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "]" : "}";
  Value v = tarvo::parse(text);
  EXPECT_EQ(v.render(), text);
  Value copy = v;
  EXPECT_TRUE(copy == v);
  Value other = tarvo::parse(text);
  other = std::move(copy);
  EXPECT_TRUE(other == v);
  // A failed parse after deep nesting frees what it had built.
  EXPECT_ANY_THROW(tarvo::parse(text.substr(0, text.size() - 1)));
  EXPECT_ANY_THROW(tarvo::parse(text.substr(0, text.size() / 2) + "x"));
}

// Blocks freed by one thread are kept for its next values; trees read on one thread and
// dropped on others must neither be lost nor reused while alive (the sanitizers watch).
TEST(ValueStorage, TreesMoveBetweenThreads) {
  std::string doc = "[";
  for (int i = 0; i < 300; ++i)
    doc += "{\"name" + std::to_string(i) + "\":\"" + textOf(static_cast<std::size_t>(i % 40)) +
           "\",\"v\":[1,2]},";
  doc.back() = ']';
  std::vector<Value> made;
  std::thread reader([&] {
    for (int i = 0; i < 20; ++i) made.push_back(tarvo::parse(doc));
  });
  reader.join();
  std::vector<std::thread> droppers;
  for (int t = 0; t < 4; ++t) {
    droppers.emplace_back([&, t] {
      for (std::size_t i = static_cast<std::size_t>(t); i < made.size(); i += 4) {
        Value keep = tarvo::parse(doc);  // reuses blocks this thread freed before
        made[i] = Value();
        EXPECT_EQ(keep.render(), doc);
      }
    });
  }
  for (auto& d : droppers) d.join();
  EXPECT_EQ(tarvo::parse(doc).render(), doc);
}

}  // namespace
