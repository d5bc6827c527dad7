#pragma once
// A seam of the subprocess runner that only tests set: nothing in the product does.
namespace zarn::launcher::DaemonRpc::detail {

// Runs on the serving thread right after a requested subprocess has started, before the
// runner records it (null: nothing). A test widens the moment with a delay.
extern void (*afterSubprocessStart)();

// Runs on the serving thread once the signal clean-up of a request is registered, before the
// runner takes the lock under which it starts the subprocess (null: nothing). A test lets the
// clean-up begin there.
extern void (*beforeSubprocessStart)();

}  // namespace zarn::launcher::DaemonRpc::detail
