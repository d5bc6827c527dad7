#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "resolver/engine/detail/DerivationMemo.h"
#include "resolver/util/ConcurrentReferenceHashMap.h"

namespace quarry::core::detail {
namespace {

using Key = std::shared_ptr<const std::string>;
using Value = std::shared_ptr<const int>;

// Few hashes for many keys: most keys share theirs with others.
struct CrowdedHash {
  std::size_t operator()(const Key& k) const { return k->size() % 3; }
};
// A hash of its own for every key.
struct WideHash {
  std::size_t operator()(const Key& k) const { return std::hash<std::string>{}(*k); }
};
struct KeyEq {
  bool operator()(const Key& a, const Key& b) const { return a == b || *a == *b; }
};

// What the memo's order has to match: a concurrent table of entries that are their own keys,
// filled by the stores that found no value.
template <class Hash>
struct Reference {
  struct Entry {
    Key key;
    Value value;
    bool operator==(const Entry& o) const { return KeyEq{}(key, o.key); }
    std::size_t hashCode() const { return Hash{}(key); }
  };
  using Map = concurrentrefhashmap::ConcurrentReferenceHashMap<Entry, Entry>;
  Map map{16, 0.75f, 16, Map::ReferenceType::STRONG, Map::ReferenceType::STRONG};

  void put(const Key& k, const Value& v) {
    auto e = std::make_shared<const Entry>(Entry{k, v});
    map.put(e, e);
  }
  std::vector<std::pair<std::string, int>> order() {
    std::vector<std::pair<std::string, int>> out;
    typename Map::HashIterator it(map);
    while (it.hasNext()) {
      auto e = it.nextEntry();
      out.emplace_back(*e.value->key, *e.value->value);
    }
    return out;
  }
};

template <class Hash>
std::vector<std::pair<std::string, int>> orderOf(const StoreOrderMemo<Key, Value, Hash, KeyEq>& m) {
  std::vector<std::pair<std::string, int>> out;
  m.forEach([&](const Key& k, const Value& v) { out.emplace_back(*k, *v); });
  return out;
}

// The entries of each hash, in the order given.
std::map<std::size_t, std::vector<std::pair<std::string, int>>> byHash(
    const std::vector<std::pair<std::string, int>>& entries) {
  std::map<std::size_t, std::vector<std::pair<std::string, int>>> out;
  for (const auto& e : entries)
    out[CrowdedHash{}(std::make_shared<const std::string>(e.first))].push_back(e);
  return out;
}

// Stores of `keys` distinct keys, `stores` in all (the rest store again for a key met before),
// in an order drawn from the seed. Fresh key objects every time: equal keys are found by value.
std::vector<std::pair<std::string, int>> storesFor(unsigned seed, int keys, int stores) {
  std::mt19937 rng(seed);
  std::vector<std::pair<std::string, int>> out;
  for (int i = 0; i < stores; ++i) {
    int k = i < keys && rng() % 4 != 0 ? i : static_cast<int>(rng() % static_cast<unsigned>(keys));
    out.emplace_back(std::string(1 + static_cast<std::size_t>(k % 7), 'a') + std::to_string(k), i);
  }
  return out;
}

TEST(StoreOrderMemo, KeysSharingAHashComeInTheOrderOfTheConcurrentTable) {
  // Sizes past several rehashes of the table's segments, with stores again in between.
  for (auto [keys, stores] : {std::pair{2, 3}, {12, 20}, {40, 90}, {150, 400}, {600, 1500}}) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE("keys " + std::to_string(keys) + " seed " + std::to_string(seed));
      StoreOrderMemo<Key, Value, CrowdedHash, KeyEq> memo;
      Reference<CrowdedHash> ref;
      std::map<std::string, int> first;
      for (const auto& [k, v] : storesFor(seed, keys, stores)) {
        auto [it, fresh] = first.emplace(k, v);
        Value kept = memo.putIfAbsent(std::make_shared<const std::string>(k),
                                      std::make_shared<const int>(v));
        EXPECT_EQ(*kept, it->second);
        if (fresh) ref.put(std::make_shared<const std::string>(k), std::make_shared<const int>(v));
      }
      // Keys of different hashes take their places by hash in the successor's map: only the
      // order among the keys of each hash counts.
      EXPECT_EQ(byHash(orderOf(memo)), byHash(ref.order()));
      EXPECT_EQ(memo.size(), first.size());
      for (const auto& [k, v] : first) {
        Value found = memo.get(std::make_shared<const std::string>(k));
        ASSERT_TRUE(found) << k;
        EXPECT_EQ(*found, v) << k;
      }
      EXPECT_FALSE(memo.get(std::make_shared<const std::string>("absent")));
    }
  }
}

TEST(StoreOrderMemo, DistinctHashesComeInFirstStoreOrderWithTheFirstValues) {
  StoreOrderMemo<Key, Value, WideHash, KeyEq> empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(empty.get(std::make_shared<const std::string>("x")));
  EXPECT_TRUE(orderOf(empty).empty());

  StoreOrderMemo<Key, Value, WideHash, KeyEq> memo;
  std::vector<std::pair<std::string, int>> expected;
  std::map<std::string, std::size_t> place;
  std::vector<Key> firstKeys;
  for (const auto& [k, v] : storesFor(7, 300, 700)) {
    auto key = std::make_shared<const std::string>(k);
    memo.putIfAbsent(key, std::make_shared<const int>(v));
    if (place.emplace(k, expected.size()).second) {
      expected.emplace_back(k, v);
      firstKeys.push_back(key);
    }
  }
  EXPECT_EQ(orderOf(memo), expected);
  EXPECT_EQ(memo.size(), expected.size());
  // The key handed on is the one stored first, too.
  std::size_t i = 0;
  memo.forEach([&](const Key& k, const Value&) { EXPECT_EQ(k, firstKeys[i++]); });
}

TEST(StoreOrderMemo, StoresAndLookUpsFromManyThreads) {
  StoreOrderMemo<Key, Value, CrowdedHash, KeyEq> memo;
  constexpr int kThreads = 8, kKeys = 400;
  std::vector<Key> keys;
  for (int i = 0; i < kKeys; ++i)
    keys.push_back(std::make_shared<const std::string>("k" + std::to_string(i)));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < kKeys; ++i) {
        const Key& k = keys[static_cast<std::size_t>((i * 7 + t * 13) % kKeys)];
        const Value seen = memo.get(k);
        Value kept =
            memo.putIfAbsent(k, std::make_shared<const int>(std::stoi(k->substr(1)) + kKeys * t));
        // Whoever stored first, every thread goes on with that value.
        if (seen) {
          EXPECT_EQ(*seen % kKeys, std::stoi(k->substr(1)));
          EXPECT_EQ(kept, seen);
        }
        EXPECT_EQ(kept, memo.get(k));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(memo.size(), static_cast<std::size_t>(kKeys));
  std::size_t seen = 0;
  memo.forEach([&](const Key& k, const Value& v) {
    ++seen;
    EXPECT_EQ(*v % kKeys, std::stoi(k->substr(1)));
  });
  EXPECT_EQ(seen, static_cast<std::size_t>(kKeys));
}

}  // namespace
}  // namespace quarry::core::detail
