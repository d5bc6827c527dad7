// A project's configuration files where other users can write (a shared folder): another user's
// file there decides nothing that the user's zarn runs. Real users: the victim is a user who is
// not root (root's files are read like the user's own, so the two must differ), and the files
// are written by the tests' second user, root and the victim. The zarn executable runs as the
// victim against the test daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/E2eProject.h"
#include "support/OtherUser.h"

extern char** environ;

namespace fs = std::filesystem;
using zarn::testing::OtherUser;
using zarn::testing::Project;
using zarn::testing::TempDir;

namespace {

// Starts zarn in the project as the user: its output files opened (as root) before the child
// becomes the user, so that a folder the user cannot write still gets them.
pid_t startAs(const OtherUser& u, Project& p, const std::vector<std::string>& args, int tag,
              const std::string& home) {
  std::vector<std::string> words{zarn::testing::e2eZarn()};
  words.insert(words.end(), args.begin(), args.end());
  std::map<std::string, std::string> env = p.env;
  env["HOME"] = home;
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!env.count(kv.substr(0, kv.find('=')))) entries.push_back(kv);
  }
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string outFile = p.dir / ("stdout." + std::to_string(tag));
  std::string errFile = p.dir / ("stderr." + std::to_string(tag));
  int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string dir = p.dir.path();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::umask(022);
    if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(dir.c_str()) != 0 ||
        !zarn::testing::other_user_detail::dropTo(u))
      ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  return pid;
}

// The home of the JDK that `java` on the PATH belongs to.
std::string systemJavaHome() {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    std::string dir = rest.substr(0, rest.find(':'));
    rest = rest.find(':') == std::string::npos ? "" : rest.substr(rest.find(':') + 1);
    std::error_code ec;
    fs::path java = fs::canonical(fs::path(dir) / "java", ec);
    if (!ec) return java.parent_path().parent_path().string();
  }
  return {};
}

// The project folders judged: the victim's own left open to everyone (with the sticky bit, as
// a shared folder is made, and without it), and a checkout of another user's that only they
// can write, which the victim builds (a CI user).
enum class Folder { StickyOpen, Open, OthersCheckout };

struct FolderCase {
  Folder kind;
  const char* name;
  const char* testName;
};

class ProjectFiles : public ::testing::TestWithParam<FolderCase> {};

enum class Owner { Other, Root, Victim };

const char* ownerName(Owner o) {
  switch (o) {
    case Owner::Other:
      return "the other user";
    case Owner::Root:
      break;
    case Owner::Victim:
      return "the victim";
  }
  return "root";
}

// One project file: what it is made of, and what `sysprop:zarn.planted` prints when it is read.
struct FileCase {
  const char* name;
  enum Kind { Text, Link, Fifo } kind;
  std::string content;  // the text, or where the link points
  const char* whenRead;
  const char* jvmVersion;  // the victim's own .zarn-jvm-version beside it (none: no such file)
  bool readByZarn = true;
};

}  // namespace

// In a folder that users other than its owner can write, another user wrote `.zarn-jvm-opts`
// with options of theirs, and the victim's next run started its JVM with them, ahead of the
// victim's own build header. Every file the launcher takes its configuration from (the
// dot-files and the build files whose header it reads), of neither the victim nor root, is now
// refused there, on every road: the run ends 1 naming the file and its owner, and nothing
// planted takes effect. Files of the victim's and root's are read there as before, and in a
// checkout only its owner can write every file is read, whoever runs zarn.
TEST_P(ProjectFiles, AnotherUsersConfigurationIsReadOnlyFromAFolderOnlyItsOwnerCanWrite) {
  const FolderCase folder = GetParam();
  ZARN_OTHER_USER_OR_RETURN(other);
  std::string why;
  std::optional<OtherUser> victim = zarn::testing::makeUser("zarn-test-victim", &why);
  if (!victim) GTEST_FAIL() << why;
  const std::string javaHome = systemJavaHome();
  ASSERT_FALSE(javaHome.empty());

  const FileCase files[] = {
      {".zarn-jvm-opts", FileCase::Text, "-Dzarn.planted=jvm-opts\n", "jvm-opts\n", "system"},
      {".zarn-opts", FileCase::Text, "println:planted-opts\n", "planted-opts\nnull\n", "system"},
      {".zarn-jvm-version", FileCase::Text, "system\n", "null\n", nullptr},
      // Read only for a JVM id other than "system"; the victim's cache knows the JDK of that
      // index, so that a run that reads it works.
      {".zarn-jvm-index-version", FileCase::Text, "planted-index\n", "null\n", "17"},
      {"build.zarn.yaml", FileCase::Text, "zarn-jvm-opts: -Dzarn.planted=build-yaml\n",
       "build-yaml\n", "system"},
      {"build.zarn", FileCase::Text, "//| zarn-jvm-opts: -Dzarn.planted=build-zarn\nobject x\n",
       "build-zarn\n", "system"},
      // A link decides which file is read: whose it is counts, not only whose its file is.
      {".zarn-jvm-opts", FileCase::Link, "victims-opts", "via-link\n", "system"},
      // Nobody writes to it: the run must not wait for ever before it looks at whose it is.
      {".zarn-opts", FileCase::Fifo, "", "", "system"},
      // Not a file this launcher reads: whoever wrote it, nothing changes.
      {".zarn-version", FileCase::Text, "0.0.1-planted\n", "null\n", "system", false},
  };

  Project p;
  // BSP runs in the regular output folder: the one prepared here.
  p.env["ZARN_NO_SEPARATE_BSP_OUTPUT_DIR"] = "1";
  TempDir home;
  ASSERT_EQ(::chown(home.path().c_str(), victim->uid, victim->gid), 0);
  // The victim's output folder, with what a warm start reads (and the JDK of the index case).
  zarn::testing::writeFile(p.daemonDir + "/cache/java-home",
                           "[\"17:planted-index\",\"" + javaHome + "\"]");
  ASSERT_EQ(std::system(("chown -R " + std::to_string(victim->uid) + ":" +
                         std::to_string(victim->gid) + " '" + p.out + "'")
                            .c_str()),
            0);
  const bool open = folder.kind != Folder::OthersCheckout;
  const OtherUser& folderOwner = open ? *victim : other;
  ASSERT_EQ(::chown(p.dir.path().c_str(), folderOwner.uid, folderOwner.gid), 0);
  ASSERT_EQ(::chmod(p.dir.path().c_str(), folder.kind == Folder::StickyOpen ? 01777
                                          : folder.kind == Folder::Open     ? 0777
                                                                            : 0755),
            0);
  // The victim's own file that the link case points at.
  const std::string victimsOpts = p.dir / "victims-opts";
  zarn::testing::writeFile(victimsOpts, "-Dzarn.planted=via-link\n");
  ASSERT_EQ(::chown(victimsOpts.c_str(), victim->uid, victim->gid), 0);

  auto runAsVictim = [&](const std::vector<std::string>& args) {
    static int tag = 0;
    ++tag;
    return p.finish(startAs(*victim, p, args, tag, home.path()), tag, std::chrono::seconds(30));
  };
  // Writes the file as its owner: the other user and the victim with their own processes where
  // they can write, else (the victim in another user's checkout) root writes it and gives it.
  auto plant = [&](const FileCase& f, Owner owner) {
    std::string path = p.dir / f.name;
    std::string command = f.kind == FileCase::Link ? "ln -s '" + f.content + "' '" + path + "'"
                          : f.kind == FileCase::Fifo
                              ? "mkfifo '" + path + "'"
                              : "printf '%s' '" + f.content + "' > '" + path + "'";
    if (owner == Owner::Other) return zarn::testing::runAs(other, command, 022);
    if (owner == Owner::Victim && open) return zarn::testing::runAs(*victim, command, 022);
    int rc = std::system(command.c_str());
    if (rc == 0 && owner == Owner::Victim) rc = ::lchown(path.c_str(), victim->uid, victim->gid);
    return rc;
  };

  for (const FileCase& f : files) {
    for (Owner owner : {Owner::Other, Owner::Root, Owner::Victim}) {
      // A FIFO that may be read is waited on, as any reader of one does.
      const bool refused = open && owner == Owner::Other && f.readByZarn;
      if (f.kind == FileCase::Fifo && !refused) continue;
      SCOPED_TRACE(std::string(f.name) +
                   (f.kind == FileCase::Link   ? " (a link)"
                    : f.kind == FileCase::Fifo ? " (a FIFO)"
                                               : "") +
                   " of " + ownerName(owner) + ", in " + folder.name);
      for (const char* name :
           {".zarn-jvm-opts", ".zarn-opts", ".zarn-jvm-version", ".zarn-jvm-index-version",
            "build.zarn.yaml", "build.zarn", ".zarn-version"})
        fs::remove(p.dir / name);
      if (f.jvmVersion)
        zarn::testing::writeFile(p.dir / ".zarn-jvm-version", std::string(f.jvmVersion) + "\n");
      ASSERT_EQ(plant(f, owner), 0);

      std::vector<pid_t> before = p.daemons();
      for (const char* road : {"", "--no-daemon", "-i", "--bsp"}) {
        // A file that is read is read alike on every road: the daemon road tells it.
        if (!refused && *road) continue;
        SCOPED_TRACE(*road ? road : "daemon");
        std::vector<std::string> args{"sysprop:zarn.planted"};
        if (*road) args.insert(args.begin(), road);
        auto r = runAsVictim(args);
        if (refused) {
          EXPECT_EQ(r.code, 1) << r.out << r.err;
          EXPECT_EQ(r.out, "");
          EXPECT_NE(r.err.find(p.dir / f.name), std::string::npos) << r.err;
          EXPECT_NE(r.err.find("owned by the user " + other.name), std::string::npos) << r.err;
          EXPECT_NE(r.err.find("Then run zarn again."), std::string::npos) << r.err;
          EXPECT_EQ(p.daemons(), before);
        } else {
          EXPECT_EQ(r.code, 0) << r.err << p.log();
          EXPECT_EQ(r.out, f.whenRead);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ProjectFiles,
    ::testing::Values(
        FolderCase{Folder::StickyOpen, "the victim's folder at 1777", "StickyOpenFolder"},
        FolderCase{Folder::Open, "the victim's folder at 0777", "OpenFolder"},
        FolderCase{Folder::OthersCheckout, "the other user's checkout at 0755", "OthersCheckout"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) -> std::string {
      return info.param.testName;
    });
