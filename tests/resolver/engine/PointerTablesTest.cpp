// The address tables of a step: null is no member of any of them, whatever they hold, so that a
// look-up of a missing dependency never finds the entry of the slot it lands on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "resolver/engine/detail/PointerSet.h"

namespace {

using quarry::core::detail::PointerCounts;
using quarry::core::detail::PointerIndex;
using quarry::core::detail::PointerSet;

TEST(PointerTables, NullIsNoMemberEmptyOrFull) {
  std::vector<int> objects(200);
  // Empty, a few members, and enough to have grown several times.
  for (std::size_t filled : {std::size_t{0}, std::size_t{3}, objects.size()}) {
    SCOPED_TRACE(filled);
    PointerSet set;
    PointerIndex index;
    PointerCounts counts;
    for (std::size_t i = 0; i < filled; ++i) {
      EXPECT_TRUE(set.insert(&objects[i]));
      index.add(&objects[i], static_cast<std::uint32_t>(i));
      counts.add(&objects[i]);
    }
    EXPECT_FALSE(set.contains(nullptr));
    EXPECT_EQ(index.find(nullptr), nullptr);
    EXPECT_FALSE(counts.positive(nullptr));
    // The members are all still found, with their own values.
    for (std::size_t i = 0; i < filled; ++i) {
      EXPECT_TRUE(set.contains(&objects[i]));
      ASSERT_NE(index.find(&objects[i]), nullptr);
      EXPECT_EQ(*index.find(&objects[i]), i);
      EXPECT_TRUE(counts.positive(&objects[i]));
    }
  }
}

}  // namespace
