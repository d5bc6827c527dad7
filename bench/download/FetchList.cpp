// One run of the download engine as a process of its own, for timers and tracers outside it
// (bench/download/versus_curl.sh times it against curl): every URL of a list fetched through
// the artifact cache into a cache folder, all at once on a pool of the given size.
//
//   bench_download_list [--threads N] CACHE_FOLDER URL_LIST
//
// URL_LIST holds one URL a line. Exits 0 when every file arrived, 1 when one failed (its error
// on standard error), 2 for bad arguments; prints the number of files and bytes it got.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/CacheFetch.h"

int main(int argc, char** argv) {
  int threads = 6;
  int at = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--threads") {
    threads = std::atoi(argv[2]);
    at = 3;
  }
  if (argc - at != 2 || threads < 1) {
    std::fprintf(stderr, "usage: %s [--threads N] CACHE_FOLDER URL_LIST\n", argv[0]);
    return 2;
  }
  std::ifstream list(argv[at + 1]);
  if (!list) {
    std::fprintf(stderr, "cannot read %s\n", argv[at + 1]);
    return 2;
  }
  std::vector<std::string> urls;
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) urls.push_back(line);
  std::uintmax_t bytes = 0;
  bool ok = zarn::bench::fetchAll(zarn::bench::cacheAt(argv[at], threads), urls, &bytes);
  std::printf("%zu files, %ju bytes\n", urls.size(), bytes);
  std::fflush(stdout);
  // The pool's threads may still be parked: leave without running static destructors under
  // them, as zarn-provision does.
  std::_Exit(ok ? 0 : 1);
}
