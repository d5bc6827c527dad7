// Parse, typed read, compact and indented render of the shared benchmark documents, and
// shortest double printing, each beside the same work done with RapidJSON or std::to_chars.
//
// The machine is shared: the time of one piece of work moves by a factor of two from minute
// to minute. Each peer measured alone in its own stretch of time therefore gives ratios that
// swing from run to run. The BM_Pair_* benchmarks run both sides in alternating rounds (the
// order flipped every round) and report the median of the per-round ratios peer/ours
// ("ratio": above 1 means ours is faster), so that the noise falls on both alike.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/numbers/DoubleToDecimal.h"
#include "lib/serialization/Vostel.h"
#include "support/BenchSupport.h"

namespace bench_twitter {
// User, Status and Twitter are declared from the inside out, because each is held by value or in a
// vector by the next, and each record macro stands after its struct, whose members it names.
struct User {
  std::int64_t id = 0;
  std::string name;
  std::string screen_name;
  std::optional<std::string> location;
  std::int64_t followers_count = 0;
  bool verified = false;
  bool operator==(const User&) const = default;
};
// location and verified are listed with VOSTEL_DEFAULT, the others with VOSTEL_FIELD; the initial
// values of those two are an empty optional and false.
VOSTEL_RECORD(User, VOSTEL_FIELD(id), VOSTEL_FIELD(name), VOSTEL_FIELD(screen_name),
              VOSTEL_DEFAULT(location), VOSTEL_FIELD(followers_count), VOSTEL_DEFAULT(verified))
struct Status {
  std::string created_at;
  std::int64_t id = 0;
  std::string text;
  User user;
  std::int64_t retweet_count = 0;
  std::string lang;
  // The defaulted comparison goes member by member, so it needs User to be comparable too; without
  // an operator== there, this one would be deleted.
  bool operator==(const Status&) const = default;
};
VOSTEL_RECORD(Status, VOSTEL_FIELD(created_at), VOSTEL_FIELD(id), VOSTEL_FIELD(text),
              VOSTEL_FIELD(user), VOSTEL_FIELD(retweet_count), VOSTEL_FIELD(lang))
struct Twitter {
  std::vector<Status> statuses;
  bool operator==(const Twitter&) const = default;
};
VOSTEL_RECORD(Twitter, VOSTEL_FIELD(statuses))
}  // namespace bench_twitter

namespace bench_citm {
struct Price {
  std::int64_t amount = 0;
  std::int64_t audienceSubCategoryId = 0;
  std::int64_t seatCategoryId = 0;
  bool operator==(const Price&) const = default;
};
VOSTEL_RECORD(Price, VOSTEL_FIELD(amount), VOSTEL_FIELD(audienceSubCategoryId),
              VOSTEL_FIELD(seatCategoryId))
struct Performance {
  std::int64_t eventId = 0;
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::vector<Price> prices;
  std::int64_t start = 0;
  bool operator==(const Performance&) const = default;
};
VOSTEL_RECORD(Performance, VOSTEL_FIELD(eventId), VOSTEL_FIELD(id), VOSTEL_FIELD(name),
              VOSTEL_FIELD(prices), VOSTEL_FIELD(start))
struct Event {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::vector<std::int64_t> subTopicIds;
  std::vector<std::int64_t> topicIds;
  bool operator==(const Event&) const = default;
};
VOSTEL_RECORD(Event, VOSTEL_FIELD(id), VOSTEL_FIELD(name), VOSTEL_FIELD(subTopicIds),
              VOSTEL_FIELD(topicIds))
struct Catalog {
  // Both maps are keyed by string and ordered, so a typed read also pays for tree nodes and key
  // comparisons, not just for the field values.
  std::map<std::string, std::string> areaNames;
  std::map<std::string, Event> events;
  std::vector<Performance> performances;
  bool operator==(const Catalog&) const = default;
};
VOSTEL_RECORD(Catalog, VOSTEL_FIELD(areaNames), VOSTEL_FIELD(events), VOSTEL_FIELD(performances))
}  // namespace bench_citm

namespace {

// Reads a benchmark file once and keeps its text for the life of the process, so file access falls
// outside the timed loops. Callers hold the returned reference while other documents are added;
// that works because inserting into a std::map does not move existing entries. A file that cannot
// be opened gives an empty string, which is kept like any other text.
const std::string& document(const std::string& name) {
  static std::map<std::string, std::string> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  // Binary mode keeps the bytes as they are on disk, so the size used for throughput is the file's
  // size.
  std::ifstream in(std::string(ZARN_BENCH_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return cache[name] = ss.str();
}

// Benchmarks pick a document by index through range(0). The DenseRange(0, 2) registrations below
// cover exactly these three entries, so a change in their number must be made in both places.
const char* const kDocs[] = {"twitter.json", "citm_catalog.json", "canada.json"};

void BM_Parse_Tarvo(benchmark::State& st) {
  const std::string& text = document(kDocs[st.range(0)]);
  st.SetLabel(kDocs[st.range(0)]);
  for (auto _ : st) {
    // The value lives inside the loop, so its destruction is timed along with the parse, as it is
    // for the RapidJSON document in the peer benchmark.
    tarvo::Value v = tarvo::parse(text);
    benchmark::DoNotOptimize(v);
  }
  // Throughput counts input bytes: 50 iterations over a text of 1,000 bytes report 50,000 bytes.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void BM_Parse_RapidJson(benchmark::State& st) {
  const std::string& text = document(kDocs[st.range(0)]);
  st.SetLabel(kDocs[st.range(0)]);
  for (auto _ : st) {
    rapidjson::Document d;
    // Parse leaves its input untouched, unlike RapidJSON's in-situ parsing, so every iteration can
    // read the same cached text.
    d.Parse(text.c_str(), text.size());
    benchmark::DoNotOptimize(d);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void BM_RenderCompact_Tarvo(benchmark::State& st) {
  const std::string& text = document(kDocs[st.range(0)]);
  st.SetLabel(kDocs[st.range(0)]);
  // Parsed once before the loop, so that only the rendering is timed.
  tarvo::Value v = tarvo::parse(text);
  for (auto _ : st) {
    std::string out = v.render();
    benchmark::DoNotOptimize(out);
  }
}

void BM_RenderCompact_RapidJson(benchmark::State& st) {
  const std::string& text = document(kDocs[st.range(0)]);
  st.SetLabel(kDocs[st.range(0)]);
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  for (auto _ : st) {
    // A StringBuffer appends, so a fresh one is needed for each iteration; with a shared one the
    // output would grow from pass to pass. The writer is new as well, since it tracks whether a
    // root value has already been written.
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    d.Accept(w);
    benchmark::DoNotOptimize(sb.GetString());
  }
}

void BM_RenderIndented_Tarvo(benchmark::State& st) {
  const std::string& text = document(kDocs[st.range(0)]);
  st.SetLabel(kDocs[st.range(0)]);
  tarvo::Value v = tarvo::parse(text);
  for (auto _ : st) {
    std::string out = v.render(2);
    benchmark::DoNotOptimize(out);
  }
}

void BM_RenderIndented_RapidJson(benchmark::State& st) {
  const std::string& text = document(kDocs[st.range(0)]);
  st.SetLabel(kDocs[st.range(0)]);
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  for (auto _ : st) {
    rapidjson::StringBuffer sb;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(sb);
    // PrettyWriter indents by four spaces unless told otherwise; two matches render(2) on the
    // other side.
    w.SetIndent(' ', 2);
    d.Accept(w);
    benchmark::DoNotOptimize(sb.GetString());
  }
}

void BM_ReadTyped_Twitter(benchmark::State& st) {
  const std::string& text = document("twitter.json");
  for (auto _ : st) {
    // Goes from text to filled structs in one call, so the time covers parsing as well as the
    // conversion to typed fields.
    auto t = vostel::read<bench_twitter::Twitter>(text);
    benchmark::DoNotOptimize(t);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void BM_ReadTyped_Citm(benchmark::State& st) {
  const std::string& text = document("citm_catalog.json");
  for (auto _ : st) {
    auto c = vostel::read<bench_citm::Catalog>(text);
    benchmark::DoNotOptimize(c);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void BM_DoubleText_Tarvo(benchmark::State& st) {
  const auto& ds = zarn::bench::randomDoubles();
  // Room enough for the shortest form of a double, which takes at most 24 characters, as in
  // -2.2250738585072014e-308.
  char buf[32];
  for (auto _ : st) {
    for (double d : ds) {
      int n = tarvo::doubleToDecimal(d, buf);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(buf);
    }
  }
  // An item is one double, not one pass: 200 iterations over 1,000 numbers would count as 200,000
  // items.
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * ds.size()));
}

void BM_DoubleText_ToChars(benchmark::State& st) {
  const auto& ds = zarn::bench::randomDoubles();
  char buf[32];
  for (auto _ : st) {
    for (double d : ds) {
      // to_chars writes no terminating zero; the end of the text is known only from r.ptr.
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      benchmark::DoNotOptimize(r.ptr);
      benchmark::DoNotOptimize(buf);
    }
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * ds.size()));
}

// ---- interleaved pairs ----

// Reports the medians of both sides in microseconds and the median of the per-round ratios
// peer/ours.
template <class Ours, class Peer>
void interleave(benchmark::State& st, Ours ours, Peer peer) {
  // There is no loop over the state here or in the callables: each does one piece of work, and
  // alternate drives the rounds.
  zarn::bench::Alternated t = zarn::bench::alternate(st, ours, peer);
  st.counters["ours_us"] = t.ours * 1e6;
  st.counters["peer_us"] = t.peer * 1e6;
  // This need not equal peer_us / ours_us. With rounds (ours, peer) of (1, 2), (2, 2) and (4, 12),
  // both medians are 2, which would give 1, while the per-round ratios 2, 1 and 3 have the median
  // 2.
  st.counters["ratio"] = t.ratio;
}

void BM_Pair_Parse(benchmark::State& st) {
  const std::string& text = document(kDocs[st.range(0)]);
  st.SetLabel(kDocs[st.range(0)]);
  interleave(
      st,
      [&] {
        tarvo::Value v = tarvo::parse(text);
        benchmark::DoNotOptimize(v);
      },
      [&] {
        rapidjson::Document d;
        d.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(d);
      });
}

// Both sides parse the same text up front, outside the callables, so the rounds compare rendering
// alone. The flag is a template parameter because the two RapidJSON writers are different types.
template <bool Indented>
void pairRender(benchmark::State& st) {
  const std::string& text = document(kDocs[st.range(0)]);
  st.SetLabel(kDocs[st.range(0)]);
  tarvo::Value v = tarvo::parse(text);
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  interleave(
      st,
      [&] {
        // The width 2 equals the one given to SetIndent below; -1 asks for the compact form, set
        // against the plain Writer.
        std::string out = v.render(Indented ? 2 : -1);
        benchmark::DoNotOptimize(out);
      },
      [&] {
        // Declared ahead of the branch, so the text outlives whichever writer filled it and can
        // still be read afterwards.
        rapidjson::StringBuffer sb;
        if constexpr (Indented) {
          rapidjson::PrettyWriter<rapidjson::StringBuffer> w(sb);
          w.SetIndent(' ', 2);
          d.Accept(w);
        } else {
          rapidjson::Writer<rapidjson::StringBuffer> w(sb);
          d.Accept(w);
        }
        benchmark::DoNotOptimize(sb.GetString());
      });
}
// Plain functions around the template give each variant a name of its own in the benchmark list.
void BM_Pair_RenderCompact(benchmark::State& st) { pairRender<false>(st); }
void BM_Pair_RenderIndented(benchmark::State& st) { pairRender<true>(st); }

void BM_Pair_DoubleText(benchmark::State& st) {
  const auto& ds = zarn::bench::randomDoubles();
  // One buffer serves both sides, since they take turns and each conversion overwrites the last.
  char buf[32];
  interleave(
      st,
      [&] {
        for (double d : ds) {
          int n = tarvo::doubleToDecimal(d, buf);
          benchmark::DoNotOptimize(n);
          benchmark::DoNotOptimize(buf);
        }
      },
      [&] {
        for (double d : ds) {
          auto r = std::to_chars(buf, buf + sizeof buf, d);
          benchmark::DoNotOptimize(r.ptr);
          benchmark::DoNotOptimize(buf);
        }
      });
}

}  // namespace

// DenseRange includes both ends, so this registers three runs, with arguments 0, 1 and 2.
BENCHMARK(BM_Parse_Tarvo)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Parse_RapidJson)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderCompact_Tarvo)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderCompact_RapidJson)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderIndented_Tarvo)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderIndented_RapidJson)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
// The typed reads take no argument, because each struct fits one particular document.
BENCHMARK(BM_ReadTyped_Twitter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadTyped_Citm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoubleText_Tarvo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoubleText_ToChars)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pair_Parse)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pair_RenderCompact)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pair_RenderIndented)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pair_DoubleText)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
