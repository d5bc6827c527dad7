#pragma once
// Process descriptors: a descriptor that keeps naming one process after it ended, so that a
// signal sent through it never reaches a later process that got the same id. The C library's
// wrappers are not declared for C++ here, so the system calls are made directly.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace zarn::base {

// A descriptor of the process, or -1 (errno set) when it does not exist or the kernel has none.
inline int pidfdOpen(pid_t pid) noexcept {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// 0 when the signal was sent, else -1 (ESRCH once the process has ended).
inline int pidfdSendSignal(int pidfd, int sig) noexcept {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
  (void)pidfd;
  (void)sig;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace zarn::base
