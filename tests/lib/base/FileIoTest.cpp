// The whole-file reads and writes, the owner-only folder and the process facts of /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/base/ProcStat.h"
#include "lib/base/Writers.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using namespace zarn::base;
using zarn::testing::TempDir;

namespace {

std::string ioError(const std::function<void()>& f) {
  try {
    f();
  } catch (const IoException& e) {
    return e.message();
  }
  return "no error";
}

mode_t modeOf(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

TEST(ReadFile, WholeContentAndTheIoErrorTexts) {
  TempDir d;
  std::string big(20000, 'x');
  big += "\0tail\n";
  big.push_back('\0');
  auto f = d.file("data", big);
  EXPECT_EQ(readFile(f), big);
  EXPECT_EQ(readFile(d.file("empty", "")), "");
  auto error = [](const std::string& p) {
    try {
      readFile(p);
    } catch (const zarn::base::IoException& e) {
      return std::string(e.message());
    }
    return std::string("no error");
  };
  EXPECT_EQ(error(d.path()), d.path() + ": Is a directory");
  EXPECT_EQ(error(d.path() + "/missing"), d.path() + "/missing: No such file or directory");
}

TEST(WriteNewFile, RefusesWhatIsThereAndLeavesNoHalfFile) {
  TempDir d;
  std::string f = d / "secret";
  writeNewFile(f, "pw=1\n", 0600);
  EXPECT_EQ(readFile(f), "pw=1\n");
  EXPECT_EQ(modeOf(f), 0600u);
  // Neither an existing file nor a link is written through.
  EXPECT_EQ(ioError([&] { writeNewFile(f, "other", 0600); }), f + ": File exists");
  std::string link = d / "link";
  ASSERT_EQ(::symlink((d / "target").c_str(), link.c_str()), 0);
  EXPECT_NE(ioError([&] { writeNewFile(link, "x", 0600); }), "no error");
  EXPECT_FALSE(std::filesystem::exists(d / "target"));
  EXPECT_EQ(readFile(f), "pw=1\n");
}

// The forms for callers that report failures in their own terms: the errno of the step that
// failed, and whether anything was created.
TEST(FileIoErrno, TheErrnoOfWhatFailed) {
  TempDir d;
  std::string f = d / "lock";
  bool created = false;
  EXPECT_EQ(createNewFile(f, "1:2", 0640, &created), 0);
  EXPECT_TRUE(created);
  EXPECT_EQ(modeOf(f), 0640u);
  EXPECT_EQ(createNewFile(f, "other", 0640, &created), EEXIST);
  EXPECT_FALSE(created);
  EXPECT_EQ(createNewFile(d / "no/folder/f", "x", 0640, &created), ENOENT);
  EXPECT_FALSE(created);

  struct Case {
    std::string path;
    int flags;
    std::size_t limit;
    int err;
    std::string text;
  };
  ASSERT_EQ(::symlink(f.c_str(), (d / "to-lock").c_str()), 0);
  const std::vector<Case> cases{
      {f, 0, SIZE_MAX, 0, "1:2"},
      {f, 0, 3, 0, "1:2"},
      {f, 0, 2, EFBIG, ""},
      {d / "missing", 0, SIZE_MAX, ENOENT, ""},
      {d.path(), 0, SIZE_MAX, EISDIR, ""},
      {d / "to-lock", 0, SIZE_MAX, 0, "1:2"},
      {d / "to-lock", O_NOFOLLOW, SIZE_MAX, ELOOP, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(readFileInto(c.path, out, c.flags, c.limit), c.err) << c.path << " " << c.limit;
    if (c.err == 0) {
      EXPECT_EQ(out, c.text) << c.path;
    }
  }
}

TEST(WriteFileAtomically, ReplacesTheWholeFileAndLeavesNoSibling) {
  TempDir d;
  std::string f = d / "cache";
  writeFileAtomically(f, std::string(10000, 'a'));
  writeFileAtomically(f, "short");
  EXPECT_EQ(readFile(f), "short");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_NE(ioError([&] { writeFileAtomically(d / "no/such/folder/f", "x"); }), "no error");
}

// What the atomic writer cannot write is an UnwritableFile naming the file (not its copy), which
// the launcher's retries pass on at once; nothing of the copy stays. A full disk used to show
// the copy's name, as a plain failure that the retries took for a passing one.
TEST(WriteFileAtomically, AFileThatCannotBeWrittenIsNamedAndLeavesNoCopy) {
  zarn::testing::SmallDisk disk(64 << 10);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string f = disk / "cache";
  writeFileAtomically(f, "before");
  disk.fill();
  try {
    writeFileAtomically(f, std::string(8192, 'x'));
    FAIL() << "written";
  } catch (const UnwritableFile& e) {
    EXPECT_EQ(e.message(), "Cannot write " + f + ": No space left on device");
    EXPECT_EQ(e.error(), ENOSPC);
  }
  EXPECT_EQ(readFile(f), "before");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(disk.path()))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".filler", "cache"}));
}

// A copy named with this process's id that no thread of it made is a leftover of a killed
// process that had the id before: the write replaces it instead of failing with "File exists".
// The copies of the next writes are laid in the way (the writer's count is its own), and the
// other copies stay for the clean-up that knows their writers.
TEST(WriteFileAtomically, ACopyOfThisProcessesIdThatItDidNotMakeIsReplaced) {
  TempDir d;
  const std::string f = d / "cache";
  const std::string prefix = f + ".tmp-" + std::to_string(::getpid()) + "-";
  // More than this test program writes atomically before.
  constexpr int kAhead = 1000;
  for (int n = 0; n < kAhead; ++n) writeNewFile(prefix + std::to_string(n), "a leftover", 0600);
  writeFileAtomically(f, "written");
  EXPECT_EQ(readFile(f), "written");
  int left = 0;
  for (int n = 0; n < kAhead; ++n) left += std::filesystem::exists(prefix + std::to_string(n));
  EXPECT_EQ(left, kAhead - 1);
}

// The copies of writers that are gone (their process has ended) go; a live writer's, this
// process's own, and whatever is named otherwise stay.
TEST(RemoveGoneWritersCopies, OnlyTheCopiesOfEndedWritersGo) {
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), self = std::to_string(::getpid()),
                    live = std::to_string(::getppid());
  TempDir d;
  struct Case {
    std::string name;
    bool goes;
  } cases[] = {
      {"zarn-daemon-classpath.tmp-" + dead + "-0", true},
      {"proxy-settings.tmp-" + dead + "-17", true},
      {"a.tmp-b.tmp-" + dead + "-3", true},
      {"zarn-daemon-classpath.tmp-" + live + "-0", false},
      {"zarn-daemon-classpath.tmp-" + self + "-1", false},
      {"zarn-daemon-classpath", false},
      {".tmp-" + dead + "-0", false},
      {"f.tmp-" + dead + "-", false},
      {"f.tmp-" + dead + "-0x", false},
      {"f.tmp-" + dead, false},
      {"f.tmp--" + dead + "-0", false},
      {"f.tmp-0-0", false},
      {"f.tmp-x-0", false},
      {"f.new." + dead + ".0", false},
  };
  for (const auto& c : cases) writeNewFile(d / c.name, "x", 0600);
  const std::string folder = "dir.tmp-" + dead + "-0";
  std::filesystem::create_directory(d / folder);
  removeGoneWritersCopies(d.path());
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(d / c.name), !c.goes) << c.name;
  EXPECT_TRUE(std::filesystem::is_directory(d / folder));
  // A folder that is not there, or no folder: nothing to do.
  EXPECT_NO_THROW(removeGoneWritersCopies(d / "missing"));
  EXPECT_NO_THROW(removeGoneWritersCopies(d / "zarn-daemon-classpath"));
}

// A file's identity, as text and as a comparison of two stat results, changes with every change
// of the file (a replacement of the same content and size included) and with nothing else.
TEST(FileIdentity, TheTextAndTheComparisonFollowEveryChangeOfTheFile) {
  auto setTimes = [](const std::string& p, long sec) {
    struct timespec times[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    bool same;
  };
  const Case cases[] = {
      {"nothing done", [](const std::string& p) { EXPECT_EQ(readFile(p), "content"); }, true},
      {"read through another name (a hard link)",
       [](const std::string& p) { EXPECT_EQ(readFile(p + ".seen"), "content"); }, true},
      {"rewritten with the same size",
       [&](const std::string& p) {
         std::ofstream(p, std::ios::binary | std::ios::trunc) << "CONTENT";
         setTimes(p, 2000000000);
       },
       false},
      {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "+"; }, false},
      {"replaced by a copy with its times",
       [&](const std::string& p) {
         std::ofstream(p + ".new", std::ios::binary) << "content";
         setTimes(p + ".new", 1000000000);
         ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
       },
       false},
      {"its mode changed", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0600), 0); },
       false},
      {"its times set back", [&](const std::string& p) { setTimes(p, 999999999); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    std::string f = d / "file";
    std::ofstream(f, std::ios::binary) << "content";
    ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
    setTimes(f, 1000000000);
    ASSERT_EQ(::link(f.c_str(), (f + ".seen").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(f.c_str(), &before), 0);
    const std::string text = fileIdentity(f);
    c.change(f);
    struct stat after {};
    ASSERT_EQ(::stat(f.c_str(), &after), 0);
    EXPECT_EQ(sameFileIdentity(before, after), c.same);
    EXPECT_EQ(fileIdentity(f) == text, c.same) << text << " / " << fileIdentity(f);
  }
  EXPECT_EQ(fileIdentity("/no/such/file"), "");
}

TEST(OwnerOnlyFolder, CreatedOwnerOnlyAndExistingOnesTightened) {
  TempDir d;
  std::string fresh = d / "a/b/zarn-daemon";
  makeOwnerOnlyFolder(fresh);
  EXPECT_EQ(modeOf(fresh), 0700u);
  std::string open = d / "open";
  std::filesystem::create_directories(open);
  ::chmod(open.c_str(), 0755);
  makeOwnerOnlyFolder(open);
  EXPECT_EQ(modeOf(open), 0700u);
  std::string file = d.file("file", "x");
  EXPECT_EQ(ioError([&] { makeOwnerOnlyFolder(file); }), file + " is not a directory");
}

// The launcher and the daemon client used to apply two different rules to the same folder:
// one left a folder of another user alone. Now such a folder is refused, whoever asks.
TEST(OwnerOnlyFolder, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give a folder to another user";
  TempDir d;
  std::string theirs = d / "theirs";
  std::filesystem::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  ::chmod(theirs.c_str(), 0777);
  EXPECT_EQ(ioError([&] { makeOwnerOnlyFolder(theirs); }),
            theirs + " is not owned by the current user");
  EXPECT_EQ(modeOf(theirs), 0777u);
}

// Under an open umask (000, or 002 in a shared group folder) the folders made on the way to
// an owner-only folder were open to everyone: another user could move the owner-only folder
// aside and put their own in its place. They get no write for group or others now, whatever
// the umask; and a link in the folder's place is refused, not followed.
TEST(OwnerOnlyFolder, ParentsMadeOnTheWayAreNotOpenToOthersAndALinkIsRefused) {
  TempDir d;
  mode_t old = ::umask(0);
  std::string fresh = d / "out/zarn-no-daemon/run";
  makeOwnerOnlyFolder(fresh);
  ::umask(old);
  EXPECT_EQ(modeOf(fresh), 0700u);
  EXPECT_EQ(modeOf(d / "out/zarn-no-daemon"), 0755u);
  EXPECT_EQ(modeOf(d / "out"), 0755u);
  std::string link = d / "link";
  ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
  EXPECT_EQ(ioError([&] { makeOwnerOnlyFolder(link); }),
            link + " is a symbolic link, not a directory");
}

// Whether state may be read from a folder, or a folder held to keep state in: only one of the
// user's that nobody else may write to (a group's write counts unless the group is the user's
// alone). A folder others may write to may hold what they planted; a link may lead anywhere:
// a folder's own check refuses it, a held folder is judged by what the link reaches.
TEST(OwnFolder, OnlyAFolderOfTheUserThatNoOtherMayWriteTo) {
  TempDir d;
  std::string file = d.file("file", "x");
  std::string link = d / "link";
  ASSERT_EQ(::symlink(d.path().c_str(), link.c_str()), 0);
  const std::string open = " can be written by other users than its owner";
  // The folders made for the cases get the user's own group: its write is the user's when the
  // group is the user's alone, as on a system that gives each user a group of their own.
  struct stat self {};
  ASSERT_EQ(::stat(d.path().c_str(), &self), 0);
  const bool ownGroupIsPrivate = groupIsUsersAlone(self.st_gid, self.st_uid);
  std::string openLink = d / "open-link";
  ASSERT_EQ(::symlink((d / "f").c_str(), openLink.c_str()), 0);
  struct Case {
    const char* name;
    mode_t mode;  // of a folder made for the case; 0: the path as given
    std::string path;
    // "yes", "missing" or the error after the path, of the look and of the held open.
    std::string looked, held;
  } cases[] = {
      {"owner-only", 0700, d / "a", "yes", "yes"},
      {"readable by all", 0755, d / "b", "yes", "yes"},
      {"the user's group may write", 0775, d / "c", ownGroupIsPrivate ? "yes" : open,
       ownGroupIsPrivate ? "yes" : open},
      {"others may write", 0757, d / "e", open, open},
      {"open to all", 0777, d / "f", open, open},
      {"missing", 0, d / "none", "missing", "yes"},
      {"a file", 0, file, " is not a directory", " is not a directory"},
      {"a link to a folder of the user", 0, link, " is a symbolic link, not a directory", "yes"},
      {"a link to a folder open to all", 0, openLink, " is a symbolic link, not a directory",
       " (a symbolic link to " + (d / "f") + ")" + open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mode) {
      ASSERT_EQ(::mkdir(c.path.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    }
    auto want = [&](const std::string& result) {
      return result[0] == ' ' ? c.path + result : result;
    };
    std::string got;
    try {
      got = requireOwnFolder(c.path) ? "yes" : "missing";
    } catch (const NotOwnFolder& e) {
      got = e.message();
    }
    EXPECT_EQ(got, want(c.looked));
    try {
      UniqueFd fd = openOwnFolder(c.path, 0750);
      struct stat st {};
      EXPECT_EQ(::fstat(fd.get(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      got = "yes";
    } catch (const NotOwnFolder& e) {
      got = e.message();
    }
    EXPECT_EQ(got, want(c.held));
  }
  // A missing folder is made with the mode given, which the umask can only narrow.
  EXPECT_EQ(modeOf(d / "none") & ~0750u, 0u);
  if (::geteuid() != 0) return;
  std::string theirs = d / "theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(ioError([&] { requireOwnFolder(theirs); }),
            theirs + " is not owned by the current user");
  EXPECT_EQ(ioError([&] { openOwnFolder(theirs, 0755); }),
            theirs + " is not owned by the current user");
  std::string toTheirs = d / "to-theirs";
  ASSERT_EQ(::symlink(theirs.c_str(), toTheirs.c_str()), 0);
  EXPECT_EQ(ioError([&] { openOwnFolder(toTheirs, 0755); }),
            toTheirs + " (a symbolic link to " + theirs + ") is not owned by the current user");
  // A group with members besides the user: its write is theirs too.
  std::string shared = d / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0770), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0770), 0);
  ASSERT_EQ(::chown(shared.c_str(), 0, 0xfffffff0u), 0);
  EXPECT_EQ(ioError([&] { openOwnFolder(shared, 0755); }), shared + open);
  EXPECT_EQ(ioError([&] { requireOwnFolder(shared); }), shared + open);
}

// Input of any length arrives whole and in order after what the string held, whether it comes
// in one piece from a file or in small pieces from a pipe; more than the limit is refused.
TEST(ReadAll, WholeInputAfterWhatWasThereAndTheLimit) {
  TempDir dir;
  for (std::size_t size : {0u, 1u, 511u, 512u, 513u, 4607u, 4608u, 4609u, 200000u}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    std::string path = dir.path() + "/f" + std::to_string(size);
    writeFileAtomically(path, data);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string out = "kept:";
    ASSERT_EQ(readAll(fd.get(), out), 0) << size;
    EXPECT_EQ(out, "kept:" + data) << size;

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::thread writer([&, w = pipeFds[1]] {
      for (std::size_t at = 0; at < size; at += 300)
        (void)writeAll(w, std::string_view(data).substr(at, 300));
      ::close(w);
    });
    std::string piped;
    EXPECT_EQ(readAll(pipeFds[0], piped), 0) << size;
    writer.join();
    ::close(pipeFds[0]);
    EXPECT_EQ(piped, data) << size;

    if (size == 0) continue;
    UniqueFd again(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string limited;
    EXPECT_EQ(readAll(again.get(), limited, size - 1), EFBIG) << size;
    UniqueFd exact(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string whole;
    EXPECT_EQ(readAll(exact.get(), whole, size), 0) << size;
    EXPECT_EQ(whole, data) << size;
  }
  std::string none;
  EXPECT_EQ(readAll(-1, none), EBADF);
  EXPECT_TRUE(none.empty());
}

TEST(ProcStat, ThisProcessAndNoProcess) {
  auto self = readProcStat(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->state, 'R');
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_GT(self->startTicks, 0u);
  EXPECT_FALSE(readProcStat(0).has_value());
  EXPECT_FALSE(readProcStat(-1).has_value());
  EXPECT_FALSE(readProcStat(0x7fffffff).has_value());
}
