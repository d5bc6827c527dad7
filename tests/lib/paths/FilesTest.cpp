/*
 * Checks the file operations against a real file system: how error codes become exceptions, then
 * metadata, reading, writing, making folders, moving, removing and walking. Tests that touch the
 * disk make their own TempDir and name paths below it, so their files don't meet. Expected results
 * are mostly tables of cases, or file contents read back after each step, and later steps in a
 * test often depend on what earlier ones left on disk. The walk tests turn paths into text
 * relative to the temporary folder and compare positions or sorted lists. The umask, which belongs
 * to the whole process, is changed by one test and put back by a guard.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "lib/base/ScopeGuard.h"
#include "lib/paths/Files.h"
#include "support/TempDir.h"

namespace {

using dupra::Path;
using zarn::testing::TempDir;

// The message joins both paths with an arrow. Kinds whose type already tells the reason stop
// there, so ENOENT gives "/f -> /g", while ENOTDIR and EIO also carry the system's text after a
// colon. EACCES and EPERM share one type.
TEST(Failures, EachErrnoBecomesItsKindOfFailure) {
  struct Case {
    int err;
    std::string typeName;
    std::string message;
  };
  const std::vector<Case> cases = {
      {ENOENT, "java.nio.file.NoSuchFileException", "/f -> /g"},
      {EEXIST, "java.nio.file.FileAlreadyExistsException", "/f -> /g"},
      {EACCES, "java.nio.file.AccessDeniedException", "/f -> /g"},
      {EPERM, "java.nio.file.AccessDeniedException", "/f -> /g"},
      {ENOTDIR, "java.nio.file.NotDirectoryException", "/f -> /g: Not a directory"},
      {ENOTEMPTY, "java.nio.file.DirectoryNotEmptyException", "/f -> /g"},
      {EIO, "java.nio.file.FileSystemException", "/f -> /g: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    try {
      dupra::throwErrno(c.err, "/f", std::string("/g"));
    } catch (const dupra::FileSystemException& e) {
      EXPECT_EQ(e.typeName(), c.typeName);
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.file(), "/f");
      EXPECT_EQ(e.otherFile(), "/g");
    }
  }
  // With no second path the message is the first path alone. Catching the base IoException shows
  // that callers can handle these failures without knowing the exact kind, while toString still
  // gives the specific type name.
  try {
    dupra::throwErrno(ENOENT, "/only");
  } catch (const zarn::base::IoException& e) {
    EXPECT_EQ(e.message(), "/only");
    EXPECT_EQ(e.toString(), "java.nio.file.NoSuchFileException: /only");
  }
}

TEST(Metadata, LinksAndQuestions) {
  TempDir tmp;
  const Path t(tmp.path());
  const Path dir = t / "d";
  dupra::makeDir.all(dir);
  dupra::write(dir / "f", "hello");
  ASSERT_EQ(::symlink(dir.toString().c_str(), (t / "linkToDir").toString().c_str()), 0);
  // A symlink stores its target as plain text, so it can be made although nothing exists there.
  ASSERT_EQ(::symlink("/nonexistent/x", (t / "dangling").toString().c_str()), 0);
  struct Case {
    std::string name;
    bool exists, isDir, isLink;
  };
  // exists and isDir follow a link, isLink looks at the link itself. That is why linkToDir answers
  // true three times, and dangling doesn't exist yet is a link.
  for (const Case& c : std::vector<Case>{{"d", true, true, false},
                                         {"d/f", true, false, false},
                                         {"linkToDir", true, true, true},
                                         {"dangling", false, false, true},
                                         {"missing", false, false, false}}) {
    SCOPED_TRACE(c.name);
    const Path p = Path(c.name, t);
    EXPECT_EQ(dupra::exists(p), c.exists);
    EXPECT_EQ(dupra::isDir(p), c.isDir);
    EXPECT_EQ(dupra::isLink(p), c.isLink);
  }
  EXPECT_EQ(dupra::size(dir / "f"), 5);
  EXPECT_THROW(dupra::size(t / "missing"), dupra::NoSuchFileException);
  // Passing false describes the link instead of its target, which is what lets a dangling link be
  // examined. The size of a link is the length of its target text, here 14.
  const auto linkStat = dupra::StatInfo::make(t / "dangling", false);
  EXPECT_EQ(linkStat.fileType, dupra::FileType::SymLink);
  EXPECT_EQ(linkStat.size, static_cast<std::int64_t>(std::string("/nonexistent/x").size()));
  EXPECT_EQ(dupra::StatInfo::make(t / "linkToDir", true).fileType, dupra::FileType::Dir);
  auto a = dupra::StatInfo::make(dir / "f", true);
  auto b = a;
  EXPECT_EQ(a, b);
  // Equality covers the access time down to a single nanosecond.
  b.atime.nanos += 1;
  EXPECT_FALSE(a == b);
  // Times count nanoseconds from 1970, so 1500000000 is one and a half seconds. Trailing zeros of
  // the fraction are dropped, and a whole second has no fraction at all.
  EXPECT_EQ(dupra::FileTime{1500000000LL}.toString(), "1970-01-01T00:00:01.5Z");
  EXPECT_EQ(dupra::FileTime{0}.toString(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(
      (dupra::StatInfo{3, {0}, {0}, {1000}, dupra::FileType::File}.toString()),
      "StatInfo(3,1970-01-01T00:00:00Z,1970-01-01T00:00:00Z,1970-01-01T00:00:00.000001Z,File)");
}

// LF, CR and CR LF each end a line, and a line end closes a line instead of opening another: "a\n"
// is one line, "a\n\n" is "a" and an empty one. In "a\r\n\rb" the CR LF closes "a", the lone CR
// closes an empty line, and "b" needs no end.
TEST(Reading, TextBytesAndLines) {
  TempDir tmp;
  const Path t(tmp.path());
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"a\r\n\rb", {"a", "", "b"}},
      {"x\ny", {"x", "y"}},
      {"x\ny\n", {"x", "y"}},
      {"1\r2\r3", {"1", "2", "3"}},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // Each case needs a fresh name because a plain write refuses a file that exists.
    const Path p = t / ("f" + std::to_string(i++));
    dupra::write(p, c.content);
    EXPECT_EQ(dupra::read(p), c.content);
    EXPECT_EQ(dupra::read.bytes(p), c.content);
    EXPECT_EQ(dupra::read.lines(p), c.lines);
  }
  // A CR LF that falls across the reader's buffer boundary is still one line end.
  const Path big = t / "big";
  // After 8191 letters the CR is byte 8192 and the LF byte 8193, so a buffer of 8192 bytes ends
  // between the two.
  std::string content(8191, 'x');
  content += "\r\nend";
  dupra::write(big, content);
  EXPECT_EQ(dupra::read.lines(big), (std::vector<std::string>{std::string(8191, 'x'), "end"}));
}

TEST(Reading, MalformedBytesAndFailures) {
  TempDir tmp;
  const Path t(tmp.path());
  const Path p = t / "bad";
  dupra::write(p, std::string("ok\n\xff\n"));
  // Reading as one text is lenient: the byte 0xFF, which UTF-8 doesn't allow, becomes U+FFFD (EF
  // BF BD). Reading by lines is strict and throws on the same file.
  EXPECT_EQ(dupra::read(p), "ok\n\xEF\xBF\xBD\n");
  EXPECT_THROW(dupra::read.lines(p), dupra::MalformedInputException);
  // The failed read left no descriptor open.
  const int probe = ::dup(0);
  ::close(probe);
  // dup returns the lowest free descriptor number. If this failing read kept its file open, that
  // number would be taken and probe2 would come out higher than probe.
  EXPECT_THROW(dupra::read.lines(p), dupra::MalformedInputException);
  const int probe2 = ::dup(0);
  ::close(probe2);
  EXPECT_EQ(probe, probe2);

  EXPECT_THROW(dupra::read(t / "missing"), dupra::NoSuchFileException);
  EXPECT_THROW(dupra::read(t), zarn::base::IoException);
  // A generator is made without touching the disk and reads the file when run.
  auto later = dupra::read.lines.stream(t / "later");
  dupra::write(t / "later", "1\n2\n3\n");
  std::vector<std::string> seen;
  // Answering End after the first line stops the reading, and generate hands that End back. The
  // generator keeps no position between runs, so toBuffer below starts again and gets all three
  // lines.
  EXPECT_EQ(later.generate([&](const std::string& l) {
    seen.push_back(l);
    return ostrel::End;
  }),
            ostrel::End);
  EXPECT_EQ(seen, std::vector<std::string>{"1"});
  EXPECT_EQ(later.toBuffer().size(), 3u);
}

TEST(Writing, CreateAppendOver) {
  TempDir tmp;
  const Path t(tmp.path());
  const Path f = t / "f";
  dupra::write(f, "");
  EXPECT_EQ(dupra::read(f), "");
  // A plain write creates a file and refuses one that exists, even an empty one, without touching
  // its content.
  EXPECT_THROW(dupra::write(f, "x"), dupra::FileAlreadyExistsException);
  EXPECT_EQ(dupra::read(f), "");

  // The third argument of over is the offset and the last one says whether to truncate. Without
  // truncation "ab" replaces just the first two bytes of "hello", which leaves "abllo".
  dupra::write.over(f, "hello", 0, false, true);
  dupra::write.over(f, "ab", 0, false, false);
  EXPECT_EQ(dupra::read(f), "abllo");
  dupra::write.over(f, "ab", 0, false, true);
  EXPECT_EQ(dupra::read(f), "ab");

  dupra::write.over(f, "0123456789", 0, false, true);
  // Truncation comes before the write at offset 3, so the old digits are gone and the gap reads as
  // three zero bytes, five bytes in all. The expected string needs its explicit length, since a C
  // string would end at the first zero.
  dupra::write.over(f, "xy", 3, false, true);
  EXPECT_EQ(dupra::read.bytes(f), std::string("\0\0\0xy", 5));

  dupra::write.over(f, "keep", 0, false, true);
  // The negative offset is refused before the file is truncated; in the other order "keep" would
  // be lost to a call that failed.
  EXPECT_THROW(dupra::write.over(f, "x", -1, false, true), zarn::base::IllegalArgument);
  EXPECT_EQ(dupra::read(f), "keep");

  const Path g = t / "g";
  // append creates the file when it is missing, so the first call needs no preparation.
  dupra::write.append(g, "x");
  dupra::write.append(g, "x");
  EXPECT_EQ(dupra::read(g), "xx");

  // A missing parent is an error unless the third argument asks for the parents to be made.
  EXPECT_THROW(dupra::write(t / "no" / "parent", "x"), dupra::NoSuchFileException);
  dupra::write(t / "made" / "deep" / "file", "x", true);
  EXPECT_EQ(dupra::read(t / "made" / "deep" / "file"), "x");
  EXPECT_THROW(dupra::write.over(t, "x", 0, false, true), zarn::base::IoException);
  EXPECT_THROW(dupra::write.append(t, "x"), zarn::base::IoException);

  // Through a parent that is a link to a directory.
  dupra::makeDir.all(t / "real");
  ASSERT_EQ(::symlink((t / "real").toString().c_str(), (t / "alias").toString().c_str()), 0);
  // Asking for parents must accept a link to a directory as one that exists already, not fail
  // because the name is taken.
  dupra::write(t / "alias" / "f", "via link", true);
  EXPECT_EQ(dupra::read(t / "real" / "f"), "via link");

  // A large text goes through the buffer in several pieces and arrives whole.
  std::string big;
  // Each line holds a four-byte character, and the growing digit count shifts where it falls
  // against the buffer's end. The whole is 73890 bytes, so a character cut or lost between pieces
  // would show in the comparison.
  for (int i = 0; i < 5000; ++i) big += "line \xF0\x9F\x98\x80 " + std::to_string(i) + "\n";
  dupra::write.over(f, big, 0, false, true);
  EXPECT_EQ(dupra::read(f), big);

  // From an input stream, which is closed at its end.
  ostrel::StringInputStream in("streamed");
  dupra::write(t / "s", dupra::Source(in));
  EXPECT_EQ(dupra::read(t / "s"), "streamed");
  EXPECT_TRUE(in.closed());
}

TEST(Directories, MakeDirAll) {
  TempDir tmp;
  const Path t(tmp.path());
  dupra::makeDir.all(t / "a" / "b" / "c");
  EXPECT_TRUE(dupra::isDir(t / "a" / "b" / "c"));
  // A folder that stands already is a success, so callers need not check first. A file in its
  // place is a failure.
  EXPECT_NO_THROW(dupra::makeDir.all(t / "a" / "b"));
  dupra::write(t / "file", "x");
  EXPECT_THROW(dupra::makeDir.all(t / "file"), dupra::FileAlreadyExistsException);
  EXPECT_THROW(dupra::makeDir.all(t / "file" / "below"), zarn::base::IoException);
  ASSERT_EQ(::symlink((t / "a").toString().c_str(), (t / "la").toString().c_str()), 0);
  // The second argument says whether a link to a directory counts as the directory. With false, a
  // link in the last place is reported as something in the way.
  EXPECT_NO_THROW(dupra::makeDir.all(t / "la", true));
  EXPECT_THROW(dupra::makeDir.all(t / "la", false), dupra::FileAlreadyExistsException);
  // A link in the middle of the path is followed: la points to a, so the new folders appear under
  // a.
  dupra::makeDir.all(t / "la" / "x" / "y");
  EXPECT_TRUE(dupra::isDir(t / "a" / "x" / "y"));
  // As text, the path is the system's: ".." after a link is the folder above its target.
  ASSERT_EQ(::symlink((t / "a" / "b").toString().c_str(), (t / "lb").toString().c_str()), 0);
  // lb points to a/b, so lb/.. is a and the folders land in a/m/n. Folding "lb/.." as text first
  // would make t/m instead, which the check on t/m rules out.
  dupra::makeDir.all(t.toString() + "/lb/../m/n/");
  EXPECT_TRUE(dupra::isDir(t / "a" / "m" / "n"));
  EXPECT_FALSE(dupra::exists(t / "m"));
  EXPECT_NO_THROW(dupra::makeDir.all(t.toString() + "/lb"));
  EXPECT_THROW(dupra::makeDir.all(t.toString() + "/lb", false), dupra::FileAlreadyExistsException);
  EXPECT_THROW(dupra::makeDir.all(t.toString() + "/file"), dupra::FileAlreadyExistsException);
  EXPECT_THROW(dupra::makeDir.all(t.toString() + "/file/below"), dupra::NotDirectoryException);
  // An empty text names nothing to create and is accepted without a failure.
  EXPECT_NO_THROW(dupra::makeDir.all(std::string()));
}

// What the operations create never lets other users write (they could replace a file in it, or
// plant one: an artifact cache at umask 000 was all 0777); the group may write where the umask
// lets it, for a cache a group shares. What stands already keeps its mode.
TEST(Directories, WhatIsCreatedIsNeverWritableByOthersAndGroupWriteFollowsTheUmask) {
  // The umask is shared by the whole process, so the guard restores it even when an ASSERT leaves
  // the test early.
  const mode_t old = ::umask(022);
  zarn::base::ScopeGuard back([old] { ::umask(old); });
  // lstat reports on the entry itself, and the mask 07777 drops the file type bits to leave the
  // permissions. EXPECT is used because ASSERT can't stand in a lambda that returns a value.
  auto modeOf = [](const Path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.toString().c_str(), &st), 0) << p.toString();
    return st.st_mode & 07777;
  };
  struct Case {
    mode_t umask, folder, file;
  };
  // Under umask 000 a folder would otherwise get 0777 and a file 0666; the expected 0775 and 0664
  // lack the write bit for others. Under 022 the umask takes the group's write bit as well, and
  // 077 leaves the owner alone with access.
  const Case cases[] = {
      {000, 0775, 0664},
      {002, 0775, 0664},
      {022, 0755, 0644},
      {077, 0700, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask);
    TempDir tmp;
    const Path t(tmp.path());
    // One that the user made open, by hand: left as it is, and what is made below it is not.
    ASSERT_EQ(::mkdir((t / "open").toString().c_str(), 0777), 0);
    // mkdir's mode is cut by the umask of 022 to 0755, so chmod is needed to get a folder that is
    // really open.
    ASSERT_EQ(::chmod((t / "open").toString().c_str(), 0777), 0);
    ::umask(c.umask);
    // Everything up to the next umask call runs under the case's umask: both forms of makeDir.all,
    // the three ways to write a file, and parents made along with a file.
    dupra::makeDir.all(t / "a" / "b");
    dupra::makeDir.all((t / "c" / "d").toString());
    dupra::makeDir.all(t / "open" / "e");
    dupra::write(t / "a" / "new", "x");
    dupra::write.append(t / "a" / "appended", "x");
    dupra::write.over(t / "c" / "over", "x");
    dupra::write(t / "f" / "g" / "with-parents", "x", true);
    ::umask(022);
    for (const char* folder : {"a", "a/b", "c", "c/d", "open/e", "f", "f/g"})
      EXPECT_EQ(modeOf(Path(t.toString() + "/" + folder)), c.folder) << folder;
    for (const char* file : {"a/new", "a/appended", "c/over", "f/g/with-parents"})
      EXPECT_EQ(modeOf(Path(t.toString() + "/" + file)), c.file) << file;
    // The open folder keeps 0777 although a folder was made inside it, and that inner one got the
    // case's mode.
    EXPECT_EQ(modeOf(t / "open"), 0777u);
  }
}

TEST(Directories, MoveAndItsRefusals) {
  TempDir tmp;
  const Path t(tmp.path());
  const Path x = t / "x";
  dupra::makeDir.all(x);
  // Turns the outcome into text, so that a call which doesn't throw shows up as "no failure" in
  // the comparison.
  auto msg = [](auto f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(msg([&] { dupra::move(x, x / "y"); }),
            "requirement failed: Can't move a directory into itself: " + (x / "y").toString() +
                " is inside " + x.toString());
  // Moving a folder onto itself counts as moving it inside. rfind with position 0 tests just the
  // start of the message.
  EXPECT_EQ(msg([&] {
              dupra::move(x, x);
            }).rfind("requirement failed: Can't move a directory into itself", 0),
            0u);
  // "xy" begins with the text "x" but is a sibling, so the check for a folder inside itself must
  // compare whole path segments.
  dupra::move(x, t / "xy");
  EXPECT_TRUE(dupra::isDir(t / "xy"));

  dupra::write(t / "a", "A");
  dupra::write(t / "b", "B");
  EXPECT_THROW(dupra::move(t / "a", t / "b"), dupra::FileAlreadyExistsException);
  // The fourth argument asks for an atomic move, the third allows replacing. A bare rename would
  // overwrite b silently, so atomic without replace has to refuse an existing target too.
  EXPECT_THROW(dupra::move(t / "a", t / "b", false, true), dupra::FileAlreadyExistsException);
  EXPECT_EQ(dupra::read(t / "b"), "B");
  dupra::move(t / "a", t / "b", true, true);
  EXPECT_EQ(dupra::read(t / "b"), "A");
  EXPECT_FALSE(dupra::exists(t / "a"));
  dupra::move(t / "b", t / "c", true, false);
  EXPECT_EQ(dupra::read(t / "c"), "A");
  EXPECT_THROW(dupra::move(t / "missing", t / "d"), dupra::NoSuchFileException);
  // The fifth argument makes the missing parents of the target.
  dupra::move(t / "c", t / "new" / "parents" / "c", false, true, true);
  EXPECT_EQ(dupra::read(t / "new" / "parents" / "c"), "A");

  // A link moves as a link.
  ASSERT_EQ(::symlink("target-text", (t / "l").toString().c_str()), 0);
  // The link's target doesn't exist, so a move that followed the link would find nothing to move.
  dupra::move(t / "l", t / "l2");
  EXPECT_TRUE(dupra::isLink(t / "l2"));
  // A non-empty directory in the way of a replacing move.
  dupra::makeDir.all(t / "full" / "inner");
  dupra::write(t / "f", "f");
  // Replacing doesn't extend to a directory with content: the move fails instead of deleting the
  // tree.
  EXPECT_THROW(dupra::move(t / "f", t / "full", true), dupra::DirectoryNotEmptyException);

  // Across file systems (when /dev/shm is one) an atomic move is refused and a plain one copies.
  if (::access("/dev/shm", W_OK) == 0) {
    struct stat a {
    }, b{};
    ::stat("/dev/shm", &a);
    ::stat(t.toString().c_str(), &b);
    // Different device numbers mean that a rename can't do the move. On a single file system the
    // atomic move would succeed, so the case is skipped.
    if (a.st_dev != b.st_dev) {
      // This path lies outside the TempDir, so the test removes it itself. The process id keeps
      // runs at the same time apart.
      const Path far("/dev/shm/zarn-paths-move-" + std::to_string(::getpid()));
      dupra::write(t / "m", "moved");
      EXPECT_THROW(dupra::move(t / "m", far, false, true), dupra::AtomicMoveNotSupportedException);
      dupra::move(t / "m", far);
      EXPECT_EQ(dupra::read(far), "moved");
      EXPECT_FALSE(dupra::exists(t / "m"));
      dupra::remove(far);
    }
  }
}

TEST(Directories, Remove) {
  TempDir tmp;
  const Path t(tmp.path());
  // A missing path gives false by default; the second argument turns it into a failure.
  EXPECT_FALSE(dupra::remove(t / "missing"));
  EXPECT_THROW(dupra::remove(t / "missing", true), dupra::NoSuchFileException);
  dupra::write(t / "d" / "f", "x", true);
  EXPECT_THROW(dupra::remove(t / "d"), dupra::DirectoryNotEmptyException);
  EXPECT_TRUE(dupra::remove(t / "d" / "f"));
  EXPECT_TRUE(dupra::remove(t / "d"));

  try {
    // The root is refused by a precondition, with the path in the message. Returning without an
    // exception reaches ADD_FAILURE.
    dupra::remove.all(Path("/"));
    ADD_FAILURE();
  } catch (const zarn::base::RequirementFailed& e) {
    EXPECT_EQ(std::string(e.what()), "requirement failed: Cannot remove a root directory: /");
  }
  // Unlike the plain remove, remove.all takes a missing path, a single file or a full tree.
  EXPECT_NO_THROW(dupra::remove.all(t / "missing"));
  dupra::write(t / "single", "x");
  dupra::remove.all(t / "single");
  EXPECT_FALSE(dupra::exists(t / "single"));

  // A tree with a link to a folder outside it: the link goes, the folder it names stays.
  dupra::write(t / "keep" / "k", "k", true);
  dupra::write(t / "tree" / "a" / "b" / "c", "c", true);
  dupra::write(t / "tree" / "z", "z", true);
  ASSERT_EQ(
      ::symlink((t / "keep").toString().c_str(), (t / "tree" / "a" / "out").toString().c_str()), 0);
  ASSERT_EQ(::symlink((t / "keep").toString().c_str(), (t / "lk").toString().c_str()), 0);
  dupra::remove.all(t / "tree");
  EXPECT_FALSE(dupra::exists(t / "tree"));
  EXPECT_TRUE(dupra::exists(t / "keep" / "k"));
  // The same holds when the link is the path given: the link is removed and its folder isn't
  // entered.
  dupra::remove.all(t / "lk");
  EXPECT_FALSE(dupra::isLink(t / "lk"));
  EXPECT_TRUE(dupra::exists(t / "keep" / "k"));
}

// Makes results independent of the temporary folder's name; the order is kept, since some tests
// check it.
std::vector<std::string> rel(const std::vector<Path>& ps, const Path& base) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.relativeTo(base).toString());
  return out;
}

// A text that isn't found gives v.size(), so callers compare with the size to test for presence.
std::size_t indexOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<std::size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

// The tree has five entries: a, a/b, a/d, a/d/e and c. The order of siblings is up to the file
// system, so the checks compare parent with child or sort first. By default a folder comes after
// its content, the order that deleting a tree needs.
TEST(Directories, Walk) {
  TempDir tmp;
  const Path t(tmp.path());
  dupra::write(t / "a" / "b", "b", true);
  dupra::write(t / "c", "c");
  dupra::write(t / "a" / "d" / "e", "e", true);

  auto post = rel(dupra::walk.stream(t).toBuffer(), t);
  ASSERT_EQ(post.size(), 5u);
  EXPECT_LT(indexOf(post, "a/b"), indexOf(post, "a"));
  EXPECT_LT(indexOf(post, "a/d/e"), indexOf(post, "a/d"));
  EXPECT_LT(indexOf(post, "a/d"), indexOf(post, "a"));

  // The third argument puts each folder before its content.
  auto pre = rel(dupra::walk.stream(t, nullptr, true).toBuffer(), t);
  ASSERT_EQ(pre.size(), 5u);
  EXPECT_LT(indexOf(pre, "a"), indexOf(pre, "a/b"));
  EXPECT_LT(indexOf(pre, "a/d"), indexOf(pre, "a/d/e"));

  // The fifth argument limits the depth: 1 gives the direct children, and 2 leaves out just a/d/e.
  auto flat = rel(dupra::walk.stream(t, nullptr, false, false, 1).toBuffer(), t);
  std::sort(flat.begin(), flat.end());
  EXPECT_EQ(flat, (std::vector<std::string>{"a", "c"}));
  auto two = rel(dupra::walk.stream(t, nullptr, true, false, 2).toBuffer(), t);
  std::sort(two.begin(), two.end());
  EXPECT_EQ(two, (std::vector<std::string>{"a", "a/b", "a/d", "c"}));

  // The last argument adds the starting folder itself, first when folders lead and last when they
  // follow, which makes six entries.
  auto withRootPre = dupra::walk.stream(t, nullptr, true, false, 100, true).toBuffer();
  EXPECT_EQ(withRootPre.front(), t);
  auto withRootPost = dupra::walk.stream(t, nullptr, false, false, 100, true).toBuffer();
  EXPECT_EQ(withRootPost.back(), t);
  EXPECT_EQ(withRootPost.size(), 6u);

  int seen = 0;
  EXPECT_EQ(dupra::walk.stream(t).generate([&](const Path&) {
    ++seen;
    return ostrel::End;
  }),
            ostrel::End);
  EXPECT_EQ(seen, 1);

  auto attrs = dupra::walk.stream.attrs(t).toBuffer();
  for (const auto& [p, st] : attrs) {
    EXPECT_EQ(st.fileType, dupra::isDir(p) ? dupra::FileType::Dir : dupra::FileType::File) << p;
  }

  // A missing start fails as soon as the stream is made, while a start that is a file fails when
  // the stream runs. With the start included, a file gives itself and no failure.
  EXPECT_THROW(dupra::walk.stream(t / "missing"), dupra::NoSuchFileException);
  auto onFile = dupra::walk.stream(t / "c");
  EXPECT_THROW(onFile.toBuffer(), dupra::NotDirectoryException);
  EXPECT_EQ(dupra::walk.stream(t / "c", nullptr, false, false, 10, true).toBuffer(),
            std::vector<Path>{t / "c"});
  EXPECT_THROW(dupra::walk.stream(t, nullptr, false, false, 0).toBuffer(),
               zarn::base::IllegalArgument);
}

// The predicate drops a folder together with what lies below it, so skip/b doesn't appear either.
TEST(Directories, WalkLeavesOutWhatSkipHolds) {
  TempDir tmp;
  const Path t(tmp.path());
  dupra::write(t / "keep" / "a", "a", true);
  dupra::write(t / "skip" / "b", "b", true);
  auto seen =
      rel(dupra::walk.stream(t, [](const Path& p) { return p.last() == "skip"; }).toBuffer(), t);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"keep", "keep/a"}));
}

TEST(Directories, WalkFollowsLinksOnlyWhenAskedAndSurvivesLoops) {
  TempDir tmp;
  const Path t(tmp.path());
  dupra::write(t / "real" / "f", "f", true);
  ASSERT_EQ(::symlink((t / "real").toString().c_str(), (t / "link").toString().c_str()), 0);
  // This link points back to the top, so following it blindly would go round without end.
  ASSERT_EQ(::symlink(t.toString().c_str(), (t / "real" / "loop").toString().c_str()), 0);
  auto plain = rel(dupra::walk.stream(t).toBuffer(), t);
  std::sort(plain.begin(), plain.end());
  EXPECT_EQ(plain, (std::vector<std::string>{"link", "real", "real/f", "real/loop"}));
  // With the fourth argument the walk enters links, so f is also seen as link/f. The limit of 20
  // shows that the loop is cut, without fixing at which entry.
  auto followed = rel(dupra::walk.stream(t, nullptr, false, true).toBuffer(), t);
  EXPECT_NE(indexOf(followed, "link/f"), followed.size());
  EXPECT_LT(followed.size(), 20u);
}

TEST(Directories, DeepTreeIsWalkedWithoutRecursion) {
  TempDir tmp;
  const Path t(tmp.path());
  Path p = t;
  for (int i = 0; i < 300; ++i) p = p / "d";
  dupra::makeDir.all(p);
  // One folder a level makes 300 entries, so the default depth limit must not cut the walk short.
  EXPECT_EQ(dupra::walk.stream(t).toBuffer().size(), 300u);
  dupra::remove.all(t / "d");
  EXPECT_FALSE(dupra::exists(t / "d"));
}

}  // namespace
