// The outcome record the option parser wraps its either value in, and the main road reads back
// with toOption.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/Result.h"
#include "lib/base/Either.h"

using zarn::api::daemon::Result;
using E = zarn::base::Either<std::string, std::vector<std::string>>;
using R = Result<std::vector<std::string>>;

TEST(Result, FromEitherAndToOption) {
  R ok = R::fromEither(E::right({"a", "b"}));
  ASSERT_TRUE(ok.isSuccess());
  EXPECT_EQ(ok.toOption(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ok.toString(), "Success(List(a, b))");

  R bad = R::fromEither(E::left("Unknown argument: --x"));
  ASSERT_FALSE(bad.isSuccess());
  EXPECT_FALSE(bad.toOption().has_value());
  const auto& f = bad.failure();
  EXPECT_EQ(f.error, "Unknown argument: --x");
  EXPECT_FALSE(f.path.has_value());
  EXPECT_EQ(f.index, -1);
  EXPECT_TRUE(f.exception.empty());
  EXPECT_EQ(f.tickerPrefix, "");
  EXPECT_EQ(f.next, nullptr);
  EXPECT_EQ(bad.toString(), "Failure(Unknown argument: --x,None,-1,List(),,None)");

  // Equality is structural, over every field and along the chain of next failures.
  EXPECT_EQ(bad, R::fromEither(E::left("Unknown argument: --x")));
  EXPECT_NE(bad, R::fromEither(E::left("other")));
  EXPECT_NE(bad, ok);
  R::Failure chained = bad.failure();
  chained.next = std::make_shared<const R::Failure>(bad.failure());
  R::Failure sameChain = bad.failure();
  sameChain.next = std::make_shared<const R::Failure>(bad.failure());
  EXPECT_EQ(R(chained), R(sameChain));
  EXPECT_NE(R(chained), bad);
}
