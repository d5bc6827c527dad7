// The shared-structure map against a plain hash map as the oracle, with hashes that force
// every kind of node: wide nodes, one-child chains down to the last level, collision nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "resolver/core/PersistentHashMap.h"

using quarry::core::PersistentHashMap;

namespace {

// Keys and values long enough to live on the heap, so that a lost, doubled or moved-from
// entry shows under the address sanitizer.
std::string keyOf(int i) { return "a-key-long-enough-for-the-heap-" + std::to_string(i); }
std::string valueOf(int i) { return "a-value-long-enough-for-the-heap-" + std::to_string(i); }
int numberOf(const std::string& key) { return std::stoi(key.substr(key.rfind('-') + 1)); }

// Every key the same hash: one chain of single sub-nodes down to one collision node.
struct OneHash {
  std::size_t operator()(const std::string&) const { return 7; }
};
// A few hashes: several chains, each ending in a collision node.
struct FiveHashes {
  std::size_t operator()(const std::string& k) const {
    return static_cast<std::size_t>(numberOf(k) % 5);
  }
};
struct SpreadHash {
  std::size_t operator()(const std::string& k) const { return std::hash<std::string>{}(k); }
};

// The sum of the values' numbers, to check that aggregates follow every change.
struct Sum {
  long total = 0;
  static Sum of(const std::string&, const std::string& v) { return {numberOf(v)}; }
  Sum& operator+=(const Sum& o) {
    total += o.total;
    return *this;
  }
};

using Oracle = std::unordered_map<std::string, std::string>;

template <class Map>
std::vector<std::pair<std::string, std::string>> inOrder(const Map& m) {
  std::vector<std::pair<std::string, std::string>> out;
  m.forEach([&](const std::string& k, const std::string& v) { out.emplace_back(k, v); });
  return out;
}

// A map of keys 0..n-1 with their values, built one insertion at a time, and its oracle.
template <class Map>
std::pair<Map, Oracle> filledWith(int n) {
  std::pair<Map, Oracle> out;
  for (int i = 0; i < n; ++i) {
    out.first = out.first.insert(keyOf(i), valueOf(i));
    out.second[keyOf(i)] = valueOf(i);
  }
  return out;
}

template <class Map>
void expectHolds(const Map& m, const Oracle& oracle, int keyRange) {
  ASSERT_EQ(m.size(), oracle.size());
  EXPECT_EQ(m.empty(), oracle.empty());
  auto seen = inOrder(m);
  std::map<std::string, std::string> visited(seen.begin(), seen.end());
  EXPECT_EQ(visited.size(), seen.size()) << "a key visited twice";
  const std::map<std::string, std::string> expected(oracle.begin(), oracle.end());
  EXPECT_EQ(visited, expected);
  for (int i = 0; i < keyRange; ++i) {
    auto it = oracle.find(keyOf(i));
    const std::string* v = m.find(keyOf(i));
    if (it == oracle.end()) {
      EXPECT_EQ(v, nullptr) << keyOf(i);
    } else {
      ASSERT_NE(v, nullptr) << keyOf(i);
      EXPECT_EQ(*v, it->second);
    }
  }
  long total = 0;
  for (const auto& [k, v] : oracle) total += numberOf(v);
  EXPECT_EQ(m.aggregate().total, total);
}

template <class H>
using MapOf = PersistentHashMap<std::string, std::string, H, std::equal_to<std::string>, Sum>;
const auto sameText = [](const std::string& a, const std::string& b) { return a == b; };

template <class H>
class PersistentMapOracle : public ::testing::Test {};
using Hashes = ::testing::Types<OneHash, FiveHashes, SpreadHash>;
}  // namespace

TYPED_TEST_SUITE(PersistentMapOracle, Hashes);

// One-at-a-time updates and a builder make the same changes; every version handed out on the
// way, by either, keeps its contents to the end. The map grows, shrinks to a few entries,
// grows again and is then erased down to nothing.
TYPED_TEST(PersistentMapOracle, UpdatesKeepEveryVersion) {
  using Map = MapOf<TypeParam>;
  constexpr int kKeys = 300;
  std::mt19937 rng(5);
  Map m;
  typename Map::Builder b;
  Oracle oracle;
  std::vector<std::pair<Map, Oracle>> versions;
  for (int step = 0; step < 4000; ++step) {
    const unsigned insertPercent = step < 1500 ? 80 : step < 2800 ? 20 : 60;
    const std::string k = keyOf(static_cast<int>(rng() % kKeys));
    if (rng() % 100 < insertPercent) {
      const std::string v = valueOf(step);
      const bool fresh = oracle.find(k) == oracle.end();
      oracle[k] = v;
      m = m.insert(k, v);
      EXPECT_EQ(b.insert(k, v), fresh);
    } else {
      const bool there = oracle.erase(k) > 0;
      Map before = m;
      m = m.erase(k);
      EXPECT_EQ(m.sameRoot(before), !there);
      EXPECT_EQ(b.erase(k), there);
    }
    const std::string* inBuilder = b.find(k);
    EXPECT_EQ(inBuilder != nullptr, oracle.count(k) > 0);
    if (step % 97 == 0) {
      // Hand out the builder's map and go on from it, so that its nodes are shared from now.
      Map built = std::move(b).result();
      ASSERT_TRUE(built.equals(m, sameText));
      ASSERT_EQ(inOrder(built), inOrder(m));
      versions.emplace_back(built, oracle);
      versions.emplace_back(m, oracle);
      b = typename Map::Builder(step % 2 ? built : m);
    }
  }
  expectHolds(m, oracle, kKeys);
  for (const auto& [version, contents] : versions) expectHolds(version, contents, kKeys);

  // Erasing every key, in another order than they came, folds both back to the empty map.
  std::vector<std::string> keys;
  for (const auto& [k, v] : oracle) keys.push_back(k);
  std::shuffle(keys.begin(), keys.end(), rng);
  Map last = m;
  for (const std::string& k : keys) {
    m = m.erase(k);
    EXPECT_TRUE(b.erase(k));
  }
  EXPECT_TRUE(m.empty());
  EXPECT_TRUE(m.sameRoot(Map()));
  EXPECT_TRUE(std::move(b).result().sameRoot(Map()));
  expectHolds(last, oracle, kKeys);
}

// A map equals every other holding the same entries, however each was built.
TYPED_TEST(PersistentMapOracle, EqualityIgnoresHowTheMapWasBuilt) {
  using Map = MapOf<TypeParam>;
  std::mt19937 rng(9);
  std::vector<int> numbers(150);
  for (int i = 0; i < 150; ++i) numbers[static_cast<std::size_t>(i)] = i;
  Map forward, shuffled, detour;
  for (int i : numbers) forward = forward.insert(keyOf(i), valueOf(i));
  std::shuffle(numbers.begin(), numbers.end(), rng);
  typename Map::Builder b;
  for (int i : numbers) {
    b.insert(keyOf(i + 1000), valueOf(0));
    b.insert(keyOf(i), valueOf(i));
  }
  for (int i : numbers) b.erase(keyOf(i + 1000));
  shuffled = std::move(b).result();
  for (int i : numbers)
    detour = detour.insert(keyOf(i), valueOf(i + 1)).insert(keyOf(i), valueOf(i));
  EXPECT_TRUE(forward.equals(shuffled, sameText));
  EXPECT_TRUE(shuffled.equals(detour, sameText));
  EXPECT_FALSE(forward.equals(forward.insert(keyOf(3), valueOf(4)), sameText));
  EXPECT_FALSE(forward.equals(forward.erase(keyOf(149)), sameText));
  EXPECT_FALSE(
      forward.equals(forward.erase(keyOf(149)).insert(keyOf(500), valueOf(149)), sameText));
}

// Merges against the oracle, for a later map derived from the first (sharing its nodes) and
// for an unrelated one; a merge that adds nothing gives the receiver itself.
TYPED_TEST(PersistentMapOracle, MergesFollowTheOracle) {
  using Map = MapOf<TypeParam>;
  // The later value wins only for some keys, so that merges keep some entries and not others.
  auto combine = [](const std::string& mine, const std::string& later) {
    return numberOf(later) % 3 == 0 ? later : mine;
  };
  std::mt19937 rng(21);
  for (int round = 0; round < 30; ++round) {
    Map a;
    Oracle oa;
    for (int i = 0; i < 120; ++i) {
      int k = static_cast<int>(rng() % 200);
      a = a.insert(keyOf(k), valueOf(i));
      oa[keyOf(k)] = valueOf(i);
    }
    Map b = round % 2 ? a : Map();
    Oracle ob = round % 2 ? oa : Oracle();
    for (int i = 0; i < 60; ++i) {
      int k = static_cast<int>(rng() % 200);
      if (rng() % 4 == 0) {
        b = b.erase(keyOf(k));
        ob.erase(keyOf(k));
      } else {
        b = b.insert(keyOf(k), valueOf(500 + i));
        ob[keyOf(k)] = valueOf(500 + i);
      }
    }
    Oracle expected = oa;
    for (const auto& [k, v] : ob) {
      auto it = expected.find(k);
      if (it == expected.end()) {
        expected.emplace(k, v);
      } else {
        it->second = combine(it->second, v);
      }
    }
    Map merged = a.mergeWith(b, combine, sameText);
    expectHolds(merged, expected, 200);
    expectHolds(a, oa, 200);
    expectHolds(b, ob, 200);
    Map fresh;
    for (const auto& [k, v] : expected) fresh = fresh.insert(k, v);
    EXPECT_TRUE(merged.equals(fresh, sameText));
    EXPECT_EQ(merged.sameRoot(a), expected == oa);
    // Merging again adds nothing; so does merging a part of the map itself.
    EXPECT_TRUE(merged
                    .mergeWith(
                        b, [](const std::string& m, const std::string&) { return m; }, sameText)
                    .sameRoot(merged));
    EXPECT_TRUE(merged.mergeWith(Map(), combine, sameText).sameRoot(merged));
    EXPECT_TRUE(Map().mergeWith(merged, combine, sameText).sameRoot(merged));
  }
}

// A copied builder shares its nodes with the original: neither may change them in place.
TEST(PersistentHashMapBuilder, CopiesAndTheirStartsStayApart) {
  using Map = MapOf<FiveHashes>;
  auto filled = filledWith<Map>(80);
  const Map& start = filled.first;
  const Oracle& os = filled.second;
  Map::Builder first(start);
  Oracle o1 = os;
  for (int i = 0; i < 80; i += 3) {
    first.erase(keyOf(i));
    o1.erase(keyOf(i));
  }
  Map::Builder second = first;
  Oracle o2 = o1;
  for (int i = 80; i < 120; ++i) {
    first.insert(keyOf(i), valueOf(i));
    o1[keyOf(i)] = valueOf(i);
    second.insert(keyOf(i), valueOf(i + 1));
    o2[keyOf(i)] = valueOf(i + 1);
  }
  for (int i = 1; i < 80; i += 3) {
    second.erase(keyOf(i));
    o2.erase(keyOf(i));
  }
  expectHolds(std::move(first).result(), o1, 130);
  expectHolds(std::move(second).result(), o2, 130);
  expectHolds(start, os, 130);
}

// Finished maps are read and derived from by several threads at once; each thread's versions
// share the nodes of the one they came from.
TEST(PersistentHashMap, VersionsSharedBetweenThreads) {
  using Map = MapOf<SpreadHash>;
  auto filled = filledWith<Map>(1000);
  const Map& base = filled.first;
  const Oracle& ob = filled.second;
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int round = 0; round < 20; ++round) {
        Map::Builder b(base);
        Map mine = base;
        for (int i = 0; i < 50; ++i) {
          int k = static_cast<int>(rng() % 1200);
          if (i % 2) {
            b.erase(keyOf(k));
            mine = mine.erase(keyOf(k));
          } else {
            b.insert(keyOf(k), valueOf(t));
            mine = mine.insert(keyOf(k), valueOf(t));
          }
        }
        Map built = std::move(b).result();
        if (!built.equals(mine, sameText)) ++failures[static_cast<std::size_t>(t)];
        if (base.size() != 1000 || !base.find(keyOf(round)))
          ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  expectHolds(base, ob, 1200);
}
