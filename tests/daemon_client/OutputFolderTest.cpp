// The output folder on a machine shared with another user, played by a second real user: an
// output folder they own or may write to is refused on every road before anything in it is
// read or written, and a folder they swap in while the victim's runs go on (their own
// zarn-daemon, zarn-no-daemon or whole output folder, with a planted Java agent and daemon
// classpath) decides nothing that a run reads or runs. Real processes throughout: the zarn
// executable against the test daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "lib/base/Writers.h"
#include "support/E2eProject.h"
#include "support/OtherUser.h"

namespace fs = std::filesystem;
using zarn::testing::eventually;
using zarn::testing::Project;
using zarn::testing::readFile;
using zarn::testing::TempDir;

namespace {

struct Road {
  const char* name;
  std::vector<std::string> flags;
  bool bsp = false;
};
const Road kRoads[] = {
    {"daemon", {}},
    {"no-daemon", {"--no-daemon"}},
    {"interactive", {"-i"}},
    {"bsp", {"--bsp"}, true},
};

// The names in a folder, as a set.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// A folder of /tmp that nobody has made yet.
std::string freshTmpName(const char* what) {
  static int n = 0;
  return "/tmp/zarn-" + std::string(what) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(n++);
}

std::string agentJar() { return std::string(ZARN_BINARY_DIR) + "/tests/tools/zarn-test-agent.jar"; }

}  // namespace

// The victim's own output folder left open to all, or one that another user made first (open
// to all or sticky, in a project folder open to all), a ZARN_OUTPUT_DIR in /tmp that another
// user made first, or `out` a link to their folder: every road ran in it without a word, so
// that they could plant what the victim then ran. Each is refused with exit code 1, naming the
// folder, why and what to do, and nothing in the folder is read or written. A folder that the
// user's own group may write to, where that group is the user's alone, is the user's.
TEST(OtherUsers, AnOutputFolderThatAnotherUserOwnsOrMayWriteToIsRefusedOnEveryRoad) {
  ZARN_OTHER_USER_OR_RETURN(other);
  const uid_t me = ::geteuid();
  const gid_t myGroup = ::getegid();
  ASSERT_TRUE(zarn::base::groupIsUsersAlone(myGroup, me))
      << "the user's own group has other members on this machine";
  const std::string notOwned = "is not owned by the current user";
  const std::string openToOthers = "can be written by other users than its owner";
  // Prepares the output folder `out` of the project folder `project`; the folder whose entries
  // must stay as they are (the link's target for a link), and the output folder to name in
  // ZARN_OUTPUT_DIR (empty: none).
  using Prepare = std::function<void(const std::string& project, const std::string& out,
                                     std::string& watched, std::string& envOut)>;
  // An output folder of the other user's, of that mode, made first in a project folder open to
  // all.
  auto theirsFirst = [&other](const std::string& mode) -> Prepare {
    return [&other, mode](const std::string& project, const std::string& out, std::string&,
                          std::string&) {
      ASSERT_EQ(::chmod(project.c_str(), 01777), 0);
      ASSERT_EQ(
          zarn::testing::runAs(other, "mkdir -p '" + out + "' && chmod " + mode + " '" + out + "'"),
          0);
    };
  };
  struct Case {
    const char* name;
    Prepare prepare;
    std::string says;  // empty: the run is not refused
  } cases[] = {
      {"the user's own, open to all",
       [](const std::string&, const std::string& out, std::string&, std::string&) {
         fs::create_directories(out);
         ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
       },
       openToOthers},
      {"another user's, open to all, in a project folder open to all", theirsFirst("0777"),
       notOwned},
      {"another user's, sticky and open to all, in a project folder open to all",
       theirsFirst("1777"), notOwned},
      {"a ZARN_OUTPUT_DIR in /tmp that another user made first",
       [&](const std::string&, const std::string&, std::string& watched, std::string& envOut) {
         envOut = freshTmpName("out");
         watched = envOut;
         ASSERT_EQ(zarn::testing::runAs(other, "mkdir -m 0777 '" + envOut + "'"), 0);
       },
       notOwned},
      {"a link to another user's folder",
       [&](const std::string& project, const std::string& out, std::string& watched, std::string&) {
         watched = freshTmpName("theirs");
         ASSERT_EQ(::chmod(project.c_str(), 01777), 0);
         ASSERT_EQ(zarn::testing::runAs(other, "mkdir -m 0777 '" + watched + "' && mkdir -p '" +
                                                   fs::path(out).parent_path().string() +
                                                   "' && ln -s '" + watched + "' '" + out + "'"),
                   0);
       },
       notOwned},
      {"another user's group may write to it",
       [&](const std::string&, const std::string& out, std::string&, std::string&) {
         fs::create_directories(out);
         ASSERT_EQ(::chown(out.c_str(), me, other.gid), 0);
         ASSERT_EQ(::chmod(out.c_str(), 0770), 0);
       },
       openToOthers},
      {"the user's own group, which is the user's alone, may write to it",
       [&](const std::string&, const std::string& out, std::string&, std::string&) {
         zarn::testing::seedOutputFolder(out);
         ASSERT_EQ(::chown(out.c_str(), me, myGroup), 0);
         ASSERT_EQ(::chmod(out.c_str(), 0775), 0);
       },
       ""},
  };
  for (const auto& c : cases) {
    for (const auto& road : kRoads) {
      SCOPED_TRACE(std::string(c.name) + ", " + road.name);
      Project p;
      fs::remove_all(p.out);
      ASSERT_EQ(::chmod(p.dir.path().c_str(), 0755), 0);
      std::string out = road.bsp ? p.dir / ".bsp/out" : p.out;
      std::string watched, envOut;
      c.prepare(p.dir.path(), out, watched, envOut);
      if (!envOut.empty()) {
        p.env["ZARN_OUTPUT_DIR"] = envOut;
        out = envOut;
      }
      if (watched.empty()) watched = out;
      const std::set<std::string> before = namesIn(watched);
      std::vector<std::string> args = road.flags;
      args.push_back("println:ran");
      auto r = p.zarn(args);
      if (c.says.empty()) {
        EXPECT_EQ(r.code, 0) << r.err << p.log();
        EXPECT_EQ(r.out, "ran\n");
      } else {
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(out + " "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says + ": zarn keeps its files only in an output folder of the "
                                      "current user that no other user can write to. "),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.err.ends_with("then run zarn again.\n")) << r.err;
        EXPECT_EQ(namesIn(watched), before);
        EXPECT_TRUE(p.daemons().empty());
      }
      if (watched.rfind("/tmp/zarn-", 0) == 0) fs::remove_all(watched);
    }
  }
}

namespace {

// Another user's folder, made by them, that stands in for one of the victim's output folder
// or its daemon or run folders: it holds the daemon folder of an output folder (a daemon
// classpath that names their jar, a secret argument file that names their Java agent) and a
// run folder, all theirs and open to all, as an older launcher would have found them.
struct TheirFolder {
  std::string path;
  std::string jar;
  std::string marker;  // the agent leaves <marker>.<pid> when it runs
  // The argument file that names the agent, as its line.
  std::string agentArgs;

  TheirFolder(const zarn::testing::OtherUser& other, const std::string& at,
              const std::string& theirFiles, const std::string& markerDir)
      : path(at),
        jar(theirFiles + "/theirs.jar"),
        marker(markerDir + "/agent-ran"),
        agentArgs("\"-javaagent:" + agentJar() + "=" + marker + "\"") {
    // The shapes the victim's launcher looked for it in: an output folder, a daemon folder, a
    // folder of run folders.
    std::string script = "set -e; umask 000; mkdir -p '" + at + "'; cd '" + at +
                         "'; for d in . zarn-daemon; do mkdir -p $d/cache $d/sandbox; "
                         "printf '%s' '" +
                         zarn::testing::classpathNaming(jar) +
                         "' > $d/cache/zarn-daemon-classpath; printf '%s\\n' '" + agentArgs +
                         "' > $d/jvm-secret-args; done; mkdir -p zarn-no-daemon; "
                         "touch .theirs zarn-daemon/.theirs";
    EXPECT_EQ(zarn::testing::runAs(other, script), 0);
  }
};

// Runs that the swap loop went on through: none ran their agent or their jar.
struct Outcome {
  int runs = 0, succeeded = 0, refused = 0;
};

}  // namespace

// Another user who may rename a name on the way to the victim's daemon or run folders swapped
// a folder of theirs in (renameat2 with RENAME_EXCHANGE, over and over) between the launcher's
// check and the JVM's read of its argument file: their -javaagent ran as the victim at the
// first daemon start, and within a few hundred one-shot runs, and the run reported success.
// With out/zarn-daemon or out/zarn-no-daemon swapped the output folder is open to them, and
// every run is refused; with out/ itself swapped in a project folder open to them, a run either
// finds their folder at its one look and is refused, or works in the victim's folder through
// the descriptor it holds, whatever is swapped meanwhile. Their agent never runs, and no run
// succeeds with their classpath.
class SwappedFolder : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(SwappedFolder, NothingOfTheirsIsReadOrRun) {
  ZARN_OTHER_USER_OR_RETURN(other);
  const std::string site = std::get<0>(GetParam());
  const bool daemonRoad = std::get<1>(GetParam());
  Project p;
  TempDir markers, theirFiles;
  ASSERT_EQ(::chmod(markers.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(theirFiles.path().c_str(), 0755), 0);
  fs::copy_file(zarn::testing::testDaemonJar(), theirFiles / "theirs.jar");
  // The agent runs where a JVM is told to run it: the proof that what the test plants works.
  {
    std::string probe = markers / "probe";
    std::string cmd = "java -javaagent:" + agentJar() + "=" + probe + " -version 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_FALSE(namesIn(markers.path()).empty());
    for (const auto& n : namesIn(markers.path())) fs::remove(markers / n);
  }
  // The victim's runs carry a password: their JVMs get an argument file.
  zarn::testing::writeFile(p.dir / ".zarn-jvm-opts", "-Dhttps.proxyPassword=victim-s3cret\n");
  std::string swapped, theirs;
  bool refusedAlways = true;
  if (site == "out") {
    // The project folder is open to them (not sticky): they may rename the output folder.
    ASSERT_EQ(::chmod(p.dir.path().c_str(), 0777), 0);
    swapped = p.out;
    theirs = p.dir / "theirs";
    refusedAlways = false;
  } else {
    // Swapping a folder in the output folder needs write there.
    ASSERT_EQ(::chmod(p.dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(p.out.c_str(), 0777), 0);
    swapped = p.out + "/" + site;
    theirs = p.out + "/theirs";
    fs::create_directories(swapped);
  }
  TheirFolder planted(other, theirs, theirFiles.path(), markers.path());
  // Their folder goes in and out of the victim's place as fast as it can, and their argument
  // file is planted again whenever a run removed it.
  std::string plant = site == "out"           ? theirs + "/zarn-daemon/jvm-secret-args"
                      : site == "zarn-daemon" ? theirs + "/jvm-secret-args"
                                              : "";
  std::string loop = p.dir / "swap.py";
  zarn::testing::writeFile(loop,
                           "import ctypes, os, sys\n"
                           "libc = ctypes.CDLL(None, use_errno=True)\n"
                           "a, b, plant, text = sys.argv[1:5]\n"
                           "a, b = a.encode(), b.encode()\n"
                           "while True:\n"
                           "    libc.renameat2(-100, a, -100, b, 2)\n"
                           "    libc.renameat2(-100, a, -100, b, 2)\n"
                           "    if plant and not os.path.exists(plant):\n"
                           "        try:\n"
                           "            with open(plant, 'w') as f: f.write(text + '\\n')\n"
                           "        except OSError:\n"
                           "            pass\n");
  ASSERT_EQ(::chmod(loop.c_str(), 0644), 0);
  zarn::testing::BackgroundAs swapping(other, "exec python3 '" + loop + "' '" + swapped + "' '" +
                                                  theirs + "' '" + plant + "' '" +
                                                  planted.agentArgs + "'");
  // The loop swaps: their folder shows at the victim's name.
  ASSERT_TRUE(
      eventually([&] { return fs::exists(swapped + "/.theirs"); }, std::chrono::seconds(10)));

  std::vector<std::string> args;
  if (!daemonRoad) args.push_back("--no-daemon");
  args.push_back("sysprop:java.class.path");
  Outcome o;
  const int kRuns = 200;
  for (; o.runs < kRuns; ++o.runs) {
    auto r = p.finish(p.start(args, o.runs % 4), o.runs % 4, std::chrono::seconds(30));
    if (r.code == 0) {
      ++o.succeeded;
      EXPECT_EQ(r.out, zarn::testing::testDaemonJar() + "\n") << "run " << o.runs << r.err;
    } else {
      EXPECT_EQ(r.out.find("theirs.jar"), std::string::npos) << r.out;
    }
    if (r.err.find("zarn keeps its files only in an output folder") != std::string::npos)
      ++o.refused;
    if (refusedAlways) {
      EXPECT_EQ(r.code, 1) << "run " << o.runs << r.err;
      EXPECT_NE(r.err.find(p.out + " can be written by other users than its owner"),
                std::string::npos)
          << r.err;
    }
    ASSERT_TRUE(swapping.running());
    if (HasFailure()) break;
  }
  swapping.stop();
  EXPECT_EQ(namesIn(markers.path()), std::set<std::string>{}) << "their agent ran";
  EXPECT_EQ(o.runs, kRuns);
  if (!refusedAlways) {
    // The loop was in the way at some runs' look, and not at others': the one-shot runs then
    // work. (A daemon started meanwhile reaches its folder by its path, as the tool does, and
    // mostly ends when it finds their folder there instead: a daemon road run rarely works.)
    EXPECT_GT(o.refused, 0);
    if (!daemonRoad) {
      EXPECT_GT(o.succeeded, 0);
    }
  }
  std::fprintf(stderr, "%d runs: %d succeeded, %d refused\n", o.runs, o.succeeded, o.refused);
  // The victim's folder back at its name, for the project's own clean-up.
  if (fs::exists(swapped + "/.theirs"))
    ::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE);
}

INSTANTIATE_TEST_SUITE_P(OtherUsers, SwappedFolder,
                         ::testing::Combine(::testing::Values("zarn-daemon", "zarn-no-daemon",
                                                              "out"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           std::string site = std::get<0>(info.param);
                           for (auto& ch : site)
                             if (ch == '-') ch = '_';
                           return site +
                                  (std::get<1>(info.param) ? "_daemonRoad" : "_noDaemonRoad");
                         });
