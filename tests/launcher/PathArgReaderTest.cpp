/*
 * Checks how the tokens of a path option become an absolute path. The tests hold a BuildCtx::Scope
 * open while they read, since relative tokens are resolved against the root that scope sets on the
 * calling thread. Two tests ask the reader directly; the last goes through the whole command-line
 * parser to see how a rejected path is reported.
 */
#include <gtest/gtest.h>

#include <thread>

#include "launcher/BuildCtx.h"
#include "launcher/PathArgReader.h"
#include "launcher/ZarnCliConfig.h"

namespace zarn::api {
namespace {

// Takes the right side without checking it, so pass only tokens the reader accepts.
dupra::Path read(const pilvane::Tokens& tokens) {
  return pathTokensReader()->read(tokens).rightValue();
}

TEST(PathTokensReader, ResolvesAgainstTheWorkspaceRoot) {
  zarn::api::BuildCtx::Scope scope(dupra::Path(std::string_view("/ws/root")));
  EXPECT_EQ(read({"sub/dir"}), dupra::Path(std::string_view("/ws/root/sub/dir")));
  EXPECT_EQ(read({"/elsewhere/x"}), dupra::Path(std::string_view("/elsewhere/x")));
  EXPECT_EQ(read({"../x"}), dupra::Path(std::string_view("/ws/x")));
  // Of several tokens the last one counts; they are not joined into /ws/root/a/b.
  EXPECT_EQ(read({"a", "b"}), dupra::Path(std::string_view("/ws/root/b")));
  EXPECT_EQ(read({"."}), dupra::Path(std::string_view("/ws/root")));
  EXPECT_EQ(pathTokensReader()->shortName(), "path");
  EXPECT_FALSE(pathTokensReader()->allowEmpty());
  EXPECT_FALSE(pathTokensReader()->alwaysRepeatable());
  EXPECT_EQ(pathTokensReader().get(), pathTokensReader().get());
}

TEST(PathTokensReader, TheScopeBelongsToTheCallingThread) {
  zarn::api::BuildCtx::Scope scope(dupra::Path(std::string_view("/one")));
  dupra::Path other = dupra::Path(std::string_view("/"));
  std::thread t([&] {
    zarn::api::BuildCtx::Scope inner(dupra::Path(std::string_view("/two")));
    other = read({"x"});
  });
  t.join();
  EXPECT_EQ(other, dupra::Path(std::string_view("/two/x")));
  EXPECT_EQ(read({"x"}), dupra::Path(std::string_view("/one/x")));
}

TEST(PathTokensReader, ARejectedPathIsReportedAgainstTheOption) {
  zarn::api::BuildCtx::Scope scope(dupra::Path(std::string_view("/ws")));
  // The explicit length 3 keeps the zero byte; without it the string would end after "a".
  auto r = zarn::internal::ZarnCliConfig::parse({"--home", std::string("a\0b", 3)});
  ASSERT_FALSE(r.isSuccess());
  EXPECT_EQ(r.failure().error.rfind(
                "Invalid argument -h --home <path> failed to parse \"a\\u0000b\" due to ", 0),
            0u)
      << r.failure().error;
}

}  // namespace
}  // namespace zarn::api
