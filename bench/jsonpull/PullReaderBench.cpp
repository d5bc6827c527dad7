// The pull reader over real documents: skipping a whole document, and walking it while
// reading every key in place and every string value as text. Counters show the bytes per
// second and the most memory live at once during a read beyond the input itself.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "lib/json/Value.h"
#include "lib/jsonpull/JsonReader.h"

namespace {

// Live heap bytes, to show that a read holds no more than the character buffer and the
// string being read.
std::atomic<int64_t> liveBytes{0};
// Highest value liveBytes has reached since pull last reset it. The reset goes to the current live
// count rather than zero, so the difference between the two is what one read added.
std::atomic<int64_t> peakBytes{0};

// Counts the block's usable size rather than the requested one, because operator delete has only
// the pointer and must subtract the same figure. fetch_add returns the old total, so the size is
// added again to get the new one.
void noteAlloc(void* p) {
  if (!p) return;
  int64_t now = liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = peakBytes.load();
  // A failed exchange reloads peak, so the loop also ends once another thread has recorded a
  // higher value.
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t n) {
  // malloc(0) may return null, which would be mistaken for exhausted memory, so a zero-size
  // request asks for one byte.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  noteAlloc(p);
  return p;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (!p) return;
  // The size has to be read before the block is freed.
  liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using jsonpull::core::JsonReader;
using jsonpull::core::JsonValueCodec;
using jsonpull::core::ReaderConfig;

std::string load(const char* name) {
  std::string path = std::string(ZARN_BENCH_DATA_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SkipCodec : public JsonValueCodec<int> {
 public:
  int decodeValue(JsonReader& in, const int&) const override {
    in.skip();
    return 1;
  }
  int nullValue() const override { return 0; }
};

struct Walked {
  int64_t keys = 0;
  int64_t keyHash = 0;
  int64_t stringChars = 0;
};

// Every key read into the character buffer and hashed there, every string value made into
// text, everything else skipped; containers tracked on an explicit stack.
class WalkCodec : public JsonValueCodec<Walked> {
 public:
  // At the top of the loop, b is the already consumed first byte of a value, and stack holds the
  // opening bracket of each unfinished container. For {"a":[1]} the walk pushes '{', reads the
  // key, pushes '[', skips 1, then pops both on ']' and '}' and returns with keys at 1.
  Walked decodeValue(JsonReader& in, const Walked&) const override {
    Walked w;
    std::vector<uint8_t> stack;
    uint8_t b = in.nextToken();
    while (true) {
      bool opened = false;
      if (b == '{' || b == '[') {
        uint8_t close = b == '{' ? '}' : ']';
        // An empty container is complete once its closing bracket is consumed, so it is never
        // pushed. Otherwise the byte just taken belongs to the first key or element and is put
        // back.
        if (!in.isNextToken(close)) {
          in.rollbackToken();
          stack.push_back(b);
          if (b == '{') key(in, w);
          b = in.nextToken();
          opened = true;
        }
      } else if (b == '"') {
        in.rollbackToken();
        w.stringChars += static_cast<int64_t>(in.readString(std::nullopt).size());
      } else {
        in.rollbackToken();
        in.skip();
      }
      if (opened) continue;
      bool more = false;
      // One finished value can end several containers, so closing brackets are popped until a
      // comma announces another value or the stack is empty, which ends the document.
      while (!stack.empty()) {
        uint8_t t = in.nextToken();
        if (t == ',') {
          if (stack.back() == '{') key(in, w);
          b = in.nextToken();
          more = true;
          break;
        }
        if (t != (stack.back() == '{' ? '}' : ']')) {
          if (stack.back() == '{') in.objectEndOrCommaError();
          in.arrayEndOrCommaError();
        }
        stack.pop_back();
      }
      if (!more) return w;
    }
  }
  Walked nullValue() const override { return {}; }

 private:
  // The hash uses the length just returned and must be taken before another read can reuse the
  // buffer.
  static void key(JsonReader& in, Walked& w) {
    int32_t len = in.readKeyAsCharBuf();
    ++w.keys;
    w.keyHash += in.charBufToHashCode(len);
  }
};

template <class Codec>
void pull(benchmark::State& state, const char* file) {
  const std::string doc = load(file);
  Codec codec;
  // Without this untimed read, the first measured iteration would count the reader's own
  // allocation in its peak.
  jsonpull::core::readFromString(doc, ReaderConfig::defaults(),
                                 codec);  // the thread's reader exists now
  int64_t worst = 0;
  for (auto _ : state) {
    int64_t before = liveBytes.load();
    peakBytes.store(before);
    auto r = jsonpull::core::readFromString(doc, ReaderConfig::defaults(), codec);
    benchmark::DoNotOptimize(r);
    // Keeps the largest growth of any iteration: 1,000 bytes live before and a peak of 1,400 gives
    // 400. The document was loaded earlier and so is already in the starting figure.
    worst = std::max(worst, peakBytes.load() - before);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(doc.size()));
  state.counters["peakExtraBytes"] = static_cast<double>(worst);
}

void BM_PullSkip_twitter(benchmark::State& s) { pull<SkipCodec>(s, "twitter.json"); }
void BM_PullSkip_citm(benchmark::State& s) { pull<SkipCodec>(s, "citm_catalog.json"); }
void BM_PullKeysStrings_twitter(benchmark::State& s) { pull<WalkCodec>(s, "twitter.json"); }
void BM_PullKeysStrings_citm(benchmark::State& s) { pull<WalkCodec>(s, "citm_catalog.json"); }
BENCHMARK(BM_PullSkip_twitter);
BENCHMARK(BM_PullSkip_citm);
BENCHMARK(BM_PullKeysStrings_twitter);
BENCHMARK(BM_PullKeysStrings_citm);

// The tree is destroyed inside the loop, so the time covers freeing it as well as parsing.
void dom(benchmark::State& state, const char* file) {
  const std::string doc = load(file);
  for (auto _ : state) {
    tarvo::Value v = tarvo::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(doc.size()));
}
void BM_DomParse_twitter(benchmark::State& s) { dom(s, "twitter.json"); }
void BM_DomParse_citm(benchmark::State& s) { dom(s, "citm_catalog.json"); }
BENCHMARK(BM_DomParse_twitter);
BENCHMARK(BM_DomParse_citm);

}  // namespace

BENCHMARK_MAIN();
