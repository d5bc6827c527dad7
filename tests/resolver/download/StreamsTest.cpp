// The reading routines, the gzip decoder, the copy loop and the scheduled pool.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "DownloadSupport.h"
#include "resolver/download/Downloader.h"
#include "resolver/download/Errors.h"
#include "resolver/download/Streams.h"
#include "resolver/download/Threads.h"

namespace quarry::cache::testing {
namespace {

using namespace quarry::cache::internal;

// Serves a string as an input stream, handing out at most `chunk` bytes a read however large the
// caller's buffer is, so a test decides where the input is split.
class StringStream final : public InputStream {
 public:
  explicit StringStream(std::string s, std::size_t chunk = 1 << 20)
      : s_(std::move(s)), chunk_(chunk) {}
  std::int64_t read(char* buf, std::size_t n) override {
    // The end is -1, not 0; before it a read gives at least one byte as long as `n` and `chunk_`
    // are above zero.
    if (pos_ >= s_.size()) return -1;
    std::size_t take = std::min({n, chunk_, s_.size() - pos_});
    std::memcpy(buf, s_.data() + pos_, take);
    pos_ += take;
    return static_cast<std::int64_t>(take);
  }
  void close() override { closed = true; }
  bool closed = false;

 private:
  std::string s_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// Collects what is written; successive writes append, so one instance can gather the output of
// several copies.
class StringOut final : public OutputStream {
 public:
  void write(const char* buf, std::size_t n) override { s.append(buf, n); }
  std::string s;
};

std::string gzipped(const std::string& data) {
  z_stream z{};
  // 16 added to the window bits makes zlib write a gzip header and trailer instead of the zlib
  // ones.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The single deflate call below has to finish in one go, so the buffer is sized for the worst
  // case first and cut to `total_out` afterwards.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// With 7 bytes a read even the ten-byte gzip header spans two reads, so decoding cannot rely on a
// read bringing a whole header.
std::string gunzip(const std::string& encoded, std::size_t chunk = 7) {
  StringStream raw(encoded, chunk);
  GzipInputStream gz(raw, 64);
  return FileUtil::readFullyUnsafe(gz);
}

TEST(Streams, ReadingRoutinesReadEverythingInFixedChunks) {
  StringStream empty("");
  EXPECT_EQ(FileUtil::readFully([&] { return std::make_unique<StringStream>(""); }), "");
  struct Counts final : WithContent {
    std::vector<std::size_t> counts;
    void apply(const char*, std::size_t n) override { counts.push_back(n); }
  };
  Counts none;
  FileUtil::withContent(empty, none, 16384);
  // An empty stream leads to no call at all, not to one call with a count of 0.
  EXPECT_TRUE(none.counts.empty());
  StringStream big(bytesOf(40000));
  Counts counts;
  FileUtil::withContent(big, counts, 16384);
  // The stream would give all 40000 bytes at once, so the split comes from the size passed in: 2 *
  // 16384 = 32768, which leaves 7232.
  EXPECT_EQ(counts.counts, (std::vector<std::size_t>{16384, 16384, 7232}));
  StringStream any("x");
  EXPECT_THROW(FileUtil::withContent(any, counts, -1), zarn::base::IllegalArgument);
  EXPECT_THROW(FileUtil::withContent(any, counts, 0), zarn::base::IllegalArgument);
}

TEST(Streams, GzipDecodesMembersAndRefusesWhatIsNotWhole) {
  std::string a = bytesOf(5000, 1), b = "second member";
  EXPECT_EQ(gunzip(gzipped(a)), a);
  EXPECT_EQ(gunzip(gzipped(a) + gzipped(b)), a + b);
  // Trailing bytes that are no gzip data end the stream, as the platform's reader does.
  EXPECT_EQ(gunzip(gzipped(b) + "xyz"), b);
  std::string whole = gzipped(a);
  try {
    // Half of the encoded bytes keeps the header but loses the trailer, so the failure arises
    // while decoding and not on the header.
    gunzip(whole.substr(0, whole.size() / 2));
    FAIL() << "a truncated stream was accepted";
  } catch (const EofException& e) {
    EXPECT_EQ(e.message(), "Unexpected end of ZLIB input stream");
  }
  try {
    gunzip("plain text, not gzip");
    FAIL() << "plain text was accepted";
  } catch (const ZipException& e) {
    EXPECT_EQ(e.message(), "Not in GZIP format");
  }
}

TEST(Streams, TheCopyLoopReportsTheRunningTotalPerChunk) {
  struct Progress final : CacheLogger {
    std::vector<std::int64_t> seen;
    void downloadProgress(const std::string&, std::int64_t n) override { seen.push_back(n); }
  };
  Progress p;
  StringOut out;
  StringStream empty("");
  Downloader::readFullyTo(empty, out, p, "u", 0, 16);
  EXPECT_TRUE(p.seen.empty());
  StringStream fifty(std::string(50, 'x'));
  // The total starts from the 100 passed in, as for a resumed file: 100 + 50 = 150, reported once
  // because the stream gives all 50 bytes in one read.
  Downloader::readFullyTo(fifty, out, p, "u", 100, 1024);
  EXPECT_EQ(p.seen, std::vector<std::int64_t>{150});
  StringStream chunks(std::string(40, 'y'), 16);
  Downloader::readFullyTo(chunks, out, p, "u", 0, 1024);
  // A report follows each read, not each full 1024-byte buffer: 40 bytes in reads of 16 give 16,
  // 32 and 40. The leading 150 is from the copy before, as `seen` is not cleared.
  EXPECT_EQ(p.seen, (std::vector<std::int64_t>{150, 16, 32, 40}));
  EXPECT_EQ(out.s, std::string(50, 'x') + std::string(40, 'y'));
}

TEST(Threads, TheScheduledPoolRunsPeriodicWorkOnNamedThreadsUntilShutDown) {
  auto pool = DaemonThreads::fixedScheduledThreadPool(1);
  std::mutex m;
  std::condition_variable cv;
  int runs = 0;
  std::string name;
  pool->scheduleAtFixedRate(std::chrono::milliseconds(1), std::chrono::milliseconds(5), [&] {
    char buf[32] = {0};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    std::lock_guard lock(m);
    name = buf;
    ++runs;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    // Three runs show that the work repeats; the predicate also covers runs that finished before
    // this wait began.
    cv.wait(lock, [&] { return runs >= 3; });
  }
  // The kernel keeps the last 15 bytes of "quarry-progress-bars-thread-1".
  EXPECT_EQ(name, std::string("quarry-progress-bars-thread-1").substr(29 - 15));
  pool->shutdown();
  // The task holds references to locals that are destroyed before the pool, so it must have ended
  // before the test returns. It also lets `runs` be read below without the lock.
  EXPECT_TRUE(pool->awaitTermination(std::chrono::seconds(30)));
  int after = runs;
  EXPECT_THROW(pool->schedule(std::chrono::milliseconds(0), [] {}), util::RejectedExecution);
  EXPECT_EQ(runs, after);

  // A run that fails ends its repetition; other work goes on.
  auto second = DaemonThreads::fixedScheduledThreadPool(1);
  std::atomic<int> failing{0};
  auto task =
      second->scheduleAtFixedRate(std::chrono::milliseconds(0), std::chrono::milliseconds(1), [&] {
        ++failing;
        throw std::runtime_error("tick failed");
      });
  std::promise<void> ran;
  // With a period of 1 ms, a repetition that survived its failure would have run many times in
  // these 20 ms; the count of 1 below shows it stopped, and this job shows the pool's only thread
  // still works.
  second->schedule(std::chrono::milliseconds(20), [&] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_TRUE(task->isDone());
  EXPECT_EQ(failing.load(), 1);
  auto factory = DaemonThreads::daemonThreadFactory("quarry-progress-bars");
  // Numbers start at 1 for each factory, even though the first pool already had a thread of this
  // name.
  EXPECT_EQ(factory->nextName(), "quarry-progress-bars-thread-1");
  EXPECT_EQ(factory->nextName(), "quarry-progress-bars-thread-2");
}

}  // namespace
}  // namespace quarry::cache::testing
