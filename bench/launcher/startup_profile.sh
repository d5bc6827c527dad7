#!/usr/bin/env bash
# Start-up profile of the launcher: hyperfine median and minimum, instructions (callgrind) and
# system calls (strace -f -c) for a no-op command through a warm daemon, and for `zarn -i`
# (no daemon) with a stand-in `java` that exits at once, so only the launcher's own road counts;
# each also with a proxy (user and password) in settings.xml, whose set-up the launcher takes
# from its record; and the peak resident set (the least of 20 runs; with -i it is the larger of
# the launcher's and the stand-in's).
#
#   bench/launcher/startup_profile.sh [build-dir] [zarn-executable]
#
# The build dir must hold the test daemon jar (ninja zarn zarn_test_daemon_repo); a Release
# build without sanitizers is meant. A second executable (e.g. an older build) can be profiled
# against the same project.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$here/build-rel}" && pwd)"
zarn="$(realpath "${2:-$build/src/launcher/zarn}")"
jar="$build/tests/tools/zarn-test-daemon.jar"
runs="${RUNS:-200}"
for tool in hyperfine valgrind strace python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
[ -f "$jar" ] || { echo "no test daemon jar in $build" >&2; exit 2; }

work="$(mktemp -d)"
cleanup() { rm -f "$work/proj/out/zarn-daemon/processId"; sleep 0.2; rm -rf "$work"; }
trap cleanup EXIT
version="$(sed -n 's/.*zarnVersion = "\(.*\)";/\1/p' "$build/generated/launcher/BuildConstants.h")"
(umask 077 && mkdir -p "$work/proj/out/zarn-daemon/cache" "$work/bin")
echo system > "$work/proj/.zarn-jvm-version"
printf '["%s:",["%s"]]' "${version:-0.1.0}" "$jar" > "$work/proj/out/zarn-daemon/cache/zarn-daemon-classpath"
cp /bin/true "$work/bin/java"
# The least peak resident set of 20 runs, each started as the interleave timer starts its
# commands (posix_spawn, so that no copy of a bigger parent counts).
cat >"$work/peak-rss.c" <<'C'
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
extern char** environ;
int main(int argc, char** argv) {
  long least = -1;
  for (int i = 0; i < 20 && argc > 1; i++) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, argv[1], &fa, NULL, argv + 1, environ) != 0) return 1;
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) return 1;
    if (least < 0 || ru.ru_maxrss < least) least = ru.ru_maxrss;
  }
  printf("%ld\n", least);
  return 0;
}
C
cc -O2 -static -o "$work/peak-rss" "$work/peak-rss.c" 2>/dev/null || cc -O2 -o "$work/peak-rss" "$work/peak-rss.c"
mkdir -p "$work/m2"
cp "$here/bench/launcher/proxy-settings.xml" "$work/m2/settings.xml"
cd "$work/proj"
"$zarn" println:warm >/dev/null   # starts the daemon
MAVEN_HOME="$work/m2" "$zarn" println:warm >/dev/null   # records the proxy set-up

profile() {
  local label=$1; shift
  hyperfine -N --warmup 20 --runs "$runs" --export-json "$work/hf.json" "$zarn $*" >/dev/null 2>&1
  local times ir calls rss
  times=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.2f ms | %.2f ms" % (r["median"]*1e3, r["min"]*1e3))' "$work/hf.json")
  ir=$(valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$zarn" "$@" 2>&1 >/dev/null | sed -n 's/.*I *refs: *//p')
  strace -f -c -o "$work/sc.txt" "$zarn" "$@" >/dev/null 2>&1 || true
  calls=$(awk '$NF == "total" { print $4 }' "$work/sc.txt")
  rss=$("$work/peak-rss" "$zarn" "$@")
  echo "| $label | $times | $ir | $calls | $rss KiB |"
}

echo "launcher: $zarn"
echo "| command | median | min | instructions | syscalls | peak RSS |"
echo "|---|---|---|---|---|---|"
profile "zarn println:x (warm daemon)" println:x
PATH="$work/bin:$PATH" profile "zarn -i (stand-in java)" -i
MAVEN_HOME="$work/m2" profile "zarn println:x (warm daemon, proxy)" println:x
PATH="$work/bin:$PATH" MAVEN_HOME="$work/m2" profile "zarn -i (stand-in java, proxy)" -i
