#pragma once
// What the front end connects once per process: the execution context its blocking calls run
// their tasks on, the HTTP download engine of every file cache that was given no engine of its
// own, and the reader of repository credentials from the shared tool configuration store,
// which the cache's defaults cannot reach by themselves (the store stands above the cache).
//
//   quarry::Platform::ensureInstalled();   // done by every apply() of the front end's requests
//   auto result = task.unsafeRun(quarry::Platform::globalExecutionContext());
#include <string>
#include <vector>

#include "resolver/config/Credentials.h"
#include "resolver/util/Future.h"

namespace quarry {

struct Platform {
  // A serial context (util::SerialExecutionContext), made on first use and kept for the life
  // of the process: a blocking run on it does the run's work on the waiting thread; its own
  // thread, for work nobody waits for, ends when idle and starts again on demand.
  static const util::ExecutionContextPtr& globalExecutionContext();

  // Installs the HTTP download engine unless an engine is installed already (a test may have
  // installed its own), and the shared configuration store's credentials reader. Once per
  // process; later calls do nothing.
  static void ensureInstalled();

  // The repository credentials of one shared tool configuration file: the store opened at
  // path (no file: none), its "repositories.credentials" entries with their user and password
  // options resolved now. A store or entry that cannot be read throws.
  static std::vector<credentials::DirectCredentials> sharedConfigCredentials(
      const std::string& path);
};

}  // namespace quarry
