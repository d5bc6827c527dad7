// The JDK install road as a user meets it: the real zarn-provision, a child process, asked for
// the Java home of a JVM id; the JVM index module and the JDK archives served from loopback;
// its own artifact and archive caches. Archives and the index are built here.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "IndexFixtures.h"
#include "jvm/JvmCache.h"
#include "jvm/JvmChannel.h"
#include "provision/protocol/Protocol.h"
#include "resolver/cache/TestSupport.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"
#include "support/httpd/Httpd.h"

namespace quarry::jvm {
namespace {

namespace fs = std::filesystem;
using cache::testing::buildArchive;
using cache::testing::buildCompressed;
using cache::testing::Entry;
using cache::testing::Filter;
using cache::testing::Format;
using cache::testing::readFile;
using zarn::testing::Httpd;
using zarn::testing::TempDir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// An archive of the entries as bytes (written through a scratch file).
std::string archiveBytes(Filter filter, const std::vector<Entry>& entries) {
  TempDir scratch;
  const fs::path file = scratch / "archive";
  buildArchive(file, Format::Tar, filter, entries);
  return readFile(file);
}

// A whole gzip stream of a tar cut to tarBytes bytes.
std::string gzipOfCutTar(const std::vector<Entry>& entries, std::size_t tarBytes) {
  TempDir scratch;
  buildArchive(scratch / "tar", Format::Tar, Filter::None, entries);
  buildCompressed(scratch / "tgz", Filter::Gzip, readFile(scratch / "tar").substr(0, tarBytes));
  return readFile(scratch / "tgz");
}

// A JDK folder: its java launcher and a module file of incompressible bytes, so that a cut in
// the middle of the archive falls inside that file.
std::vector<Entry> jdk(const std::string& top) {
  std::string modules(256 << 10, '\0');
  std::uint32_t x = 12345;
  for (auto& c : modules) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return {{top + "/", "", AE_IFDIR, 0755},
          {top + "/bin/java", "#!/bin/sh\necho java\n", AE_IFREG, 0755},
          {top + "/lib/modules", modules},
          {top + "/release", "JAVA_VERSION=\"21\"\n"}};
}

struct Outcome {
  int code = -1;
  zarn::provision::Reply reply;
  std::string out, err;
  // The child's peak resident set; at least this process's resident set when it forked.
  long peakKb = 0;
};

// A served Maven repository with the JVM index module, caches of its own, and zarn-provision
// run against them.
class JdkInstall : public ::testing::Test {
 protected:
  TempDir served, cache, archives, home, scratch;
  Httpd server{{.root = served.path()}};
  const std::string os = JvmChannel::defaultOs();
  const std::string arch = JvmChannel::defaultArchitecture();

  // The index module at version, listing each JDK of zulu: version -> descriptor.
  void publishIndex(const std::string& version, const JvmIndex::VersionTable& versions) {
    const std::string module = "index-" + os + "-" + arch;
    fs::path dir = fs::path(served.path()) / "com/corvent/jvm-index" / module / version;
    fs::create_directories(dir);
    jvm_test::writeIndexJar((dir / (module + "-" + version + ".jar")).string(), os, arch,
                            {{"zulu", versions}});
    std::ofstream(dir / (module + "-" + version + ".pom"))
        << "<project><modelVersion>4.0.0</modelVersion><groupId>com.corvent.jvm-index</groupId>"
           "<artifactId>"
        << module << "</artifactId><version>" << version << "</version></project>";
  }

  Outcome provision(const std::string& jvmId, const std::string& indexVersion,
                    const std::string& archiveCache = "") {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + home.path(),
        "QUARRY_REPOSITORIES=" + server.url(""),
        "QUARRY_CACHE=" + cache.path(),
        "QUARRY_ARCHIVE_CACHE=" + (archiveCache.empty() ? archives.path() : archiveCache),
        "SHARED_TOOL_CONFIG=" + home.path() + "/no-config.json",
        "QUARRY_CONFIG_DIR=" + home.path() + "/config",
    };
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = ::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    const std::string errFile = scratch / "stderr";
    std::string program = ZARN_PROVISION;
    char* argv[] = {program.data(), nullptr};
    // fork, not posix_spawn: a child that shares this process's memory until it runs the
    // program (vfork) would count this process's peak as its own.
    pid_t pid = ::fork();
    if (pid == 0) {
      int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || err < 0 || ::dup2(err, 2) < 0)
        ::_exit(126);
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) throw std::runtime_error("cannot start " + program);
    const std::string request =
        zarn::provision::renderRequest({"java-home", {jvmId, indexVersion}, {}});
    (void)!::write(in[1], request.data(), request.size());
    ::close(in[1]);
    Outcome r;
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      r.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peakKb = usage.ru_maxrss;
    r.err = readFile(errFile);
    try {
      r.reply = zarn::provision::parseReply(r.out);
    } catch (...) {
      r.reply.message = "(no reply) " + r.out.substr(0, 2000);
    }
    return r;
  }

  // The archive of that name in the artifact cache and its auxiliary files (".<name>__<key>").
  std::set<std::string> cached(const std::string& name) const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(cache.path())) {
      const std::string n = e.path().filename().string();
      if (n == name || n.rfind("." + name + "__", 0) == 0) out.insert(n);
    }
    return out;
  }
};

// A download that proves damaged when unpacked (its decoder or the tar reader fails) leaves
// the artifact cache with its auxiliary files, so that the next run downloads it again; a good
// archive served then at the same URL installs.
TEST_F(JdkInstall, ADamagedArchiveIsDroppedAndTheGoodOneInstallsOnTheNextRun) {
  struct Case {
    std::string file, kind;
    Filter filter;
    std::function<std::string(const std::string& good)> damage;
  };
  const auto cutInHalf = [](const std::string& good) { return good.substr(0, good.size() / 2); };
  const auto corrupt = [](const std::string& good) {
    std::string bad = good;
    for (std::size_t i = bad.size() / 3; i < bad.size() / 3 + 64; ++i) bad[i] = '\x55';
    return bad;
  };
  const std::vector<Case> cases = {
      {"zulu-1.tar.xz", "txz", Filter::Xz, corrupt},
      {"zulu-2.tar.zst", "tzst", Filter::Zstd, cutInHalf},
      {"zulu-3.tar.bz2", "tbz2", Filter::Bzip2, cutInHalf},
      // A whole gzip stream, which passes the check after download, of a tar cut inside a file.
      {"zulu-4.tgz", "tgz", Filter::Gzip,
       [](const std::string&) { return gzipOfCutTar(jdk("zulu-4"), 100 << 10); }},
  };
  JvmIndex::VersionTable versions;
  for (std::size_t i = 0; i < cases.size(); ++i)
    versions["21.0." + std::to_string(i + 1)] =
        cases[i].kind + "+" + server.url("/jdks/" + cases[i].file);
  publishIndex("1.0", versions);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string id = "zulu:21.0." + std::to_string(i + 1);
    const std::string top = c.file.substr(0, c.file.find('.'));
    const std::string good = archiveBytes(c.filter, jdk(top));
    server.put("/jdks/" + c.file, c.damage(good));

    Outcome bad = provision(id, "1.0");
    EXPECT_EQ(bad.code, 1) << c.file << ": " << bad.reply.message << bad.err;
    EXPECT_NE(bad.reply.message.find("Error while expanding "), std::string::npos)
        << c.file << ": " << bad.reply.message;
    EXPECT_EQ(cached(c.file), std::set<std::string>{}) << c.file;

    server.put("/jdks/" + c.file, good);
    Outcome fixed = provision(id, "1.0");
    ASSERT_EQ(fixed.code, 0) << c.file << ": " << fixed.reply.message << fixed.err;
    ASSERT_EQ(fixed.reply.values.size(), 1u);
    const fs::path javaHome = fixed.reply.values[0];
    EXPECT_EQ(javaHome.filename(), top) << javaHome;
    EXPECT_EQ(javaHome.string().rfind(archives.path() + "/", 0), 0u) << javaHome;
    EXPECT_EQ(readFile(javaHome / "bin/java"), "#!/bin/sh\necho java\n") << c.file;
    EXPECT_EQ(server.count("/jdks/" + c.file), 2) << c.file;
  }
}

// A failure that is not the archive's (here the archive cache's disk is full) keeps the
// download: with room again, the next run unpacks the same file without fetching it.
TEST_F(JdkInstall, AFailureOfOurOwnKeepsTheArchive) {
  zarn::testing::SmallDisk disk(128 << 10);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  publishIndex("1.0", {{"21.0.1", "txz+" + server.url("/jdks/zulu.tar.xz")}});
  server.put("/jdks/zulu.tar.xz", archiveBytes(Filter::Xz, jdk("zulu")));

  Outcome full = provision("zulu:21", "1.0", disk.path().string());
  EXPECT_EQ(full.code, 1) << full.reply.message << full.err;
  EXPECT_NE(full.reply.message.find("No space left on device"), std::string::npos)
      << full.reply.message;
  EXPECT_EQ(cached("zulu.tar.xz").count("zulu.tar.xz"), 1u);
  EXPECT_EQ(cached("zulu.tar.xz").count(".zulu.tar.xz__integrity"), 1u);

  ASSERT_TRUE(disk.resize(16 << 20));
  Outcome ok = provision("zulu:21", "1.0", disk.path().string());
  ASSERT_EQ(ok.code, 0) << ok.reply.message << ok.err;
  EXPECT_EQ(server.count("/jdks/zulu.tar.xz"), 1);
}

// .h/a/up -> .., .h/e1 -> a/up/.., .h/e2 -> e1/.., ... each inside when judged alone from its
// own folder, together climbing to the root; then jdk -> .h/e<n>/ and the path of a folder
// outside.
std::vector<Entry> climbingChain(int links, const std::string& outside) {
  std::vector<Entry> out = {{".h/a/up", "", AE_IFLNK, 0777, ".."},
                            {".h/e1", "", AE_IFLNK, 0777, "a/up/.."}};
  for (int i = 2; i <= links; ++i)
    out.push_back(
        {".h/e" + std::to_string(i), "", AE_IFLNK, 0777, "e" + std::to_string(i - 1) + "/.."});
  out.push_back({"jdk", "", AE_IFLNK, 0777, ".h/e" + std::to_string(links) + outside});
  return out;
}

// No link of an unpacked archive leads out of its folder, however the links chain, and the
// Java home is never a folder outside the archive cache.
TEST_F(JdkInstall, AChainOfLinksNeverMakesAJavaHomeOutside) {
  TempDir outside;
  fs::create_directories(fs::path(outside.path()) / "bin");
  std::ofstream(fs::path(outside.path()) / "bin/java") << "not the archive's";
  // Enough links to climb from the deepest folder of the archive cache to the root.
  const fs::path root = archives.path();
  const int links = static_cast<int>(std::distance(root.begin(), root.end())) + 8;
  publishIndex("1.0", {{"21.0.1", "tgz+" + server.url("/jdks/chain.tgz")}});
  server.put("/jdks/chain.tgz", archiveBytes(Filter::Gzip, climbingChain(links, outside.path())));

  Outcome r = provision("zulu:21", "1.0");
  EXPECT_EQ(r.code, 1) << r.reply.message << r.err;
  EXPECT_EQ(r.reply.values, std::vector<std::string>{});
  EXPECT_NE(r.reply.message.find("Entry is outside of the target directory (.h/e2)"),
            std::string::npos)
      << r.reply.message;
  for (const auto& e : fs::recursive_directory_iterator(archives.path()))
    EXPECT_FALSE(e.is_symlink()) << e.path() << " was left";

  // A tree unpacked before links were checked (or by hand) still gives no Java home outside;
  // a JDK folder that is a link inside the archive is fine.
  fs::path dir = fs::path(archives.path()) / "old";
  fs::create_directories(dir / ".h/a");
  fs::create_directory_symlink("..", dir / ".h/a/up");
  fs::create_directory_symlink("a/up/..", dir / ".h/e1");
  for (int i = 2; i <= links; ++i)
    fs::create_directory_symlink("e" + std::to_string(i - 1) + "/..",
                                 dir / (".h/e" + std::to_string(i)));
  fs::create_directory_symlink(".h/e" + std::to_string(links) + outside.path(), dir / "jdk");
  ASSERT_TRUE(fs::exists(dir / "jdk/bin/java"));
  try {
    JvmCache::finalDirectory("https://x/old.tgz", dir.string(), "linux")
        .unsafeRun(util::InlineExecutionContext::instance());
    FAIL() << "a Java home outside the archive";
  } catch (const JvmCache::HomeOutsideArchive& e) {
    EXPECT_EQ(e.message(), (dir / "jdk").string() + " leads outside of " + dir.string() +
                               " (from https://x/old.tgz)");
  }
  fs::path inside = fs::path(archives.path()) / "inside";
  fs::create_directories(inside / ".jdk-21/bin");
  fs::create_directory_symlink(".jdk-21", inside / "jdk");
  EXPECT_EQ(JvmCache::finalDirectory("https://x/in.tgz", inside.string(), "linux")
                .unsafeRun(util::InlineExecutionContext::instance()),
            (inside / "jdk").string());
}

// An index entry whose URL is 50 MB is refused before anything is made of it: the run stays
// far below the memory it would take, and says so in a message of a bounded size that gives
// the URL's length and its start.
TEST_F(JdkInstall, AnOversizedUrlIsRefusedEarly) {
  std::size_t length = 0;
  std::string start;
  {
    const std::string descriptor =
        "tgz+" + server.url("/jdks/") + std::string(50 << 20, 'a') + ".tgz";
    length = descriptor.size();
    start = descriptor.substr(0, 256);
    publishIndex("1.0", {{"21.0.1", descriptor}});
  }  // this process gives its own memory back before the child starts
  Outcome r = provision("zulu:21", "1.0");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_LT(r.out.size(), 64u << 10);
  EXPECT_EQ(r.reply.message,
            "quarry.jvm.JvmCache.JvmNotFoundInIndex: JVM zulu:21 not found in index: Url "
            "descriptor of " +
                std::to_string(length) + " bytes is longer than the 8192 allowed: '" + start +
                "...'");
  for (const auto& [path, n] : server.counts())
    EXPECT_NE(path.rfind("/jdks/", 0), 0u) << path.substr(0, 100) << " was asked for";
  // A sanitizer's own bookkeeping (shadow memory, freed blocks held back) inflates every
  // figure: the bound holds for the program as users run it.
  if (!kSanitized) {
    EXPECT_LT(r.peakKb, 600L << 10);
  }
}

}  // namespace
}  // namespace quarry::jvm
