/*
 * Runs one short pass through the serialization library: a record with defaults and a variant of
 * two message types, written to text and read back.
 */
#include <gtest/gtest.h>

#include "lib/serialization/Vostel.h"

namespace smoke {
struct Config {
  std::vector<std::string> cmd;
  std::map<std::string, std::string> env;
  std::string cwd;
  std::int64_t timeoutMillis = -1;
  bool mergeErrIntoOut = false;
  bool propagateEnv = true;
  bool operator==(const Config&) const = default;
};
VOSTEL_RECORD(Config, VOSTEL_FIELD(cmd), VOSTEL_FIELD(env), VOSTEL_FIELD(cwd), VOSTEL_DEFAULT(timeoutMillis),
              VOSTEL_DEFAULT(mergeErrIntoOut), VOSTEL_DEFAULT(propagateEnv))
struct RunCommand {
  std::vector<std::string> args;
  bool operator==(const RunCommand&) const = default;
};
struct Flush {
  bool operator==(const Flush&) const = default;
};
// The JSON tag is the short name, not the qualified one: {"$type":"RunCommand",...}. The singleton
// has no fields and is written as the bare string "Flush".
VOSTEL_CASE(RunCommand, "zarn.launcher.DaemonRpc.ClientToServer.RunCommand", "RunCommand", VOSTEL_FIELD(args))
VOSTEL_SINGLETON(Flush, "Flush", "Flush")
using ClientToServer = std::variant<RunCommand, Flush>;
}  // namespace smoke

TEST(Smoke, RecordRoundTrip) {
  smoke::Config c{{"ls", "-l"}, {{"A", "1"}}, "/tmp"};
  std::string t = vostel::write(c);
  // The three defaulted members are missing from the text because they still hold their defaults.
  EXPECT_EQ(t, R"({"cmd":["ls","-l"],"env":{"A":"1"},"cwd":"/tmp"})");
  EXPECT_EQ(vostel::read<smoke::Config>(t), c);
  // A value other than the default must be written, or the read would bring back -1.
  c.timeoutMillis = 5000;
  EXPECT_EQ(vostel::read<smoke::Config>(vostel::write(c)), c);
  EXPECT_EQ(vostel::write(smoke::ClientToServer{smoke::Flush{}}), "\"Flush\"");
  EXPECT_EQ(vostel::write(smoke::ClientToServer{smoke::RunCommand{{"a"}}}), R"({"$type":"RunCommand","args":["a"]})");
  // The tag comes after the fields here, so the reader must not depend on $type being the first
  // key.
  auto v = vostel::read<smoke::ClientToServer>(R"({"args":["b"],"$type":"RunCommand"})");
  EXPECT_EQ(std::get<smoke::RunCommand>(v).args, std::vector<std::string>{"b"});
}
