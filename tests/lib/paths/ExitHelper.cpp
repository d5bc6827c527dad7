// Starts a child as told and exits without waiting for it, so a test can see what the exit
// hooks leave behind.
//   paths_exit_helper <pid-file> destroy|keep <command...>
// The process ids of the child and of its descendants are written to <pid-file>, one a line,
// before the helper exits.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/paths/Files.h"
#include "lib/paths/Proc.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const dupra::Path pidFile(argv[1]);
  const bool destroyOnExit = std::string(argv[2]) == "destroy";
  std::vector<std::string> words(argv + 3, argv + argc);
  auto child = dupra::proc(words).spawn(std::nullopt, std::nullopt, dupra::Inherit, dupra::Inherit,
                                        dupra::Inherit, false, true, 100, destroyOnExit);
  // Let a shell start its own children before the exit.
  std::vector<dupra::ProcessHandle> below;
  for (int i = 0; i < 500 && below.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    below = child->wrapped().toHandle().descendants();
  }
  std::string text = std::to_string(child->wrapped().pid()) + "\n";
  for (const auto& h : below) text += std::to_string(h.pid()) + "\n";
  dupra::write.over(pidFile, text, 0, false, true);
  return 0;
}
