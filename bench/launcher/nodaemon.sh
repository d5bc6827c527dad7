#!/usr/bin/env bash
# What no-daemon mode costs on top of the JVM: `zarn -i` running the test tool's no-op against the
# same java command run directly, with the real JDK and with a stand-in `java` that exits at once,
# all four (and any older zarn given) alternated round by round in one table, repeated RUNS times.
# The floor (nodaemon_floor.c: the run folder, the spawn, the wait and the removal, nothing else)
# runs the stand-in's command in the same rounds, so that zarn's own share shows apart from what
# any launcher that keeps the run folder and stays the child's parent pays. Reports per run the
# load average and the differences of the medians, then their median.
#
#   bench/launcher/nodaemon.sh [path/to/zarn] [rounds] [runs] [name=path/to/other/zarn ...]
#
# zarn defaults to build/rel/src/launcher/zarn; its build folder (ZARN_BUILD_DIR, else two levels
# above the executable) must hold the test daemon jar (configure with tests on and build the
# targets zarn and zarn_test_daemon_repo). Rounds default to 300, runs to 3. Each name=path adds
# that zarn (an older build, copied with `dd bs=4k`: see README.md) with both JVMs. WARMUP sets
# the unrecorded warm-up rounds, SEED the order within rounds.
#
# Both projects name a JVM whose home is already in the launcher's cache: the real JDK's (the
# `java` on PATH) in one, a folder whose bin/java is the stand-in in the other, so that zarn takes
# the same road to either and the direct commands run exactly the program zarn runs.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"

fail() {
  echo "nodaemon.sh: $*" >&2
  exit 2
}

zarn="${1:-$top/build/rel/src/launcher/zarn}"
rounds="${2:-300}"
runs="${3:-3}"
shift $(($# < 3 ? $# : 3))
[ -x "$zarn" ] || fail "no zarn executable at $zarn (build it: cmake --build build/rel -j4 --target zarn zarn_test_daemon_repo)"
zarn="$(realpath "$zarn")"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || fail "rounds must be a positive number, not '$rounds'"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || fail "runs must be a positive number, not '$runs'"
others=()
for e in "$@"; do
  [[ "$e" =~ ^[A-Za-z0-9_.]+=.+$ ]] || fail "another zarn is name=path, not '$e'"
  [ -x "${e#*=}" ] || fail "no executable at ${e#*=}"
  others+=("${e%%=*}=$(realpath "${e#*=}")")
done

. "$here/build-folder.sh"
for tool in cc java; do
  command -v "$tool" >/dev/null || fail "missing $tool (scripts/install-deps installs it)"
done
jdk="$(java -XshowSettings:properties -version 2>&1 | sed -n 's/^ *java.home = //p' | head -n 1)"
[ -x "$jdk/bin/java" ] || fail "cannot find the home of the java on PATH (got '$jdk')"

work="$(mktemp -d "${TMPDIR:-/tmp}/zarn-nodaemon-XXXXXX")"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

cc -O2 -std=c11 -D_GNU_SOURCE -static -o "$work/interleave" "$here/interleave.c" 2>"$work/cc.log" ||
  cc -O2 -std=c11 -D_GNU_SOURCE -o "$work/interleave" "$here/interleave.c" 2>>"$work/cc.log" ||
  { cat "$work/cc.log" >&2; fail "cannot compile interleave.c"; }
cc -O2 -std=c11 -D_GNU_SOURCE -static -o "$work/floor" "$here/nodaemon_floor.c" 2>>"$work/cc.log" ||
  cc -O2 -std=c11 -D_GNU_SOURCE -o "$work/floor" "$here/nodaemon_floor.c" 2>>"$work/cc.log" ||
  { cat "$work/cc.log" >&2; fail "cannot compile nodaemon_floor.c"; }
mkdir -p "$work/stub-home/bin"
echo 'int main(void) { return 0; }' >"$work/stub.c"
cc -O2 -static -o "$work/stub-home/bin/java" "$work/stub.c" 2>>"$work/cc.log" ||
  cc -O2 -o "$work/stub-home/bin/java" "$work/stub.c" ||
  fail "cannot compile the stand-in java"

# project name, JVM home: a project whose cached JVM is that home; prints the direct command's
# run folder (what zarn makes fresh at every run, prepared once here).
project() {
  local proj="$work/$1/proj" home=$2
  mkdir -p "$proj/out/zarn-daemon/cache" "$proj/out/zarn-no-daemon/00000000/sandbox"
  echo "bench-$1" >"$proj/.zarn-jvm-version"
  echo bench >"$proj/.zarn-jvm-index-version"
  printf '["%s:",["%s"]]' "$version" "$jar" >"$proj/out/zarn-daemon/cache/zarn-daemon-classpath"
  printf '["bench-%s:bench","%s"]' "$1" "$home" >"$proj/out/zarn-daemon/cache/java-home"
}
project jdk "$jdk"
project stub "$work/stub-home"

commands="$work/commands.tsv"
row() { # name, directory, program and arguments
  local IFS=$'\t'
  echo "$*" >>"$commands"
}
direct() { # project name, java, row name[, launcher]: the command zarn -i runs there, in its
  # prepared run folder (or, through the launcher given, from the project folder)
  local run="$work/$1/proj/out/zarn-no-daemon/00000000"
  local dir="$run/sandbox" pre=()
  if [ -n "${4:-}" ]; then
    dir="$work/$1/proj"
    pre=("$4")
  fi
  row "$3" "$dir" "${pre[@]}" "$2" -Dfile.encoding=UTF-8 -Dsun.stdout.encoding=UTF-8 \
    -Dsun.stderr.encoding=UTF-8 -cp "$jar" zarn.daemon.ZarnNoDaemonMain "$run" regular false -i
}
check() { # name, directory, program and arguments: must exit with 0
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && "$@" >/dev/null 2>"$work/check.err") || { cat "$work/check.err" >&2; fail "$name failed"; }
}

: >"$commands"
row zarn-jdk "$work/jdk/proj" "$zarn" -i
direct jdk "$jdk/bin/java" java
row zarn-stub "$work/stub/proj" "$zarn" -i
direct stub "$work/stub-home/bin/java" stub
direct stub "$work/stub-home/bin/java" floor-stub "$work/floor"
for o in "${others[@]}"; do
  row "${o%%=*}-jdk" "$work/jdk/proj" "${o#*=}" -i
  row "${o%%=*}-stub" "$work/stub/proj" "${o#*=}" -i
done
while IFS=$'\t' read -r -a cmd; do check "${cmd[0]}" "${cmd[1]}" "${cmd[@]:2}"; done <"$commands"
for p in jdk stub; do
  left="$(find "$work/$p/proj/out/zarn-no-daemon" -mindepth 1 -maxdepth 1 ! -name 00000000)"
  [ -z "$left" ] || fail "zarn -i left a run folder behind: $left"
done

echo "zarn: $zarn ($version)"
echo "jdk: $jdk"
for o in "${others[@]}"; do echo "${o%%=*}: ${o#*=}"; done
echo

pairs=("zarn-jdk java" "zarn-stub stub" "floor-stub stub" "zarn-stub floor-stub")
for o in "${others[@]}"; do
  pairs+=("${o%%=*}-jdk java" "${o%%=*}-stub stub" "${o%%=*}-stub floor-stub")
done
summary="$work/summary"
: >"$summary"
for run in $(seq 1 "$runs"); do
  load="$(cut -d' ' -f1-3 /proc/loadavg)"
  "$work/interleave" -n "$rounds" -w "${WARMUP:-20}" -s "${SEED:-$run}" "$commands" >"$work/table"
  echo "== run $run of $runs (load average before: $load)"
  cat "$work/table"
  for pair in "${pairs[@]}"; do
    read -r a b <<<"$pair"
    awk -v a="$a" -v b="$b" -v run="$run" '
      NF == 7 && $1 == a { ma = $2 } NF == 7 && $1 == b { mb = $2 }
      END { if (ma != "" && mb != "") printf "%s\t%s - %s\t%+.3f\n", run, a, b, ma - mb }' \
      "$work/table" >>"$summary"
  done
  echo
done

echo "== differences of the medians, ms (goal: zarn at most +2.5 ms over the direct command)"
for pair in "${pairs[@]}"; do
  read -r a b <<<"$pair"
  name="$a - $b"
  values="$(awk -F'\t' -v n="$name" '$2 == n { print $3 }' "$summary")"
  middle="$(sort -g <<<"$values" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
  printf '%-24s runs: %s  median: %+.3f\n' "$name" "$(tr '\n' ' ' <<<"$values")" "$middle"
done
