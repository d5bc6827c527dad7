#pragma once
// What the end-to-end provisioning tests serve and run: a Maven-layout repository on disk with
// the daemon artifact's graph, and a project with nothing cached that resolves from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "launcher/BuildConstants.h"
#include "support/E2eProject.h"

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

// A JDK archive whose folder links to the machine's JDK, and a JVM index that lists it as
// zulu 21.0.99 for this platform, published as the index module at indexVersion.
inline void publishJdk(const Repo& r, const std::string& serverUrl, const std::string& indexVersion,
                       const fs::path& scratch) {
  std::string java;
  std::FILE* p = ::popen("readlink -f \"$(command -v java)\"", "r");
  char buf[4096] = {0};
  if (p && std::fgets(buf, sizeof buf, p)) java = buf;
  if (p) ::pclose(p);
  while (!java.empty() && java.back() == '\n') java.pop_back();
  // A JDK folder of its own whose java is the machine's (an archive never holds links that
  // lead out of it).
  fs::path folder = scratch / "zulu-21";
  fs::create_directories(folder / "bin");
  writeFile((folder / "bin" / "java").string(), "#!/bin/sh\nexec '" + java + "' \"$@\"\n");
  fs::permissions(folder / "bin" / "java",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  fs::create_directories(r.root / "jdks");
  ASSERT_EQ(std::system(("tar -C '" + scratch.string() + "' -czf '" +
                         (r.root / "jdks/zulu-21.tgz").string() + "' zulu-21")
                            .c_str()),
            0);
  const std::string module = "index-linux-amd64";
  std::string dir = r.dir("com.corvent.jvm-index", module, indexVersion);
  fs::create_directories(dir);
  std::string jar = dir + "/" + module + "-" + indexVersion + ".jar";
  std::string json = R"({"zulu":{"21.0.99":"tgz+)" + serverUrl + R"(/jdks/zulu-21.tgz"}})";
  ASSERT_EQ(
      std::system(
          ("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],\"w\"); "
           "z.writestr(\"quarry/jvm/indices/v1/linux-amd64.json\", sys.argv[2]); z.close()' '" +
           jar + "' '" + json + "'")
              .c_str()),
      0);
  writeFile(jar + ".sha1", sha1(jar));
  r.pom("com.corvent.jvm-index", module, indexVersion, "");
}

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
