// progress_driver --display bars|filetype|fallback|default --sync DIR
//
// Runs a fixed set of downloads and update checks through a refreshing logger whose output is
// this process's standard error (a terminal under tmux). At checkpoint k it creates
// DIR/checkpoint-k and waits for DIR/continue-k, so that the entries stay as they are while the
// screen is read. When done it prints "DRIVER DONE", writes DIR/exit and waits for DIR/quit.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "resolver/progress/FallbackRefreshDisplay.h"
#include "resolver/progress/FileTypeRefreshDisplay.h"
#include "resolver/progress/ProgressBarRefreshDisplay.h"
#include "resolver/progress/RefreshLogger.h"

namespace {

namespace fs = std::filesystem;
using quarry::cache::loggers::RefreshLogger;

// Set once by main from --sync, before the first checkpoint; only the main thread reads it, so it
// needs no lock.
std::string syncDir;

// Polls every 10 ms until the file exists; its contents don't matter. The steady clock keeps the
// five-minute limit unaffected by wall-clock changes. Returns false on timeout and leaves the
// reaction to the caller.
bool waitFor(const std::string& name) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!fs::exists(syncDir + "/" + name)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The temporary stream closes at the end of its statement, so the marker is fully written before
// the wait begins. A timeout ends the process with status 3.
void checkpoint(int k) {
  std::ofstream(syncDir + "/checkpoint-" + std::to_string(k)) << "reached\n";
  if (!waitFor("continue-" + std::to_string(k))) std::exit(3);
}

void breathe() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

const std::string kRepo = "https://repo.example/maven2/org/acme/";

}  // namespace

int main(int argc, char** argv) {
  std::string display = "bars";
  // Arguments are taken as flag and value pairs. A last flag without a value is ignored, and so is
  // an unknown flag along with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--display") display = argv[i + 1];
    if (a == "--sync") syncDir = argv[i + 1];
  }
  if (syncDir.empty()) {
    std::fprintf(stderr, "usage: progress_driver --display KIND --sync DIR\n");
    return 2;
  }
  std::shared_ptr<RefreshLogger> logger;
  auto out = quarry::cache::loggers::standardErrorWriter();
  // Only "default" lets create() choose the writer and display; the other kinds pass both
  // explicitly. An unrecognised name ends up with the bars.
  if (display == "default")
    logger = RefreshLogger::create();
  else if (display == "fallback")
    logger = std::make_shared<RefreshLogger>(
        out, std::make_shared<quarry::cache::loggers::FallbackRefreshDisplay>(), false, true);
  else if (display == "filetype")
    logger = std::make_shared<RefreshLogger>(
        out, std::make_shared<quarry::cache::loggers::FileTypeRefreshDisplay>(), false, true);
  else
    logger = std::make_shared<RefreshLogger>(
        out, std::make_shared<quarry::cache::loggers::ProgressBarRefreshDisplay>(), false, true);

  quarry::util::Artifact artifact;
  const std::string core = kRepo + "core/1.0/core-1.0.jar";
  const std::string pom = kRepo + "core/1.0/core-1.0.pom";
  const std::string sha1 = kRepo + "core/1.0/core-1.0.jar.sha1";
  const std::string util = kRepo + "util/2.0/util-2.0.jar";
  const std::string missing = kRepo + "missing/1.0/missing-1.0.jar";
  const std::string gzip = kRepo + "compressed/1.0/compressed-1.0.module";
  const std::string empty = kRepo + "empty/1.0/empty-1.0.jar";
  const std::string metadata = kRepo + "core/maven-metadata.xml";
  const std::string longUrl =
      kRepo +
      "a-group-with-a-very-long-name/and-an-artifact-whose-name-goes-on-and-on/1.0/"
      "and-an-artifact-whose-name-goes-on-and-on-1.0.jar";
  // The literal is split before "de" because a hex escape takes in every hex digit that follows,
  // and d and e are hex digits. The UTF-8 escapes make the byte count larger than the character
  // count.
  const std::string wide = kRepo +
                           "\xC3\xBCnic\xC3\xB8"
                           "de/\xF0\x9F\x93\xA6/1.0/pkg-1.0.jar";

  logger->init(9);
  logger->pickedModuleVersion("org.acme:core", "1.0");

  // Phase 1, from one thread: every entry under way, stopped at known counts.
  logger->downloadingArtifact(core, artifact);
  logger->downloadLength(core, 3145728, 0, false);
  // No length is ever announced for util, so its progress has no known total.
  logger->downloadingArtifact(util, artifact);
  logger->downloadingArtifact(gzip, artifact);
  logger->downloadLength(gzip, 1000, 0, false);
  logger->downloadingArtifact(longUrl, artifact);
  logger->downloadLength(longUrl, 4096, 0, true);
  logger->downloadingArtifact(wide, artifact);
  logger->downloadLength(wide, 100, 0, false);
  logger->checkingUpdates(metadata, 1700000000000);
  // Six steps take core to 1572864, exactly half of its 3145728 bytes, while util reaches 524288.
  for (std::int64_t n = 262144; n <= 1572864; n += 262144) {
    logger->downloadProgress(core, n);
    logger->downloadProgress(util, n / 3);
    breathe();
  }
  logger->downloadProgress(gzip, 1500);  // more bytes than announced, as decoded bodies give
  // A quarter of each announced length: 1024 of 4096 and 25 of 100.
  logger->downloadProgress(longUrl, 1024);
  logger->downloadProgress(wide, 25);
  breathe();
  // No worker threads exist yet, so no further events are sent during the wait.
  checkpoint(1);

  // Phase 2: a progress step after the checkpoint (drawn at whatever width the terminal has).
  logger->downloadProgress(core, 2097152);
  // Core now stands at two thirds, 2097152 of 3145728.
  breathe();
  checkpoint(2);

  // Phase 3, from several threads: everything ends.
  std::vector<std::thread> threads;
  // Each URL's events come from a single thread in this phase, so they stay in order while
  // different entries interleave. Capturing by reference works because main joins the threads
  // before its locals go away. Core resumes one step past phase 2 and reaches its full length in
  // four steps.
  threads.emplace_back([&] {
    for (std::int64_t n = 2359296; n <= 3145728; n += 262144) {
      logger->downloadProgress(core, n);
      breathe();
    }
    logger->downloadedArtifact(core, true);
    logger->downloadingArtifact(sha1, artifact);
    logger->downloadLength(sha1, 40, 0, false);
    logger->downloadProgress(sha1, 40);
    logger->downloadedArtifact(sha1, true);
  });
  threads.emplace_back([&] {
    logger->downloadingArtifact(pom, artifact);
    logger->downloadLength(pom, 2048, 0, false);
    logger->downloadProgress(pom, 2048);
    logger->downloadedArtifact(pom, true);
    logger->downloadProgress(util, 700000);
    breathe();
    logger->downloadedArtifact(util, true);
    // A failed download: it ends with false, with no length or progress reported before.
    logger->downloadingArtifact(missing, artifact);
    breathe();
    logger->downloadedArtifact(missing, false);
  });
  threads.emplace_back([&] {
    logger->downloadedArtifact(gzip, true);
    logger->downloadProgress(longUrl, 4096);
    logger->downloadedArtifact(longUrl, true);
    logger->downloadProgress(wide, 100);
    logger->downloadedArtifact(wide, true);
    logger->downloadingArtifact(empty, artifact);
    // An announced length of zero followed by 10 bytes, so a percentage here would mean dividing
    // by zero.
    logger->downloadLength(empty, 0, 0, false);
    logger->downloadProgress(empty, 10);
    breathe();
    logger->downloadedArtifact(empty, true);
    // Ends the update check that the main thread opened in phase 1.
    logger->checkingUpdatesResult(metadata, 1700000000000, 1700000000000);
  });
  // Joining first means no event can arrive after stop(); destroying a thread that is still
  // joinable would also terminate the process.
  for (auto& t : threads) t.join();
  breathe();
  logger->stop();
  std::printf("DRIVER DONE\n");
  // The process stays alive waiting for quit, so without the flush a buffered line could stay
  // unseen until exit.
  std::fflush(stdout);
  std::ofstream(syncDir + "/exit") << "0\n";
  return waitFor("quit") ? 0 : 3;
}
