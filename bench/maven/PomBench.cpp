// The POM road against the floor of a bare expat parse, over the same POM texts held in memory.
// Run both in one process and compare the ratio: the machine is shared and noisy.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resolver/maven/MavenRepository.h"
#include "resolver/maven/PomParser.h"
#include "resolver/maven/XmlParse.h"

namespace {

const std::vector<std::string>& poms() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/maven-repo", ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->path().extension() != ".pom") continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      out.push_back(s.str());
    }
    return out;
  }();
  return texts;
}

std::size_t totalBytes() {
  std::size_t n = 0;
  for (const auto& p : poms()) n += p.size();
  return n;
}

void XMLCALL noStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL noEnd(void*, const XML_Char*) {}
void XMLCALL noText(void*, const XML_Char*, int) {}

// The floor: expat over each text with handlers that do nothing, one parser reset per text.
void BM_BareExpat(benchmark::State& state) {
  const auto& texts = poms();
  XML_Parser p = XML_ParserCreate("UTF-8");
  for (auto _ : state) {
    for (const auto& t : texts) {
      XML_ParserReset(p, "UTF-8");
      XML_SetElementHandler(p, noStart, noEnd);
      XML_SetCharacterDataHandler(p, noText);
      benchmark::DoNotOptimize(XML_Parse(p, t.data(), static_cast<int>(t.size()), 1));
    }
  }
  XML_ParserFree(p);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes()));
  state.counters["poms"] = static_cast<double>(texts.size());
}
BENCHMARK(BM_BareExpat)->Unit(benchmark::kMillisecond);

// The streaming pass alone: entity preparation and the reader filling its state.
void BM_PomReaderState(benchmark::State& state) {
  const auto& texts = poms();
  for (auto _ : state) {
    for (const auto& t : texts) {
      quarry::maven::PomParser parser;
      quarry::core::compatibility::xmlParseSax(t, parser);
      benchmark::DoNotOptimize(parser.state().dependencies.size());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes()));
}
BENCHMARK(BM_PomReaderState)->Unit(benchmark::kMillisecond);

// Each text read into a project the way a lookup does it: the deferred POM road with the
// streaming pass, the assembly and the post-processing, run inline.
void BM_PomToProject(benchmark::State& state) {
  const auto& texts = poms();
  auto ec = quarry::util::InlineExecutionContext::instance();
  std::size_t projects = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto project = quarry::maven::MavenRepositoryInternal::parsePom(t).run.unsafeRun(ec);
      if (project.isRight()) ++projects;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes()));
  state.counters["projects"] =
      benchmark::Counter(static_cast<double>(projects) / state.iterations());
}
BENCHMARK(BM_PomToProject)->Unit(benchmark::kMillisecond);

// Both of the above interleaved, text by text, so that the two see the same machine load; the
// counters give each side's total and the ratio of the road to the floor.
void BM_RoadOverFloor(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& texts = poms();
  auto ec = quarry::util::InlineExecutionContext::instance();
  XML_Parser p = XML_ParserCreate("UTF-8");
  Clock::duration floor{}, road{};
  for (auto _ : state) {
    bool floorFirst = true;
    for (const auto& t : texts) {
      // Who goes first alternates, so that neither side always finds the text in the cache.
      auto bare = [&] {
        auto t0 = Clock::now();
        XML_ParserReset(p, "UTF-8");
        XML_SetElementHandler(p, noStart, noEnd);
        XML_SetCharacterDataHandler(p, noText);
        benchmark::DoNotOptimize(XML_Parse(p, t.data(), static_cast<int>(t.size()), 1));
        floor += Clock::now() - t0;
      };
      auto read = [&] {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(
            quarry::maven::MavenRepositoryInternal::parsePom(t).run.unsafeRun(ec));
        road += Clock::now() - t0;
      };
      if (floorFirst) {
        bare();
        read();
      } else {
        read();
        bare();
      }
      floorFirst = !floorFirst;
    }
  }
  XML_ParserFree(p);
  auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["floor_ms"] = ms(floor);
  state.counters["road_ms"] = ms(road);
  state.counters["ratio"] = ms(road) / ms(floor);
}
BENCHMARK(BM_RoadOverFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
