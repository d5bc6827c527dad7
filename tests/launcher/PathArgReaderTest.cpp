#include <gtest/gtest.h>

#include <thread>

#include "launcher/CliBuildCtx.h"
#include "launcher/PathArgReader.h"
#include "launcher/ZarnCliConfig.h"

namespace zarn::api {
namespace {

dupra::Path read(const pilvane::Tokens& tokens) { return pathTokensReader()->read(tokens).right(); }

TEST(PathTokensReader, ResolvesAgainstTheWorkspaceRoot) {
  zarn::launcher::CliWorkspaceRootScope scope(dupra::Path::apply("/ws/root"));
  EXPECT_EQ(read({"sub/dir"}), dupra::Path::apply("/ws/root/sub/dir"));
  EXPECT_EQ(read({"/elsewhere/x"}), dupra::Path::apply("/elsewhere/x"));
  EXPECT_EQ(read({"../x"}), dupra::Path::apply("/ws/x"));
  EXPECT_EQ(read({"a", "b"}), dupra::Path::apply("/ws/root/b"));
  EXPECT_EQ(read({"."}), dupra::Path::apply("/ws/root"));
  EXPECT_EQ(pathTokensReader()->shortName(), "path");
  EXPECT_FALSE(pathTokensReader()->allowEmpty());
  EXPECT_FALSE(pathTokensReader()->alwaysRepeatable());
  EXPECT_EQ(pathTokensReader().get(), pathTokensReader().get());
}

TEST(PathTokensReader, TheScopeBelongsToTheCallingThread) {
  zarn::launcher::CliWorkspaceRootScope scope(dupra::Path::apply("/one"));
  dupra::Path other = dupra::Path::apply("/");
  std::thread t([&] {
    zarn::launcher::CliWorkspaceRootScope inner(dupra::Path::apply("/two"));
    other = read({"x"});
  });
  t.join();
  EXPECT_EQ(other, dupra::Path::apply("/two/x"));
  EXPECT_EQ(read({"x"}), dupra::Path::apply("/one/x"));
}

TEST(PathTokensReader, ARejectedPathIsReportedAgainstTheOption) {
#if !__has_include("lib/paths/Path.h")
  GTEST_SKIP() << "needs the path library's path rules";
#endif
  zarn::launcher::CliWorkspaceRootScope scope(dupra::Path::apply("/ws"));
  auto r = zarn::internal::ZarnCliConfig::parse({"--home", std::string("a\0b", 3)});
  ASSERT_FALSE(r.isSuccess());
  EXPECT_EQ(r.failure().error.rfind("Invalid argument -h --home <path> failed to parse \"a\\u0000b\" due to ", 0), 0u)
      << r.failure().error;
}

}  // namespace
}  // namespace zarn::api
