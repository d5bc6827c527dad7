/* The floor of a no-daemon run: the least a launcher must do around the child JVM. It makes the
 * run folder (a fresh random name under out/zarn-no-daemon, owner-only, with "sandbox" and the
 * terminal-size file "terminfo"), starts the command in the sandbox, stays its parent and waits
 * for it, removes the folder, and exits with the command's exit code.
 *
 *   nodaemon_floor PROGRAM [ARG...]      (run in the project folder; PROGRAM is a path)
 *
 * Like zarn, it hands the last references to the two folders to a ring of the kernel's
 * asynchronous I/O interface before removing them, so that freeing their disk blocks (on a disk
 * that discards freed blocks, a wait for the device per folder) happens after it has exited;
 * where the kernel refuses the ring, the removal frees them itself.
 *
 * It is a yardstick, not a launcher: it reads no configuration, cache or JVM home, builds no
 * command line or environment (the child gets this process's), handles no signals, and writes
 * "0 0" as the terminal size. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static int fail(const char* what) {
  fprintf(stderr, "nodaemon_floor: %s: %s\n", what, strerror(errno));
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: nodaemon_floor PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  unsigned value = 0;
  if (getrandom(&value, sizeof value, 0) != (ssize_t)sizeof value) return fail("getrandom");
  char run[64], sandbox[80], terminfo[80];
  snprintf(run, sizeof run, "out/zarn-no-daemon/%08x", value);
  snprintf(sandbox, sizeof sandbox, "%s/sandbox", run);
  snprintf(terminfo, sizeof terminfo, "%s/terminfo", run);
  if (mkdir(run, 0700) != 0) return fail(run);
  if (mkdir(sandbox, 0777) != 0) return fail(sandbox);
  int fd = open(terminfo, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, "0 0", 3) != 3 || close(fd) != 0) return fail(terminfo);
  pid_t pid = vfork();
  if (pid == 0) {
    if (chdir(sandbox) == 0) execve(argv[1], argv + 1, environ);
    _exit(127);
  }
  if (pid < 0) return fail("vfork");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("waitpid");
  }
  int held[2] = {open(sandbox, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                 open(run, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  int ring = -1;
  if (held[0] >= 0 && held[1] >= 0) {
    struct io_uring_params params = {0};
    ring = (int)syscall(__NR_io_uring_setup, 1, &params);
    if (ring >= 0 && syscall(__NR_io_uring_register, ring, IORING_REGISTER_FILES, held, 2) != 0) {
      close(ring);
      ring = -1;
    }
  }
  for (int i = 0; i < 2; ++i)
    if (held[i] >= 0) close(held[i]);
  if (rmdir(sandbox) != 0 || unlink(terminfo) != 0 || rmdir(run) != 0) return fail("removal");
  if (ring >= 0) close(ring);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
