/* A stand-in `java` that reports, on its standard error, everything it inherited from whoever
 * started it: the argument vector, the environment in its order, the working folder and the
 * run folder's terminal-size file beside it, the open descriptors with their flags, the signal
 * mask and dispositions, the resource limits, the scheduling (policy, nice value, affinity, timer
 * slack, I/O priority), the process group, session and terminal, the namespaces and control
 * group, and the prctl settings a child keeps across exec. Then it exits with 0.
 *
 * nodaemon_inherit.sh puts it in the place of the JVM, once under `zarn -i` and once under the
 * direct command, and compares the two reports. Every line is "key: value"; text is escaped so
 * that one entry stays one line. Built with -DENVIRON_COPY='"PATH"', it also writes its environment
 * to that file as it came, entries ended by null bytes (the form of /proc/PID/environ). */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

static void escaped(const char* key, const char* s) {
  fprintf(stderr, "%s: ", key);
  for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
    if (*p == '\\')
      fputs("\\\\", stderr);
    else if (*p < 0x20 || *p == 0x7f)
      fprintf(stderr, "\\x%02x", *p);
    else
      fputc(*p, stderr);
  }
  fputc('\n', stderr);
}

/* The whole file, lines prefixed with the key; only lines starting with one of `only` (when
 * given). */
static void file(const char* key, const char* path, const char* const* only) {
  FILE* f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "%s: (cannot open %s: %s)\n", key, path, strerror(errno));
    return;
  }
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\n")] = 0;
    int keep = only == NULL;
    for (const char* const* o = only; o && *o && !keep; ++o)
      keep = strncmp(line, *o, strlen(*o)) == 0;
    if (keep) escaped(key, line);
  }
  fclose(f);
}

static void link_of(const char* key, const char* path) {
  char buf[4096];
  ssize_t n = readlink(path, buf, sizeof buf - 1);
  if (n < 0) {
    fprintf(stderr, "%s: (%s)\n", key, strerror(errno));
    return;
  }
  buf[n] = 0;
  escaped(key, buf);
}

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    char key[32];
    snprintf(key, sizeof key, "argv[%d]", i);
    escaped(key, argv[i]);
  }
  int n = 0;
  for (char** e = environ; *e; ++e, ++n) escaped("env", *e);
#ifdef ENVIRON_COPY
  FILE* copy = fopen(ENVIRON_COPY, "w");
  for (char** e = environ; copy && *e; ++e) fwrite(*e, 1, strlen(*e) + 1, copy);
  if (!copy || fclose(copy) != 0)
    fprintf(stderr, "environment copy: (cannot write %s)\n", ENVIRON_COPY);
#endif
  fprintf(stderr, "env count: %d\n", n);
  char cwd[4096];
  escaped("cwd", getcwd(cwd, sizeof cwd) ? cwd : "(unknown)");
  file("../terminfo", "../terminfo", NULL);
  fprintf(stderr, "umask: %04o\n", (unsigned)umask(022));

  /* Descriptors, without the one that lists them. */
  DIR* d = opendir("/proc/self/fd");
  int own = d ? dirfd(d) : -1;
  for (struct dirent* e; d && (e = readdir(d));) {
    if (e->d_name[0] == '.' || atoi(e->d_name) == own) continue;
    char path[300], key[300];
    snprintf(path, sizeof path, "/proc/self/fd/%s", e->d_name);
    snprintf(key, sizeof key, "fd %s", e->d_name);
    link_of(key, path);
    snprintf(path, sizeof path, "/proc/self/fdinfo/%s", e->d_name);
    static const char* const info[] = {"flags:", "pos:", NULL};
    file(key, path, info);
  }
  if (d) closedir(d);

  /* Not "SigQ:": its count is of the signals queued to every process of the same user, which
   * other programs change at any moment; its limit is among the limits. */
  static const char* const status[] = {"SigPnd:",
                                       "ShdPnd:",
                                       "SigBlk:",
                                       "SigIgn:",
                                       "SigCgt:",
                                       "CapInh:",
                                       "CapPrm:",
                                       "CapEff:",
                                       "CapBnd:",
                                       "CapAmb:",
                                       "NoNewPrivs:",
                                       "Seccomp:",
                                       "Speculation",
                                       "Cpus_allowed_list:",
                                       "Mems_allowed_list:",
                                       "Umask:",
                                       "THP_enabled:",
                                       "Uid:",
                                       "Gid:",
                                       "Groups:",
                                       "untag_mask:",
                                       "x86_Thread_features",
                                       NULL};
  file("status", "/proc/self/status", status);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa;
    if (sigaction(sig, NULL, &sa) != 0) continue;
    if (sa.sa_handler != SIG_DFL || sa.sa_flags != 0)
      fprintf(stderr, "signal %d: handler %s flags %#x\n", sig,
              sa.sa_handler == SIG_IGN ? "ignore" : "other", (unsigned)sa.sa_flags);
  }
  file("limits", "/proc/self/limits", NULL);

  fprintf(stderr, "sched policy: %d\n", sched_getscheduler(0));
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  fprintf(stderr, "nice: %d%s\n", nice, errno ? " (error)" : "");
  fprintf(stderr, "ioprio: %ld\n", syscall(SYS_ioprio_get, 1 /* process */, 0));
  fprintf(stderr, "timer slack ns: %d\n", prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
  int pdeath = 0;
  prctl(PR_GET_PDEATHSIG, &pdeath, 0, 0, 0);
  fprintf(stderr, "parent-death signal: %d\n", pdeath);
  fprintf(stderr, "dumpable: %d\n", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
  fprintf(stderr, "no-new-privs: %d\n", prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0));
  fprintf(stderr, "thp disabled: %d\n", prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0));
  fprintf(stderr, "personality: %#x\n", (unsigned)personality(0xffffffff));
  fprintf(stderr, "process group is own: %d\n", getpgrp() == getpid());
  fprintf(stderr, "process group is parent's: %d\n", getpgrp() == getpgid(getppid()));
  fprintf(stderr, "session is parent's: %d\n", getsid(0) == getsid(getppid()));
  fprintf(stderr, "isatty 0 1 2: %d %d %d\n", isatty(0), isatty(1), isatty(2));
  file("oom_score_adj", "/proc/self/oom_score_adj", NULL);
  file("autogroup", "/proc/self/autogroup", NULL);
  file("cgroup", "/proc/self/cgroup", NULL);
  file("loginuid", "/proc/self/loginuid", NULL);
  static const char* const ns[] = {"cgroup", "ipc", "mnt", "net", "pid", "time", "user", "uts"};
  for (size_t i = 0; i < sizeof ns / sizeof ns[0]; ++i) {
    char path[64], key[64];
    snprintf(path, sizeof path, "/proc/self/ns/%s", ns[i]);
    snprintf(key, sizeof key, "namespace %s", ns[i]);
    link_of(key, path);
  }
  /* The tty_nr field of stat (7th): the controlling terminal. */
  FILE* st = fopen("/proc/self/stat", "r");
  if (st) {
    char buf[1024];
    size_t got = fread(buf, 1, sizeof buf - 1, st);
    buf[got] = 0;
    fclose(st);
    const char* p = strrchr(buf, ')');
    int tty = 0;
    if (p && sscanf(p + 2, "%*c %*d %*d %*d %d", &tty) == 1) fprintf(stderr, "tty_nr: %d\n", tty);
  }
  return 0;
}
