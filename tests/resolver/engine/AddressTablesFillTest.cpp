// The address tables of a step fill up to three quarters before they grow. Filled right to that
// bound and past it, sized for their members or for none, they find each member with its value,
// and find no other address: a table with no empty slot left would never end a probe run for one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "resolver/engine/detail/PointerSet.h"

namespace {

using quarry::core::detail::PointerCounts;
using quarry::core::detail::PointerIndex;
using quarry::core::detail::PointerSet;

TEST(AddressTablesFill, UpToTheBoundAndPastIt) {
  // The members come first, then as many addresses that are none.
  std::vector<std::uint64_t> objects(4096);
  // At and around the bounds of 16, 32, 64 and 1,024 slots, at and around as many members
  // as slots, and well past the last.
  for (std::size_t n : {11, 12, 13, 15, 16, 17, 23,  24,  25,  31,   32,  33,
                        47, 48, 49, 63, 64, 65, 767, 768, 769, 1024, 2000}) {
    for (bool sized : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (sized ? " sized" : " unsized"));
      const std::size_t expected = sized ? n : 0;
      PointerSet set(expected);
      PointerIndex index(expected);
      PointerCounts counts(expected);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(set.insert(&objects[i]));
        index.add(&objects[i], static_cast<std::uint32_t>(i));
        counts.add(&objects[i]);
      }
      EXPECT_EQ(set.size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_FALSE(set.insert(&objects[i]));
        EXPECT_TRUE(set.contains(&objects[i]));
        const std::uint32_t* at = index.find(&objects[i]);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(*at, i);
        EXPECT_TRUE(counts.positive(&objects[i]));
      }
      EXPECT_EQ(set.size(), n);
      for (std::size_t i = n; i < 2 * n; ++i) {
        EXPECT_FALSE(set.contains(&objects[i]));
        EXPECT_EQ(index.find(&objects[i]), nullptr);
        EXPECT_FALSE(counts.positive(&objects[i]));
      }
    }
  }
}

// A table emptied for other work holds none of what it held, at a smaller size or a larger one.
// The rounds take their members in turn from the two halves of the objects.
TEST(AddressTablesFill, ResetForOtherMembers) {
  constexpr std::size_t half = 1500;
  std::vector<std::uint64_t> objects(2 * half);
  PointerSet set;
  PointerIndex index;
  std::size_t before = 0;  // the members of the round before
  std::size_t round = 0;
  for (std::size_t n : {1400, 3, 700, 0, 60, 1000}) {
    SCOPED_TRACE(n);
    const std::size_t base = round % 2 ? half : 0, other = round % 2 ? 0 : half;
    set.reset(n);
    index.reset(n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(set.insert(&objects[base + i]));
      index.add(&objects[base + i], static_cast<std::uint32_t>(i + 1));
    }
    EXPECT_EQ(set.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(set.contains(&objects[base + i]));
      ASSERT_NE(index.find(&objects[base + i]), nullptr);
      EXPECT_EQ(*index.find(&objects[base + i]), i + 1);
    }
    for (std::size_t i = 0; i < before; ++i) {
      EXPECT_FALSE(set.contains(&objects[other + i]));
      EXPECT_EQ(index.find(&objects[other + i]), nullptr);
    }
    before = n;
    ++round;
  }
}

// Counts that fall to zero keep their slots, so a table through which many addresses pass, few
// at a time, fills with them: it grows, dropping them, and keeps every address still counted.
TEST(AddressTablesFill, CountsThatComeAndGo) {
  std::vector<std::uint64_t> objects(6000);
  PointerCounts counts;
  constexpr std::size_t window = 40;
  for (std::size_t start = 0; start + window <= objects.size(); start += window) {
    // This window counted twice and once less, the one before it, left at one, down to zero.
    for (std::size_t i = start; i < start + window; ++i) {
      counts.add(&objects[i]);
      counts.add(&objects[i]);
    }
    if (start >= window)
      for (std::size_t i = start - window; i < start; ++i) counts.remove(&objects[i]);
    for (std::size_t i = start; i < start + window; ++i) counts.remove(&objects[i]);
    for (std::size_t i = 0; i < start + 2 * window && i < objects.size(); ++i)
      ASSERT_EQ(counts.positive(&objects[i]), i >= start && i < start + window)
          << "window at " << start << ", address " << i;
  }
}

}  // namespace
