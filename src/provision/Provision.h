#pragma once
// The provisioning side of the launcher, in an executable of its own (zarn-provision) so that
// the launcher itself loads none of the resolver's libraries: it runs this only when a cache
// file of the daemon classpath or of the Java home is missing or stale.
//
// The exchange itself is provision/protocol/Protocol.h, which the launcher includes too.
#include <string>
#include <vector>
#include "provision/protocol/Protocol.h"

namespace zarn::provision {

// The jars of com.corvent:zarn-runner-daemon_3 at version and its dependencies, from the test
// repositories (absolute paths of Maven-layout folders) and then the default repositories.
// Throws base::Exception with the resolver error's text form.
std::vector<std::string> daemonClasspath(const std::string& version,
                                         const std::vector<std::string>& testRepos);
// The home of the JDK an id names, installed through the JVM index and the archive cache.
std::string javaHome(const std::string& jvmId, const std::string& indexVersion);

// The whole run of the executable: the request read from in, the reply written to out.
int run(int in, int out);

}  // namespace zarn::provision
