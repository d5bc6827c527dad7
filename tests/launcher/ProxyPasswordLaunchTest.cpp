// The proxy set-up leaves its passwords in the process's system properties, where the download
// engine reads them. The launcher forwards user-set properties to child JVMs: these tests pin
// that a proxy password taken from the settings file reaches neither the daemon's nor the
// no-daemon child's command line, and travels only in the owner-only argument file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "launcher/ClientUtil.h"
#include "launcher/JvmCommand.h"
#include "lib/base/SystemProperties.h"
#include "resolver/config/SetupProxy.h"
#include "support/TempDir.h"

namespace quarry::proxy {
namespace {

TEST(ProxyPasswordLaunch, StaysOffCommandLines) {
  zarn::testing::TempDir dir;
  dir.file(".zarn-jvm-version", "system\n");  // no JVM is resolved for the command line
  std::string file = dir.file(
      "m2/settings.xml",
      "<settings><proxies><proxy><host>proxy.example</host><port>3128</port><username>u</username>"
      "<password>s3cret-pw</password></proxy></proxies></settings>");
  SetupReads reads;
  SetupProxy::setupPropertiesFrom(file, reads);
  ASSERT_EQ(zarn::base::SystemProperties::get("http.proxyPassword"), "s3cret-pw");

  namespace ZarnProcessLauncher = zarn::launcher::ZarnProcessLauncher;
  auto mode = zarn::constants::OutFolderMode::REGULAR;
  std::string runDir = dir.path() + "/run";
  std::filesystem::create_directories(runDir);
  zarn::base::UniqueFd argFile;
  auto noDaemon = ZarnProcessLauncher::noDaemonCommand(
      {"task"}, {"/cp.jar"}, zarn::client::ClientUtil::getUserSetProperties(), "Main", runDir, mode,
      false, dir.path(), argFile);
  std::filesystem::create_directories(dir.path() + "/d");
  zarn::base::UniqueFd daemonArgFile;
  auto daemon = ZarnProcessLauncher::daemonCommand({"/cp.jar"}, dir.path() + "/d", mode, false,
                                                   dir.path(), daemonArgFile);
  for (const auto* cmd : {&noDaemon, &daemon})
    for (const auto& word : *cmd) EXPECT_EQ(word.find("s3cret-pw"), std::string::npos) << word;
  bool hostForwarded = false;
  for (const auto& word : noDaemon) hostForwarded |= word == "-Dhttp.proxyHost=proxy.example";
  EXPECT_TRUE(hostForwarded);
  ASSERT_TRUE(argFile);
  const std::string named = "/dev/fd/" + std::to_string(argFile.get());
  EXPECT_EQ(std::count(noDaemon.begin(), noDaemon.end(), "@" + named), 1);
  std::ifstream in(named);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("-Dhttps.proxyPassword=s3cret-pw"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::fstat(argFile.get(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* k :
       {"http.proxyHost", "https.proxyHost", "http.proxyPort", "https.proxyPort", "http.proxyUser",
        "https.proxyUser", "http.proxyPassword", "https.proxyPassword", "http.proxyProtocol",
        "https.proxyProtocol", "jdk.http.auth.tunneling.disabledSchemes"})
    zarn::base::SystemProperties::remove(k);
}

}  // namespace
}  // namespace quarry::proxy
