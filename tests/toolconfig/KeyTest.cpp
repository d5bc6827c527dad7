#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "Support.h"
#include "lib/base/TextForms.h"
#include "toolconfig/Keys.h"

namespace toolconfig {
namespace {

using toolconfig_test::at;
using toolconfig_test::chain;

// The decoded value's text form, or the error's message chain.
template <class T>
std::string outcome(const Key<T>& key, std::string_view json) {
  auto r = key.parse(json);
  if (r.isLeft()) return std::string(r.leftValue()->typeName()) + ": " + chain(*r.leftValue());
  return zarn::base::show(r.rightValue());
}

TEST(KeyParse, JsonCodedKindsDecodeTheirValueOrGiveTheReaderError) {
  const std::string err = "toolconfig.Key.JsonReaderError: Error parsing config JSON <- ";
  struct Case {
    const KeyBase* key;
    const char* json;
    std::string expected;
  };
  const auto* list = &Keys::defaultRepositories();
  const auto* str = &Keys::proxyAddress();
  const auto* flag = &Keys::power();
  const std::vector<Case> cases = {
      {list, R"(["a", "b"])", "List(a, b)"},
      {list, " []", "List()"},
      {list, "null", "List()"},
      {list, R"(["\u00e9\n"])", "List(\u00e9\n)"},
      {list, R"("a")", err + at("expected '[' or null", 0)},
      {list, R"(["a", 1])", err + at("expected '\"'", 6)},
      {list, R"(["a", null])", err + at("expected '\"'", 6)},
      {list, R"(["a" "b"])", err + at("expected ']' or ','", 5)},
      {list, R"(["a",])", err + at("expected '\"'", 5)},
      {list, R"(["a")", err + at("unexpected end of input", 4)},
      {str, R"( "proxy:3128")", "proxy:3128"},
      {str, "3128", err + at("expected '\"'", 0)},
      {str, "null", err + at("expected '\"'", 0)},
      {str, R"("a" "b")", err + at("expected end of input", 4)},
      {flag, "true", "true"},
      {flag, " false ", "false"},
      {flag, R"("true")", err + at("illegal boolean", 0)},
      {flag, "null", err + at("illegal boolean", 0)},
      {flag, "tru", err + at("unexpected end of input", 3)},
  };
  for (const auto& c : cases) {
    std::string got;
    if (c.key == list) got = outcome(*list, c.json);
    if (c.key == str) got = outcome(*str, c.json);
    if (c.key == flag) got = outcome(*flag, c.json);
    EXPECT_EQ(got, c.expected) << c.key->fullName() << " " << c.json;
  }
}

TEST(KeyParse, ReaderFailuresNeverCarryStoredBytes) {
  // A malformed UTF-8 sequence inside a stored string: the reader would name its bytes.
  const std::string json = "\"pass\xC3(word\"";
  auto r = Keys::proxyAddress().parse(json);
  ASSERT_TRUE(r.isLeft());
  EXPECT_EQ(chain(*r.leftValue()), "Error parsing config JSON <- " + at("malformed byte(s)", 6));
  // No dump of the input either.
  auto bad = Keys::defaultRepositories().parse(std::string_view(R"(["hunter2" x])"));
  ASSERT_TRUE(bad.isLeft());
  EXPECT_EQ(chain(*bad.leftValue()).find("hunter2"), std::string::npos);
  EXPECT_EQ(chain(*bad.leftValue()).find("buf:"), std::string::npos);
}

TEST(KeyErrors, MessagesNameTheKeyAndTheInputs) {
  using E = zarn::base::Either<std::string, std::string>;
  const auto& key = Keys::defaultRepositories();
  EXPECT_EQ(MalformedValue(key, {"a", "b"}, E::left("S")).message(),
            "Malformed values 'a', 'b' for the 'repositories.default' entry, expected S");
  EXPECT_EQ(MalformedValue(Keys::proxyPassword(), {"****"}, E::right("M")).message(),
            "Malformed value '****' for the 'httpProxy.password' entry. M");
  EXPECT_EQ(MalformedEntry(Keys::repositoryCredentials(), {"e1", "e2"}).message(),
            "Malformed entry repositories.credentials, e1, e2");
  // An error handed on as a cause keeps its kind.
  MalformedEntry e(key, {"x"});
  EXPECT_EQ(toolconfig_test::typeOf(e.toExceptionPtr()), "toolconfig.Key.MalformedEntry");
  EXPECT_THROW(e.raise(), MalformedEntry);
}

TEST(KeyCodecs, EachSharedCodecIsOneObjectForAllThreads) {
  std::vector<std::thread> threads;
  std::vector<std::set<const void*>> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      seen[i] = {&stringJsonCodec(), &stringListJsonCodec(), &booleanJsonCodec(),
                 &RepositoryCredentialsAsJson::listJsonCodec(), &commandCodec()};
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(&Keys::defaultRepositories().jsonCodec(), &stringListJsonCodec());
  EXPECT_EQ(&Keys::repositoryCredentials().jsonCodec(),
            &RepositoryCredentialsAsJson::listJsonCodec());
}

}  // namespace
}  // namespace toolconfig
