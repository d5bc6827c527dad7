/*
 * Parses one small document and checks it renders back unchanged.
 */
#include <gtest/gtest.h>

#include "lib/json/Value.h"

TEST(ValueTree, ParsesAndRenders) {
  tarvo::Value v = tarvo::parse(R"({"a":[1,2.5,"x"],"b":null})");
  EXPECT_EQ(v.toString(), R"({"a":[1,2.5,"x"],"b":null})");
}
