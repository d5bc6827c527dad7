#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "resolver/util/Cache.h"
#include "resolver/util/ConcurrentReferenceHashMap.h"

using namespace concurrentrefhashmap;
using quarry::util::Cache;

namespace {

// A key whose hash the test chooses, so that segments and slots are predictable.
struct Key {
  std::uint32_t h;
  std::string name;
  bool operator==(const Key& o) const { return name == o.name; }
  std::int32_t hashCode() const { return static_cast<std::int32_t>(h); }
};

using Map = ConcurrentReferenceHashMap<Key, Key>;
using Ref = Map::ReferenceType;

std::shared_ptr<const Key> key(std::string name, std::uint32_t h = 0) {
  return std::make_shared<const Key>(Key{h, std::move(name)});
}

}  // namespace

TEST(ReferenceMap, SpreadHashAndSegmentChoice) {
  Map m(8, 0.75f, 16, Ref::WEAK, Ref::WEAK);
  struct Case {
    std::uint32_t raw, spread;
    std::size_t segment;
  };
  for (auto c : {Case{0, 0xA78BAEF2u, 10}, Case{1, 0x4B439D4Au, 4}, Case{2, 0x6FB7059Fu, 6},
                 Case{0x7FFFFFFFu, 0x1C3FE62Bu, 1}, Case{0xFFFFFFFFu, 0xAC8ED69Au, 10}}) {
    EXPECT_EQ(spreadHash(c.raw), c.spread) << c.raw;
    EXPECT_EQ(m.segmentIndexFor(spreadHash(c.raw)), c.segment) << c.raw;
    EXPECT_EQ(m.hashOf(Key{c.raw, "x"}), c.spread);
  }
}

TEST(ReferenceMap, ConstructionShapes) {
  Map interning(8, 0.75f, 16, Ref::WEAK, Ref::WEAK);
  EXPECT_EQ(interning.segmentCount(), 16u);
  EXPECT_EQ(interning.segmentShift(), 28);
  EXPECT_EQ(interning.segmentMask(), 15u);
  EXPECT_EQ(interning.segmentCapacity(0), 1);

  Map one(8, 0.75f, 1, Ref::STRONG, Ref::STRONG);
  EXPECT_EQ(one.segmentCount(), 1u);
  EXPECT_EQ(one.segmentShift(), 32);
  EXPECT_EQ(one.segmentMask(), 0u);
  EXPECT_EQ(one.segmentIndexFor(0xFFFFFFFFu), 0u);
  EXPECT_EQ(one.segmentCapacity(0), 8);

  Map many(0, 0.75f, 1 << 20, Ref::STRONG, Ref::STRONG);
  EXPECT_EQ(many.segmentCount(), 65536u);
  EXPECT_EQ(many.segmentCapacity(0), 1);

  Map seventeen(17, 0.75f, 16, Ref::STRONG, Ref::STRONG);
  EXPECT_EQ(seventeen.segmentCapacity(3), 2);

  for (float lf : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_THROW(Map(8, lf, 16, Ref::STRONG, Ref::STRONG), zarn::base::IllegalArgument);
  }
  EXPECT_THROW(Map(-1, 0.75f, 16, Ref::STRONG, Ref::STRONG), zarn::base::IllegalArgument);
  EXPECT_THROW(Map(8, 0.75f, 0, Ref::STRONG, Ref::STRONG), zarn::base::IllegalArgument);
}

TEST(ReferenceMap, GrowthSteps) {
  // One segment of one slot, threshold 0: the table doubles on the 2nd, 3rd, 5th and 8th insertion
  // (each time the count before the insertion exceeds the threshold).
  Map m(1, 0.75f, 1, Ref::STRONG, Ref::STRONG);
  std::vector<int> capacities;
  for (int i = 0; i < 8; ++i) {
    m.put(key("k" + std::to_string(i), i), key("v"));
    capacities.push_back(m.segmentCapacity(0));
  }
  EXPECT_EQ(capacities, (std::vector<int>{1, 2, 4, 4, 8, 8, 8, 16}));
  EXPECT_EQ(m.size(), 8);
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(m.containsKey(Key{static_cast<std::uint32_t>(i), "k" + std::to_string(i)}));
}

TEST(ReferenceMap, PutGetRemoveClear) {
  Map m(8, 0.75f, 16, Ref::STRONG, Ref::STRONG);
  EXPECT_TRUE(m.isEmpty());
  EXPECT_EQ(m.put(key("a", 1), key("A")), nullptr);
  EXPECT_EQ(m.put(key("a", 1), key("A2"))->name, "A");
  EXPECT_EQ(m.get(Key{1, "a"})->name, "A2");
  EXPECT_EQ(m.putIfAbsent(key("a", 1), key("A3"))->name, "A2");
  EXPECT_EQ(m.get(Key{1, "a"})->name, "A2");
  EXPECT_EQ(m.size(), 1);

  std::size_t seg = m.segmentIndexFor(spreadHash(1));
  int mc = m.segmentModCount(seg);
  EXPECT_EQ(m.remove(Key{1, "zzz"}), nullptr);
  EXPECT_EQ(m.segmentModCount(seg), mc);
  EXPECT_EQ(m.segmentCount(seg), 1);
  EXPECT_EQ(m.remove(Key{1, "a"})->name, "A2");
  EXPECT_EQ(m.size(), 0);

  for (int i = 0; i < 20; ++i) m.put(key("k" + std::to_string(i), i * 7), key("v"));
  EXPECT_EQ(m.keys().size(), 20u);
  m.clear();
  EXPECT_TRUE(m.isEmpty());
  EXPECT_EQ(m.size(), 0);
  int before = m.segmentModCount(0);
  m.clear();  // empty segments are left alone
  EXPECT_EQ(m.segmentModCount(0), before);
  EXPECT_THROW(m.put(key("x"), nullptr), NullPointerException);
}

TEST(ReferenceMap, IterationAndViews) {
  Map m(8, 0.75f, 4, Ref::STRONG, Ref::STRONG);
  std::set<std::string> names;
  for (int i = 0; i < 10; ++i) {
    m.put(key("k" + std::to_string(i), i * 3), key("v" + std::to_string(i)));
    names.insert("k" + std::to_string(i));
  }
  auto it = m.entrySet().iterator();
  std::set<std::string> seen;
  while (it.hasNext()) {
    auto e = it.nextEntry();
    EXPECT_EQ("v" + e.key->name.substr(1), e.value->name);
    seen.insert(e.key->name);
  }
  EXPECT_EQ(seen, names);
  EXPECT_THROW(it.nextEntry(), NoSuchElementException);
  EXPECT_TRUE(m.keySet().contains(Key{0, "k0"}));
  EXPECT_EQ(m.keySet().size(), 10);
  EXPECT_TRUE(m.entrySet().contains({key("k1", 3), key("v1")}));
  EXPECT_FALSE(m.entrySet().contains({key("k1", 3), key("v2")}));
}

TEST(ReferenceMap, WeakEntriesDieWithTheirLastHolderAndArePurgedOnInsertion) {
  auto m = Cache::createCache<Key>();
  auto a = Cache::cacheMethod(m, key("a", 5));
  auto again = Cache::cacheMethod(m, key("a", 5));
  EXPECT_EQ(a.get(), again.get());
  EXPECT_EQ(m->size(), 1);
  std::size_t seg = m->segmentIndexFor(spreadHash(5));

  const Key* firstAddress = a.get();
  a.reset();
  again.reset();
  EXPECT_EQ(m->get(Key{5, "a"}), nullptr);
  EXPECT_FALSE(m->containsKey(Key{5, "a"}));
  EXPECT_EQ(m->size(), 1);                  // dead, not yet purged
  EXPECT_EQ(m->pendingReclaimed(seg), 2u);  // the key's and the value's reference

  // An insertion into the same segment purges it.
  std::uint32_t sameSegment = 6;
  while (m->segmentIndexFor(spreadHash(sameSegment)) != seg) ++sameSegment;
  auto other = Cache::cacheMethod(m, key("b", sameSegment));
  EXPECT_EQ(m->size(), 1);
  EXPECT_EQ(m->pendingReclaimed(seg), 0u);

  auto fresh = key("a", 5);
  const Key* freshAddress = fresh.get();
  auto interned = Cache::cacheMethod(m, fresh);
  EXPECT_EQ(interned.get(), freshAddress);
  (void)firstAddress;
  EXPECT_THROW(Cache::cacheMethod<Key>(std::shared_ptr<Cache::Table<Key>>(), key("x")),
               NullPointerException);
}

TEST(ReferenceMap, ConcurrentInterningSharesOneObject) {
  auto m = Cache::createCache<Key>();
  constexpr int kThreads = 8;
  constexpr int kKeys = 200;
  std::vector<std::vector<std::shared_ptr<const Key>>> got(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      for (int round = 0; round < 3; ++round) {
        got[t].clear();
        for (int k = 0; k < kKeys; ++k) {
          got[t].push_back(Cache::cacheMethod(m, key("k" + std::to_string(k), k * 2654435761u)));
        }
        if (round < 2 && t % 2 == 0) got[t].clear();  // some threads let go in between
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int k = 0; k < kKeys; ++k) {
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t][k].get(), got[0][k].get()) << k;
  }
  EXPECT_EQ(m->keys().size(), static_cast<std::size_t>(kKeys));
  got.clear();
  // Everything released: nothing is alive any more, whatever is still waiting to be purged.
  EXPECT_TRUE(m->keys().empty());
  for (int k = 0; k < kKeys; ++k)
    EXPECT_EQ(m->get(Key{static_cast<std::uint32_t>(k * 2654435761u), "k" + std::to_string(k)}),
              nullptr);
}

// While the last holder of an interned object lets it go, another thread's interning of an equal
// key may still match the dying entry. It must then either get that object (still alive) or store
// its own, never hand back an object the table does not hold: a thread that keeps what interning
// gave it must get the same object from the next interning.
TEST(ReferenceMap, InterningBesideADyingEntryReturnsWhatTheTableHolds) {
  auto m = Cache::createCache<Key>();
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto held = Cache::cacheMethod(m, key("x", 7));
        auto again = Cache::cacheMethod(m, key("x", 7));
        if (again.get() != held.get()) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ReferenceMap, ConcurrentWritersAndReaders) {
  Map m(8, 0.75f, 16, Ref::STRONG, Ref::STRONG);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        std::string n = "k" + std::to_string(i % 97);
        auto h = static_cast<std::uint32_t>(i % 97);
        switch ((i + t) % 4) {
          case 0:
            m.put(key(n, h), key("v"));
            break;
          case 1:
            m.remove(Key{h, n});
            break;
          case 2:
            m.get(Key{h, n});
            break;
          default:
            m.size();
            m.isEmpty();
            (void)m.keys();
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(static_cast<std::size_t>(m.size()), m.keys().size());
}
