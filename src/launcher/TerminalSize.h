#pragma once
// The terminal-size file "terminfo" of a run folder: "<columns> <lines>" of the launcher's
// terminal ("0 0" without one), kept current by a propagator thread while the run lasts.
#include <string>

namespace zarn::launcher::ZarnProcessLauncher {

// The text the file gets now.
std::string terminalDimsText();

// Writes the file when its text differs from the last written, or always with `force` (a
// folder just prepared has no file yet, whatever another folder got).
void writeTerminalDims(const std::string& folder, bool force = false);

// A thread that writes the file every 100 ms until a pass fails (its folder removed).
// The first write of a folder's file, when the file already holds the current size text: the
// file is kept as it is (no removal, no rewrite) and the text becomes the last one written.
// False when the file is missing, is no regular file or holds another text.
bool keepTerminalDims(const std::string& folder);

void startPropagator(const std::string& folder);

}  // namespace zarn::launcher::ZarnProcessLauncher
