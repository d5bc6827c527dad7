#pragma once
// A hook the daemon client calls before it waits: for a held lock, a starting daemon, or the
// command's run. The launcher gathers its log entries and writes them out here, so that no entry
// waits unwritten while the launcher does.
namespace zarn::client {

// Installs fn(arg), or none when fn is null. Set by the process's main thread.
void setBeforeWait(void (*fn)(void*), void* arg);
// Runs the installed hook, if any.
void beforeWait();

}  // namespace zarn::client
