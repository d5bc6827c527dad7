#pragma once
// What the end-to-end provisioning tests serve and run: a Maven-layout repository on disk with
// the daemon artifact's graph, and a project with nothing cached that resolves from it.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "launcher/BuildConstants.h"
#include "support/E2eProject.h"
#include "support/httpd/Httpd.h"

namespace zarn::testing::served {

namespace fs = std::filesystem;

inline const std::string kVersion(zarn::constants::BuildInfo::zarnVersion);

inline std::string sha1(const std::string& file) {
  std::string out;
  std::FILE* p = ::popen(("sha1sum '" + file + "'").c_str(), "r");
  char buf[128];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  return out.substr(0, 40);
}

// An empty zip archive whose comment names it: a valid jar with bytes of its own.
inline std::string emptyJar(const std::string& name) {
  std::string z("PK\x05\x06", 4);
  z.append(16, '\0');
  z.push_back(static_cast<char>(name.size() & 0xff));
  z.push_back(static_cast<char>(name.size() >> 8));
  return z + name;
}

inline std::string deps(const std::vector<std::string>& entries) {
  std::string s = "<dependencies>";
  for (const auto& e : entries) s += e;
  return s + "</dependencies>";
}

inline std::string dep(const std::string& name, const std::string& version,
                       const std::string& extra = "") {
  return "<dependency><groupId>org.ex</groupId><artifactId>" + name + "</artifactId>" +
         (version.empty() ? "" : "<version>" + version + "</version>") + extra + "</dependency>";
}

// A Maven-layout repository: POMs and jars with their SHA-1 files.
struct Repo {
  fs::path root;

  std::string dir(const std::string& group, const std::string& name,
                  const std::string& version) const {
    std::string g = group;
    for (auto& c : g)
      if (c == '.') c = '/';
    return (root / g / name / version).string();
  }
  void put(const std::string& file, const std::string& bytes) const {
    fs::create_directories(fs::path(file).parent_path());
    writeFile(file, bytes);
    writeFile(file + ".sha1", sha1(file));
  }
  void pom(const std::string& group, const std::string& name, const std::string& version,
           const std::string& body, const std::string& packaging = "jar") const {
    put(dir(group, name, version) + "/" + name + "-" + version + ".pom",
        "<project><modelVersion>4.0.0</modelVersion><groupId>" + group + "</groupId><artifactId>" +
            name + "</artifactId><version>" + version + "</version><packaging>" + packaging +
            "</packaging>" + body + "</project>");
  }
  std::string jarPath(const std::string& group, const std::string& name,
                      const std::string& version) const {
    return dir(group, name, version) + "/" + name + "-" + version + ".jar";
  }
  void lib(const std::string& name, const std::string& version,
           const std::string& body = "") const {
    pom("org.ex", name, version, body);
    put(jarPath("org.ex", name, version), emptyJar(name + "-" + version));
  }
};

// The daemon artifact at the launcher's version over a graph with a parent, a bill of
// materials, dependency management, a version conflict, test and optional dependencies and
// an exclusion. Its classpath is the daemon, lib-a 1.0, lib-b 2.0 (managed by the parent),
// lib-c 1.5 (managed by the bill of materials) and lib-d 1.2 (the higher of 1.0 and 1.2).
inline void publishGraph(const Repo& r) {
  r.pom("org.ex", "parent", "1",
        "<dependencyManagement>" + deps({dep("lib-b", "2.0")}) + "</dependencyManagement>", "pom");
  r.pom("org.ex", "bom", "1",
        "<dependencyManagement>" + deps({dep("lib-c", "1.5")}) + "</dependencyManagement>", "pom");
  r.pom(
      "com.corvent", "zarn-runner-daemon_3", kVersion,
      "<parent><groupId>org.ex</groupId><artifactId>parent</artifactId><version>1</version></"
      "parent>"
      "<dependencyManagement>" +
          deps({"<dependency><groupId>org.ex</groupId><artifactId>bom</artifactId><version>1</"
                "version>"
                "<type>pom</type><scope>import</scope></dependency>"}) +
          "</dependencyManagement>" +
          deps({dep("lib-a", "1.0",
                    "<exclusions><exclusion><groupId>org.ex</groupId><artifactId>lib-x</artifactId>"
                    "</exclusion></exclusions>"),
                dep("lib-b", ""), dep("lib-c", ""), dep("lib-t", "1.0", "<scope>test</scope>"),
                dep("lib-o", "1.0", "<optional>true</optional>")}));
  r.put(r.jarPath("com.corvent", "zarn-runner-daemon_3", kVersion),
        readFile(zarn::testing::testDaemonJar()));
  r.lib("lib-a", "1.0", deps({dep("lib-d", "1.0"), dep("lib-x", "1.0")}));
  r.lib("lib-b", "2.0", deps({dep("lib-d", "1.2")}));
  r.lib("lib-c", "1.5");
  r.lib("lib-d", "1.0");
  r.lib("lib-d", "1.2");
  for (const char* n : {"lib-x", "lib-t", "lib-o"}) r.lib(n, "1.0");
}

// The single-quoted shell word of a text.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// This machine's platform as the JVM index names it ("linux-amd64").
inline std::string platform() {
  struct utsname u {};
  ::uname(&u);
  const std::string machine = u.machine;
  return "linux-" + (machine == "x86_64" ? "amd64" : machine == "aarch64" ? "arm64" : machine);
}

// Publishes into $1 the JVM index at $3 for the platform $2, listing zulu 21.0.99 at the URL
// $4, with the checksums a repository has.
inline constexpr const char* kPublishIndex = R"sh(set -e
base="$1/com/corvent/jvm-index/index-$2/$3/index-$2-$3"
mkdir -p "${base%/*}"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr(sys.argv[2], sys.argv[3])' \
  "$base.jar" "quarry/jvm/indices/v1/$2.json" "{\"zulu\":{\"21.0.99\":\"tgz+$4\"}}"
printf '<project><modelVersion>4.0.0</modelVersion><groupId>com.corvent.jvm-index</groupId><artifactId>index-%s</artifactId><version>%s</version></project>' "$2" "$3" >"$base.pom"
for f in "$base.jar" "$base.pom"; do sha1sum "$f" | cut -c1-40 >"$f.sha1"; done
)sh";

// Publishes into $1 jdks/zulu-21.tgz: an archive, made in $2, of a folder whose bin/java runs
// the machine's java (an archive never holds links that lead out of it). Some of its entries
// are open to everyone, as careless archives have them.
inline constexpr const char* kPublishJdk = R"sh(set -e
jdk="$2/zulu-21"
mkdir -p "$jdk/bin" "$jdk/lib" "$1/jdks"
printf '#!/bin/sh\nexec %s "$@"\n' "$(readlink -f "$(command -v java)")" >"$jdk/bin/java"
echo data >"$jdk/lib/data"
chmod 777 "$jdk/lib" "$jdk/lib/data" "$jdk/bin/java"
tar -C "$2" -czf "$1/jdks/zulu-21.tgz" zulu-21
)sh";

// The JVM index at indexVersion for this machine's platform in the repository at root, listing
// zulu 21.0.99 at jdkUrl (kPublishIndex); whether it was (a failure is the test's).
inline bool publishJvmIndex(const fs::path& root, const std::string& indexVersion,
                            const std::string& jdkUrl) {
  const std::string command = std::string("sh -c ") + quoted(kPublishIndex) + " sh " +
                              quoted(root.string()) + " " + platform() + " " +
                              quoted(indexVersion) + " " + quoted(jdkUrl);
  int code = std::system(command.c_str());
  EXPECT_EQ(code, 0) << command;
  return code == 0;
}

// A JDK archive (kPublishJdk, made in scratch) in the repository and a JVM index that lists it,
// the archive served at serverUrl + "/jdks/zulu-21.tgz".
inline void publishJdk(const Repo& r, const std::string& serverUrl, const std::string& indexVersion,
                       const fs::path& scratch) {
  const std::string command = std::string("sh -c ") + quoted(kPublishJdk) + " sh " +
                              quoted(r.root.string()) + " " + quoted(scratch.string());
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  publishJvmIndex(r.root, indexVersion, serverUrl + "/jdks/zulu-21.tgz");
}

// A served repository with a JDK in its JVM index at 9.9.9 (publishJdk), on loopback: the
// daemon's graph (publishGraph), or the test daemon alone as the build publishes it.
struct ServedWithJdk {
  enum class Daemon { graph, alone };
  TempDir served, scratch;
  Repo repo{served.path()};
  Httpd server{{.root = served.path()}};
  explicit ServedWithJdk(Daemon daemon = Daemon::graph) {
    if (daemon == Daemon::graph)
      publishGraph(repo);
    else
      fs::copy(testDaemonRepo(), served.path(), fs::copy_options::recursive);
    publishJdk(repo, server.url(""), "9.9.9", scratch.path());
  }
};

inline const std::set<std::string> kExpectedJars = {"zarn-runner-daemon_3-" + kVersion + ".jar",
                                                    "lib-a-1.0.jar", "lib-b-2.0.jar",
                                                    "lib-c-1.5.jar", "lib-d-1.2.jar"};

// A project with no classpath cached, its resolver cache in a folder of its own, pointed at
// the server's repository.
struct ColdProject : Project {
  TempDir cacheDir;
  explicit ColdProject(const std::string& repositories) {
    fs::remove(classpathFile());
    fs::remove(daemonDir + "/cache/proxy-settings");
    env["QUARRY_REPOSITORIES"] = repositories;
    env["QUARRY_CACHE"] = cacheDir.path();
    // No machine-wide store, mirrors or credentials.
    env["SHARED_TOOL_CONFIG"] = cacheDir.path() + "/no-config.json";
    env["QUARRY_CONFIG_DIR"] = cacheDir.path() + "/config";
  }
  std::string classpathFile() const { return daemonDir + "/cache/zarn-daemon-classpath"; }
  // The jar paths of the cache file.
  std::vector<std::string> cachedClasspath() const {
    std::string text = readFile(classpathFile());
    std::vector<std::string> out;
    auto list = text.find(",[");
    for (std::size_t p = text.find('"', list);
         p != std::string::npos && list != std::string::npos;) {
      auto e = text.find('"', p + 1);
      out.push_back(text.substr(p + 1, e - p - 1));
      p = text.find('"', e + 1);
    }
    return out;
  }
  // Every file below the resolver cache, as paths relative to it.
  std::set<std::string> cacheFiles() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(cacheDir.path()))
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), cacheDir.path()).string());
    return out;
  }
};

}  // namespace zarn::testing::served
