/* Interleaving command timer: runs several commands one after another, round by round, in a fresh
 * random order each round, so that the noise of a shared machine falls on all of them alike; then
 * reports per command the median, p90 and p99 wall time and the peak resident memory, and the
 * ratios of the first command to each of the others.
 *
 *   interleave [-n ROUNDS] [-w WARMUP] [-s SEED] [-r ROUNDS_FILE] COMMAND_FILE
 *
 * COMMAND_FILE holds one command a line: name, working directory, program and its arguments,
 * separated by tabs (no quoting, no shell). Empty lines and lines starting with '#' are skipped.
 * The program is taken as a path, not looked up on PATH. A field "env=FILE" right after the
 * directory gives the command's whole environment instead of this timer's: FILE holds its entries
 * separated by null bytes, in order (the form of /proc/PID/environ). Every run gets /dev/null as
 * standard input and output and this timer's standard error, and no other descriptor of it; a
 * run that does not exit with 0 ends the measurement. With -r, every measured run is also written
 * to ROUNDS_FILE as a line "round<TAB>name<TAB>ms", so that commands can be paired round by round.
 *
 * It is written in C and linked statically because a child's peak resident set, as the kernel
 * reports it to wait4, includes the pages of its parent's image at the time of the spawn: a small
 * parent keeps that share below what the commands themselves use (the report shows this timer's
 * own peak, the resolution of the memory figures).
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

#define MAX_COMMANDS 16
#define MAX_ARGS 256

struct command {
  char* name;
  char* cwd;
  char* argv[MAX_ARGS + 1];
  char** envp; /* the whole environment: this timer's unless given */
  double* ms;  /* one wall time per measured round */
  long* rss;   /* peak resident set per measured round, KiB */
  long* rss_sorted;
};

static struct command cmds[MAX_COMMANDS];
static int ncmds;

static void die(const char* fmt, ...) __attribute__((format(printf, 1, 2), noreturn));
static void die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("interleave: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(2);
}

/* The null-separated entries of `path` as an environment. */
static char** read_environment(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) die("cannot open %s: %s", path, strerror(errno));
  size_t n = 0, cap = 16;
  char** envp = malloc(cap * sizeof *envp);
  char* entry = NULL;
  size_t size = 0;
  while (envp && getdelim(&entry, &size, 0, f) >= 0) {
    if (n + 2 > cap) envp = realloc(envp, (cap *= 2) * sizeof *envp);
    if (envp) envp[n++] = strdup(entry);
  }
  free(entry);
  fclose(f);
  if (!envp) die("out of memory");
  envp[n] = NULL;
  return envp;
}

static void read_commands(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) die("cannot open %s: %s", path, strerror(errno));
  char* line = NULL;
  size_t cap = 0;
  ssize_t len;
  int lineno = 0;
  while ((len = getline(&line, &cap, f)) >= 0) {
    lineno++;
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
    if (len == 0 || line[0] == '#') continue;
    if (ncmds == MAX_COMMANDS) die("%s: more than %d commands", path, MAX_COMMANDS);
    struct command* c = &cmds[ncmds];
    char* fields[MAX_ARGS + 2];
    int nf = 0;
    for (char* p = line; p; nf++) {
      if (nf == MAX_ARGS + 2) die("%s:%d: more than %d arguments", path, lineno, MAX_ARGS);
      fields[nf] = p;
      p = strchr(p, '\t');
      if (p) *p++ = 0;
    }
    if (nf < 3 || !fields[0][0] || !fields[2][0])
      die("%s:%d: want name<TAB>directory<TAB>program[<TAB>argument...]", path, lineno);
    c->name = strdup(fields[0]);
    c->cwd = strdup(fields[1][0] ? fields[1] : ".");
    int first = 2;
    c->envp = environ;
    if (strncmp(fields[2], "env=", 4) == 0) {
      c->envp = read_environment(fields[2] + 4);
      if (++first == nf) die("%s:%d: no program after %s", path, lineno, fields[2]);
    }
    for (int i = first; i < nf; i++) c->argv[i - first] = strdup(fields[i]);
    c->argv[nf - first] = NULL;
    if (access(c->argv[0], X_OK) != 0) die("%s: %s is not an executable file", c->name, c->argv[0]);
    ncmds++;
  }
  free(line);
  fclose(f);
  if (ncmds == 0) die("%s holds no command", path);
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* One run of c; returns the wall time in ms and stores the child's peak resident set. */
static double run_once(struct command* c, long* rss_kib) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, c->cwd);
  /* Whatever this timer was given beyond its three streams reaches no command. */
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid;
  double start = now_ms();
  int err = posix_spawn(&pid, c->argv[0], &fa, NULL, c->argv, c->envp);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) die("%s: cannot start %s: %s", c->name, c->argv[0], strerror(err));
  int status;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) die("wait4: %s", strerror(errno));
  }
  double ms = now_ms() - start;
  if (WIFSIGNALED(status)) die("%s: killed by signal %d", c->name, WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) die("%s: exited with %d", c->name, WEXITSTATUS(status));
  *rss_kib = ru.ru_maxrss;
  return ms;
}

static uint64_t rng_state;
static uint64_t next_random(void) { /* splitmix64 */
  uint64_t z = (rng_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

static void shuffle(int* order, int n) {
  for (int i = n - 1; i > 0; i--) {
    int j = (int)(next_random() % (uint64_t)(i + 1));
    int t = order[i];
    order[i] = order[j];
    order[j] = t;
  }
}

static int cmp_double(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static int cmp_long(const void* a, const void* b) {
  long x = *(const long*)a, y = *(const long*)b;
  return x < y ? -1 : x > y;
}

/* Quantile q of sorted values, interpolated between the two nearest ranks. */
static double quantile(const double* v, int n, double q) {
  double pos = q * (n - 1);
  int i = (int)pos;
  if (i >= n - 1) return v[n - 1];
  return v[i] + (v[i + 1] - v[i]) * (pos - i);
}

static long parse_count(const char* s, const char* what) {
  char* end;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (errno || *end || end == s || v < 0 || v > 10000000)
    die("%s wants a count, not '%s'", what, s);
  return v;
}

static const char usage[] =
    "usage: interleave [-n ROUNDS] [-w WARMUP] [-s SEED] [-r ROUNDS_FILE] COMMAND_FILE";

int main(int argc, char** argv) {
  long rounds = 500, warmup = 20;
  uint64_t seed = 1;
  const char* rounds_file = NULL;
  int opt;
  while ((opt = getopt(argc, argv, "n:w:s:r:")) != -1) {
    switch (opt) {
      case 'n':
        rounds = parse_count(optarg, "-n");
        break;
      case 'w':
        warmup = parse_count(optarg, "-w");
        break;
      case 's':
        seed = (uint64_t)parse_count(optarg, "-s");
        break;
      case 'r':
        rounds_file = optarg;
        break;
      default:
        die("%s", usage);
    }
  }
  if (optind != argc - 1) die("%s", usage);
  if (rounds < 1) die("-n wants at least one round");
  read_commands(argv[optind]);
  rng_state = seed;

  for (int i = 0; i < ncmds; i++) {
    cmds[i].ms = malloc(sizeof(double) * (size_t)rounds);
    cmds[i].rss = malloc(sizeof(long) * (size_t)rounds);
    cmds[i].rss_sorted = malloc(sizeof(long) * (size_t)rounds);
    if (!cmds[i].ms || !cmds[i].rss || !cmds[i].rss_sorted) die("out of memory");
  }
  int order[MAX_COMMANDS];
  for (int i = 0; i < ncmds; i++) order[i] = i;
  for (long r = -warmup; r < rounds; r++) {
    shuffle(order, ncmds);
    for (int k = 0; k < ncmds; k++) {
      struct command* c = &cmds[order[k]];
      long rss;
      double ms = run_once(c, &rss);
      if (r >= 0) {
        c->ms[r] = ms;
        c->rss[r] = rss;
      }
    }
  }

  if (rounds_file) {
    FILE* f = fopen(rounds_file, "w");
    if (!f) die("cannot open %s: %s", rounds_file, strerror(errno));
    for (long r = 0; r < rounds; r++)
      for (int i = 0; i < ncmds; i++) fprintf(f, "%ld\t%s\t%.4f\n", r, cmds[i].name, cmds[i].ms[r]);
    if (fclose(f) != 0) die("cannot write %s: %s", rounds_file, strerror(errno));
  }

  double med[MAX_COMMANDS], p99[MAX_COMMANDS];
  printf("%ld rounds after %ld warm-up rounds, commands in random order each round (seed %llu)\n\n",
         rounds, warmup, (unsigned long long)seed);
  printf("%-12s %9s %9s %9s %9s   %9s %9s\n", "command", "median", "p90", "p99", "min", "RSS med",
         "RSS max");
  printf("%-12s %9s %9s %9s %9s   %9s %9s\n", "", "ms", "ms", "ms", "ms", "MiB", "MiB");
  for (int i = 0; i < ncmds; i++) {
    struct command* c = &cmds[i];
    qsort(c->ms, (size_t)rounds, sizeof(double), cmp_double);
    memcpy(c->rss_sorted, c->rss, sizeof(long) * (size_t)rounds);
    qsort(c->rss_sorted, (size_t)rounds, sizeof(long), cmp_long);
    med[i] = quantile(c->ms, (int)rounds, 0.5);
    p99[i] = quantile(c->ms, (int)rounds, 0.99);
    printf("%-12s %9.3f %9.3f %9.3f %9.3f   %9.2f %9.2f\n", c->name, med[i],
           quantile(c->ms, (int)rounds, 0.9), p99[i], c->ms[0], c->rss_sorted[rounds / 2] / 1024.0,
           c->rss_sorted[rounds - 1] / 1024.0);
  }
  if (ncmds > 1) {
    printf("\n%-24s %9s %9s %11s\n", "ratio", "median", "p99", "median diff");
    for (int i = 1; i < ncmds; i++) {
      char label[64];
      snprintf(label, sizeof label, "%s/%s", cmds[0].name, cmds[i].name);
      printf("%-24s %8.2fx %8.2fx %+8.3f ms\n", label, med[0] / med[i], p99[0] / p99[i],
             med[0] - med[i]);
    }
  }
  struct rusage self;
  getrusage(RUSAGE_SELF, &self);
  printf("\n(memory resolution: a run's peak includes up to this timer's own %.2f MiB)\n",
         self.ru_maxrss / 1024.0);
  return 0;
}
