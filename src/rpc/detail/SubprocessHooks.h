#pragma once
// A seam of the subprocess runner that only tests set: nothing in the product does.
namespace zarn::launcher::DaemonRpc::detail {

// Runs on the serving thread right after a requested subprocess has started, before the
// runner records it (null: nothing). A test widens the moment with a delay.
extern void (*afterSubprocessStart)();

}  // namespace zarn::launcher::DaemonRpc::detail
