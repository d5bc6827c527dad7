/*
 * Checks how cache settings are worked out from pairs of texts, where the first text is asked
 * before the second and a built-in default comes last. Texts that can't be used, such as an empty
 * one, make way for the next source, in some cases with a warning on standard error. The
 * credentials and defaults tests also touch state that outlives a single call: an installed
 * reader, a shared pool and values read once.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "resolver/cache/CacheDefaults.h"
#include "resolver/cache/CacheEnv.h"

namespace quarry::cache {
namespace {

using testing::TempDir;
using util::EnvValues;

// Units are needed except for zero, so "0" passes and "10" fails. The upper limit is a signed
// 64-bit count of nanoseconds: 106751 days is about 9.22329e18 and fits below 9.22337e18, while
// 106752 days goes over and is rejected. "1e400d" is too large for a double, becomes infinite and
// so gives Duration.Inf instead of an error.
TEST(CacheEnvDuration, Grammar) {
  struct Case {
    std::string text;
    std::optional<std::string> shown;  // the duration's text form, or rejected
  };
  const Case cases[] = {
      {"5 min", "5 minutes"},
      {"0", "0 days"},
      {"000", "0 days"},
      {"0s", "0 seconds"},
      {"Inf", "Duration.Inf"},
      {"+Inf", "Duration.Inf"},
      {"-Inf", "Duration.MinusInf"},
      {"Duration.Undefined", "Duration.Undefined"},
      {"inf", std::nullopt},
      {"1.5h", "90 minutes"},
      {"-1h", "-1 hours"},
      {"10", std::nullopt},
      {" 0", std::nullopt},
      {"106751d", "106751 days"},
      {"106752d", std::nullopt},
      {"1e400d", "Duration.Inf"},
      {"-1e400d", "Duration.MinusInf"},
      {"250ms", "250 milliseconds"},
      {"2 hrs", "2 hours"},
      {"3\xC2\xB5s", "3 microseconds"},
      {"1 day", "1 day"},
      {"4 nanos", "4 nanoseconds"},
      {"1 dayss", std::nullopt},
      {"1 ds", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = CacheEnv::parseDuration(c.text);
    if (!c.shown) {
      // ASSERT ends the test here, because reading the left value of a right result below would
      // make no sense.
      ASSERT_TRUE(d.isLeft()) << c.text;
      // The error repeats the text unchanged, including blanks.
      EXPECT_EQ(d.leftValue(), "format error " + c.text);
    } else {
      ASSERT_TRUE(d.isRight()) << c.text;
      EXPECT_EQ(d.rightValue().toString(), *c.shown) << c.text;
    }
  }
  // The lower-case "inf" isn't in the grammar, so the second text decides and gives 2 hours.
  EXPECT_EQ(*CacheEnv::defaultTtl(EnvValues{"inf", "2h"}), Duration::of(2, TimeUnit::Hours));
  // With one bad text and one absent, the default of 24 hours remains.
  EXPECT_EQ(*CacheEnv::defaultTtl(EnvValues{"x", std::nullopt}), Duration::of(24, TimeUnit::Hours));
}

// The first text is the QUARRY_MODE variable, the second the quarry.mode property. An unknown mode
// such as "foo" is warned about and the property is used, whereas an empty variable is passed over
// silently: with {"", "bar"} the one warning is about the property.
TEST(CacheEnvModes, PoliciesFromTextsWithWarnings) {
  using P = CachePolicy;
  struct Case {
    EnvValues values;
    std::vector<CachePolicy> policies;
    // Compared exactly, so an empty text demands that nothing is printed.
    std::string warning;
  };
  const Case cases[] = {
      {{"offline", std::nullopt}, {P::LocalOnly}, ""},
      {{"update,missing", "offline"}, {P::Update, P::FetchMissing}, ""},
      {{"foo", "offline"},
       {P::LocalOnly},
       "Warning: unrecognized mode in QUARRY_MODE environment variable, ignoring it.\n"},
      {{",", std::nullopt},
       CacheEnv::noEnvCachePolicies(),
       "Warning: no mode found in QUARRY_MODE environment variable, ignoring it.\n"},
      {{"", "bar"},
       CacheEnv::noEnvCachePolicies(),
       "Warning: unrecognized mode in Java property quarry.mode, ignoring it.\n"},
      {{"pure", std::nullopt}, {P::NoChanging::LocalOnly, P::NoChanging::FetchMissing}, ""},
      {{std::nullopt, std::nullopt}, CacheEnv::noEnvCachePolicies(), ""},
  };
  // GoogleTest allows one stderr capture at a time, so each round must end its capture before the
  // next begins. The leading colons are needed because plain testing means quarry::cache::testing
  // here.
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto got = CacheEnv::defaultCachePolicies(c.values);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
    EXPECT_EQ(got, c.policies);
  }
}

TEST(CacheEnvLocations, GivenTextsAreKeptAndEmptyOnesFallBack) {
  // Declared before the variable's guard, so it is destroyed after it.
  TempDir home;
  testing::EnvGuard xdg("XDG_CACHE_HOME", (home / "xdg").string());
  EXPECT_EQ(CacheEnv::defaultCacheLocation(EnvValues{"/tmp/c", "/tmp/d"}), "/tmp/c");
  // An empty or relative value would put the cache into the working directory: the next
  // source is used.
  EXPECT_EQ(CacheEnv::defaultCacheLocation(EnvValues{"rel/c", "/tmp/d"}), "/tmp/d");
  // An empty text counts as no location, just like a relative one.
  EXPECT_EQ(CacheEnv::defaultCacheLocation(EnvValues{"", "/tmp/d"}), "/tmp/d");
  // With no usable text the location comes from XDG_CACHE_HOME, which points into the temporary
  // directory so that the user's own cache stays out of the test.
  std::string dflt = CacheEnv::defaultCacheLocation(EnvValues{"", std::nullopt});
  EXPECT_EQ(dflt, (home / "xdg/quarry/v1").string());
  // The test doesn't make this directory itself; it has to exist once the default has been asked
  // for.
  EXPECT_TRUE(std::filesystem::is_directory(dflt));
  EXPECT_EQ(CacheEnv::defaultArchiveCacheLocation(EnvValues{}), (home / "xdg/quarry/arc").string());
}

TEST(CacheEnvCredentials, SourcesInOrder) {
  TempDir conf;
  testing::writeFile(conf / "credentials.properties", "");
  testing::writeFile(conf / "credentials/a.properties", "");
  testing::writeFile(conf / "credentials/.b.properties", "");
  testing::writeFile(conf / "credentials/c.txt", "");
  // A path that doesn't exist keeps the result independent of the machine's own shared
  // configuration.
  EnvValues noShared{"/nonexistent/shared.json", std::nullopt};
  // Comparing text forms checks type, order and fields at once; passwords appear as ****.
  auto show = [](const std::vector<credentials::CredentialsPtr>& v) {
    std::vector<std::string> out;
    for (const auto& c : v) out.push_back(c->toString());
    return out;
  };
  EXPECT_EQ(show(CacheEnv::defaultCredentials(EnvValues{}, noShared,
                                              EnvValues{conf.path.string(), std::nullopt})),
            (std::vector<std::string>{
                "FileCredentials(" + (conf / "credentials.properties").string() + ", true)",
                "FileCredentials(" + (conf / "credentials/a.properties").string() + ", true)"}));
  EXPECT_EQ(show(CacheEnv::defaultCredentials(EnvValues{"/home/u/c.properties", std::nullopt},
                                              noShared, EnvValues{})),
            (std::vector<std::string>{"FileCredentials(/home/u/c.properties, true)"}));
  EXPECT_EQ(show(CacheEnv::defaultCredentials(
                EnvValues{"file:///home/u/c.properties", std::nullopt}, noShared, EnvValues{})),
            (std::vector<std::string>{"FileCredentials(/home/u/c.properties, true)"}));
  // A relative file name gives an empty list and no exception.
  EXPECT_EQ(show(CacheEnv::defaultCredentials(EnvValues{"c.properties", std::nullopt}, noShared,
                                              EnvValues{})),
            std::vector<std::string>{});
  // Here the text holds the credentials themselves: host h, then user u and password p.
  EXPECT_EQ(
      show(CacheEnv::defaultCredentials(EnvValues{" h u:p", std::nullopt}, noShared, EnvValues{})),
      (std::vector<std::string>{
          "DirectCredentials(h, Some(u), Some(****), None, true, true, false, false)"}));
  EXPECT_THROW(CacheEnv::defaultCredentials(EnvValues{"file://host/c.properties", std::nullopt},
                                            noShared, EnvValues{}),
               zarn::base::IllegalArgument);

  // The shared configuration store's reader comes first; the front end installs it.
  CacheEnv::installSharedConfigReader([](const std::string& path) {
    // The path is returned as the user name, so the expected text below also proves which path the
    // reader was given.
    return std::vector<credentials::DirectCredentials>{
        credentials::DirectCredentials::apply("shared.example", path, "pw")};
  });
  auto withShared =
      show(CacheEnv::defaultCredentials(EnvValues{"", std::nullopt}, noShared, EnvValues{}));
  // The reader is removed before the check, so that it can't affect later tests in the process.
  CacheEnv::installSharedConfigReader(nullptr);
  EXPECT_EQ(withShared, (std::vector<std::string>{
                            "DirectCredentials(shared.example, Some(/nonexistent/shared.json), "
                            "Some(****), None, true, true, false, false)"}));
}

// Integers may carry a sign but no blanks, and must fit 32 bits: 2147483648 is one too many, while
// -2147483648 is just in range. Multipliers may have blanks around them but must be above zero,
// which also rules out NaN.
TEST(CacheDefaultsParsing, IntegerAndMultiplierTexts) {
  struct IntCase {
    std::optional<std::string> text;
    std::optional<std::int32_t> value;
  };
  const IntCase ints[] = {{"12", 12},
                          {"+3", 3},
                          {"-1", -1},
                          {" 3", std::nullopt},
                          {"six", std::nullopt},
                          {"2147483648", std::nullopt},
                          {"-2147483648", INT32_MIN},
                          {std::nullopt, std::nullopt}};
  for (const auto& c : ints) EXPECT_EQ(CacheDefaults::parseInt(c.text), c.value);
  struct DoubleCase {
    std::optional<std::string> text;
    std::optional<double> value;
  };
  const DoubleCase doubles[] = {{"1.5", 1.5},         {" 3e0 ", 3.0},        {"0", std::nullopt},
                                {"-2", std::nullopt}, {"NaN", std::nullopt}, {"abc", std::nullopt}};
  for (const auto& c : doubles) EXPECT_EQ(CacheDefaults::parseMultiplier(c.text), c.value);
}

TEST(CacheDefaults, ValuesOfThisProcess) {
  EXPECT_EQ(CacheDefaults::checksums(),
            (std::vector<std::optional<std::string>>{std::string("SHA-1"), std::nullopt}));
  EXPECT_EQ(CacheDefaults::bufferSize, 1'048'576);
  EXPECT_EQ(CacheDefaults::concurrentDownloadCount(), 6);
  auto& pool = CacheDefaults::pool();
  // Both calls must give the same pool, not just an equal one.
  EXPECT_EQ(pool, CacheDefaults::pool());
  EXPECT_EQ(pool->threadCount(), 6u);
  // Read once: a later change has no effect.
  EXPECT_EQ(CacheDefaults::retryCount(), 5);
  // The order matters: the call above has already fixed the count at 5. Were the property set
  // before the first read, 3 could be picked up.
  testing::PropGuard retry("quarry.exception-retry", "3");
  EXPECT_EQ(CacheDefaults::retryCount(), 5);
}

}  // namespace
}  // namespace quarry::cache
