// The manual's way to stop every daemon a user has, run as the page writes it: each daemon of
// a project below the home folder ends and its processId goes, and the next run starts a new
// one. A daemon ended by SIGTERM leaves its files as the page says, and the next run starts a
// new one too.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "support/E2eProject.h"

namespace fs = std::filesystem;
using zarn::testing::eventually;
using zarn::testing::Project;
using zarn::testing::readFile;
using zarn::testing::TempDir;

namespace {

// The first indented block after a heading of a page: its lines, four spaces taken off.
std::string shellBlockAfter(const std::string& page, const std::string& heading) {
  std::istringstream lines(readFile(fs::path(ZARN_SOURCE_DIR) / "docs" / page));
  std::string block, line;
  bool under = false;
  while (std::getline(lines, line)) {
    if (line == heading) under = true;
    if (!under) continue;
    if (line.rfind("    ", 0) == 0)
      block += line.substr(4) + "\n";
    else if (!block.empty())
      break;
  }
  return block;
}

// Projects made in one folder, which a run takes as its home: the temporary folders of the
// tests are made in the folder TMPDIR names.
struct ProjectsIn {
  TempDir home;
  std::optional<Project> a, b;
  ProjectsIn() {
    const char* was = std::getenv("TMPDIR");
    std::string previous = was ? was : "";
    ::setenv("TMPDIR", home.path().c_str(), 1);
    a.emplace();
    b.emplace();
    if (was)
      ::setenv("TMPDIR", previous.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
};

// The daemon that serves a run of `pid` in the project, started by it when none runs.
long daemonServing(Project& p) {
  auto r = p.zarn({"pid"});
  EXPECT_EQ(r.code, 0) << r.err;
  return std::atol(r.out.c_str());
}

}  // namespace

TEST(StopEveryDaemon, ThePagesLoopStopsEachDaemonBelowTheHomeFolder) {
  const std::string block = shellBlockAfter("running.md", "## Stopping every daemon");
  ASSERT_NE(block.find("processId"), std::string::npos) << block;
  ProjectsIn projects;
  Project& a = *projects.a;
  Project& b = *projects.b;
  ASSERT_EQ(a.dir.path().rfind(projects.home.path() + "/", 0), 0u) << a.dir.path();
  const long first = daemonServing(a), second = daemonServing(b);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);

  pid_t shell = zarn::testing::spawn({"/bin/bash", "-c", block}, {{"HOME", projects.home.path()}},
                                     a.dir / "stdout.9", a.dir / "stderr.9", a.dir.path());
  auto stopped = a.finish(shell, 9, std::chrono::seconds(60));
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  std::set<std::string> said;
  std::istringstream lines(stopped.out);
  for (std::string line; std::getline(lines, line);) said.insert(line);
  EXPECT_EQ(said, (std::set<std::string>{"stopped the daemon of " + a.out,
                                         "stopped the daemon of " + b.out}))
      << stopped.out << stopped.err;
  for (Project* p : {&a, &b}) {
    EXPECT_TRUE(p->daemons().empty());
    EXPECT_FALSE(fs::exists(p->daemonDir + "/processId"));
  }
  // The next run starts a new one.
  const long next = daemonServing(a);
  EXPECT_GT(next, 0);
  EXPECT_NE(next, first);

  // SIGTERM: what the page says of it, and of the daemon's words in the process list.
  pid_t ps = zarn::testing::spawn({"ps", "-o", "args=", "-p", std::to_string(next)}, {},
                                  a.dir / "stdout.8", a.dir / "stderr.8");
  auto listed = a.finish(ps, 8);
  EXPECT_EQ(listed.code, 0) << listed.err;
  for (const std::string& word :
       {std::string("java "), std::string(" zarn.daemon.ZarnDaemonMain "), " " + a.daemonDir + " "})
    EXPECT_NE(listed.out.find(word), std::string::npos) << word << "\n" << listed.out;
  ASSERT_EQ(::kill(static_cast<pid_t>(next), SIGTERM), 0);
  EXPECT_TRUE(eventually([&] { return a.daemons().empty(); }));
  for (const char* file : {"processId", "socketPort", "daemonLock"})
    EXPECT_TRUE(fs::exists(a.daemonDir + "/" + file)) << file;
  const long after = daemonServing(a);
  EXPECT_GT(after, 0);
  EXPECT_NE(after, next);
}
