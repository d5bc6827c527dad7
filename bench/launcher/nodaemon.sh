#!/usr/bin/env bash
# What no-daemon mode costs on top of the JVM: `zarn -i` running the test tool's no-op against the
# same java command run directly, with the real JDK and with a stand-in `java` that exits at once,
# all (and any older zarn given) alternated round by round in one table, repeated RUNS times.
# The floor (nodaemon_floor.c: the run folder, the spawn, the wait and the removal, nothing else)
# runs each direct command in the same rounds, so that zarn's own share shows apart from what any
# launcher that keeps the run folder and stays the child's parent pays. Reports per run the load
# average and, for each pair, the median of the differences round by round and the difference of
# the medians; then the median of each over the runs.
#
#   bench/launcher/nodaemon.sh [path/to/zarn] [rounds] [runs] [name=path/to/other/zarn ...]
#
# zarn defaults to build/rel/src/launcher/zarn; its build folder (ZARN_BUILD_DIR, else two levels
# above the executable) must hold the test daemon jar (configure with tests on and build the
# targets zarn and zarn_test_daemon_repo). Rounds default to 300, runs to 3. Each name=path adds
# that zarn (an older build, copied with `dd bs=4k`: see README.md) with both JVMs. WARMUP sets
# the unrecorded warm-up rounds, SEED the order within rounds, JVMS which JVMs are timed ("jdk
# stub", the default, or one of them: the JDK's own spread is large, so that its figures need
# many more rounds), OLD_FLOOR an older nodaemon_floor.c timed beside the current one
# ("floorold-*").
#
# Both projects name a JVM whose home is already in the launcher's cache: the real JDK's (the
# `java` on PATH) in one, a folder whose bin/java is the stand-in in the other, so that zarn takes
# the same road to either. The direct commands are the ones zarn runs, taken from zarn itself:
# before the rounds, each project's cached home points once at nodaemon_inherited.c, which
# records what zarn's child got (its arguments, its environment in order, the terminal-size file
# beside its sandbox); the direct command gets exactly these, in a run folder prepared once. The
# same recorder then runs as the direct command, and the two records of everything a child
# inherits (descriptors, signal mask and dispositions, limits, scheduling, ...) must be equal.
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
  command -v "$tool" >/dev/null || fail "missing $tool (scripts/install-deps bench installs it)"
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
# OLD_FLOOR=path/to/nodaemon_floor.c: an older floor too, timed beside the current one.
if [ -n "${OLD_FLOOR:-}" ]; then
  [ -f "$OLD_FLOOR" ] || fail "no older floor source at $OLD_FLOOR"
  cc -O2 -std=c11 -D_GNU_SOURCE -static -o "$work/floor-old" "$OLD_FLOOR" 2>>"$work/cc.log" ||
    cc -O2 -std=c11 -D_GNU_SOURCE -o "$work/floor-old" "$OLD_FLOOR" 2>>"$work/cc.log" ||
    { cat "$work/cc.log" >&2; fail "cannot compile $OLD_FLOOR"; }
fi
mkdir -p "$work/inspect-home/bin"
cc -O2 -std=c11 -D_GNU_SOURCE -static -DENVIRON_COPY="\"$work/environ\"" \
  -o "$work/inspect-home/bin/java" "$here/nodaemon_inherited.c" 2>>"$work/cc.log" ||
  cc -O2 -std=c11 -D_GNU_SOURCE -DENVIRON_COPY="\"$work/environ\"" \
    -o "$work/inspect-home/bin/java" "$here/nodaemon_inherited.c" 2>>"$work/cc.log" ||
  { cat "$work/cc.log" >&2; fail "cannot compile nodaemon_inherited.c"; }
mkdir -p "$work/stub-home/bin"
echo 'int main(void) { return 0; }' >"$work/stub.c"
cc -O2 -static -o "$work/stub-home/bin/java" "$work/stub.c" 2>>"$work/cc.log" ||
  cc -O2 -o "$work/stub-home/bin/java" "$work/stub.c" ||
  fail "cannot compile the stand-in java"

# project name, JVM home: a project whose cached JVM is that home, with the run folder that the
# direct command runs in (what zarn makes fresh at every run, prepared once here).
project() {
  local proj="$work/$1/proj" home=$2
  (umask 077 && mkdir -p "$proj/out/zarn-daemon/cache" "$proj/out/zarn-no-daemon/00000000/sandbox")
  echo "bench-$1" >"$proj/.zarn-jvm-version"
  echo bench >"$proj/.zarn-jvm-index-version"
  printf '["%s:",["%s"]]' "$version" "$jar" >"$proj/out/zarn-daemon/cache/zarn-daemon-classpath"
  cached_home "$1" "$home"
}
cached_home() { printf '["bench-%s:bench","%s"]' "$1" "$2" >"$work/$1/proj/out/zarn-daemon/cache/java-home"; }

row() { # command file, then name, directory, program and arguments
  local IFS=$'\t' file=$1
  shift
  echo "$*" >>"$file"
}
# command file: runs each of its commands once through the timer, the recorder's report (its
# standard error) to $work/report
record() { "$work/interleave" -n 1 -w 0 "$1" >/dev/null 2>"$work/report" || { cat "$work/report" >&2; fail "cannot run $1"; }; }

# project name, JVM home: what zarn -i runs there, taken from zarn with the recorder in the
# place of the JVM. Leaves the command's words in $work/NAME/argv (one a line, the run folder
# replaced by the prepared one, the recorder by the home's java), its environment in
# $work/NAME/environ, the terminal-size file in the prepared run folder, and the record, the
# run folder written as 00000000, in $work/NAME/zarn.record.
inspect() {
  local name=$1 home=$2 proj="$work/$1/proj"
  local prepared="$proj/out/zarn-no-daemon/00000000"
  cached_home "$name" "$work/inspect-home"
  : >"$work/inspect.tsv"
  row "$work/inspect.tsv" zarn "$proj" "$zarn" -i
  rm -f "$work/environ"
  record "$work/inspect.tsv"
  cached_home "$name" "$home"
  [ -s "$work/environ" ] || fail "the recorder did not run under zarn -i in $proj"
  mv "$work/environ" "$work/$name/environ"
  ! grep -q '^argv.*\\' "$work/report" || fail "an argument holds a character the record escapes"
  sed -E "s#$proj/out/zarn-no-daemon/[0-9a-f]{8}#$prepared#g" "$work/report" >"$work/$name/zarn.record"
  sed -n 's/^argv\[[0-9]*\]: //p' "$work/$name/zarn.record" >"$work/$name/argv"
  [ "$(head -n 1 "$work/$name/argv")" = "$work/inspect-home/bin/java" ] ||
    fail "zarn -i in $proj ran $(head -n 1 "$work/$name/argv"), not the cached home's java"
  sed -i "1s#.*#$home/bin/java#" "$work/$name/argv"
  grep -q "^cwd: $prepared/sandbox\$" "$work/$name/zarn.record" || fail "zarn's child did not run in a sandbox of $proj"
  sed -n 's/^\.\.\/terminfo: //p' "$work/$name/zarn.record" | tr -d '\n' >"$prepared/terminfo"
}
# project name, java, command file, row name[, launcher]: the command zarn -i runs there, with
# its environment, in its prepared run folder (or, through the launcher given, from the project
# folder)
direct() {
  local proj="$work/$1/proj" words=()
  local dir="$proj/out/zarn-no-daemon/00000000/sandbox" pre=()
  if [ -n "${5:-}" ]; then
    dir="$proj"
    pre=("$5")
  fi
  mapfile -t words <"$work/$1/argv"
  row "$3" "$4" "$dir" "env=$work/$1/environ" "${pre[@]}" "$2" "${words[@]:1}"
}
for p in jdk stub; do
  home="$jdk"
  [ "$p" = stub ] && home="$work/stub-home"
  project "$p" "$home"
  inspect "$p" "$home"
  # The recorder as the direct command must have got what it got under zarn.
  : >"$work/inspect.tsv"
  direct "$p" "$work/inspect-home/bin/java" "$work/inspect.tsv" direct
  record "$work/inspect.tsv"
  if ! diff "$work/$p/zarn.record" "$work/report" >"$work/$p/record.diff"; then
    cat "$work/$p/record.diff" >&2
    fail "the direct command in $p does not get what zarn's child gets (< zarn, > direct)"
  fi
done

commands="$work/commands.tsv"
: >"$commands"
jvms="${JVMS:-jdk stub}"
[[ " $jvms " == *" jdk "* || " $jvms " == *" stub "* ]] || fail "JVMS names jdk, stub or both, not '$jvms'"
if [[ " $jvms " == *" jdk "* ]]; then
  row "$commands" zarn-jdk "$work/jdk/proj" "$zarn" -i
  direct jdk "$jdk/bin/java" "$commands" java
  direct jdk "$jdk/bin/java" "$commands" floor-jdk "$work/floor"
  [ -z "${OLD_FLOOR:-}" ] || direct jdk "$jdk/bin/java" "$commands" floorold-jdk "$work/floor-old"
  for o in "${others[@]}"; do row "$commands" "${o%%=*}-jdk" "$work/jdk/proj" "${o#*=}" -i; done
fi
if [[ " $jvms " == *" stub "* ]]; then
  row "$commands" zarn-stub "$work/stub/proj" "$zarn" -i
  direct stub "$work/stub-home/bin/java" "$commands" stub
  direct stub "$work/stub-home/bin/java" "$commands" floor-stub "$work/floor"
  [ -z "${OLD_FLOOR:-}" ] || direct stub "$work/stub-home/bin/java" "$commands" floorold-stub "$work/floor-old"
  for o in "${others[@]}"; do row "$commands" "${o%%=*}-stub" "$work/stub/proj" "${o#*=}" -i; done
fi
# Every command once: each must exit with 0.
"$work/interleave" -n 1 -w 0 "$commands" >/dev/null 2>"$work/check.err" || { cat "$work/check.err" >&2; fail "a command failed"; }
for p in jdk stub; do
  left="$(find "$work/$p/proj/out/zarn-no-daemon" -mindepth 1 -maxdepth 1 ! -name 00000000)"
  [ -z "$left" ] || fail "zarn -i left a run folder behind: $left"
done

echo "zarn: $zarn ($version)"
echo "jdk: $jdk"
for o in "${others[@]}"; do echo "${o%%=*}: ${o#*=}"; done
echo

pairs=("zarn-jdk java" "floor-jdk java" "zarn-jdk floor-jdk"
  "zarn-stub stub" "floor-stub stub" "zarn-stub floor-stub"
  "floorold-jdk java" "floor-jdk floorold-jdk" "floorold-stub stub" "floor-stub floorold-stub")
for o in "${others[@]}"; do
  n="${o%%=*}"
  pairs+=("$n-jdk java" "$n-jdk floor-jdk" "zarn-jdk $n-jdk" "$n-stub stub" "$n-stub floor-stub" "zarn-stub $n-stub")
done
present=()
for pair in "${pairs[@]}"; do
  read -r a b <<<"$pair"
  cut -f1 "$commands" | grep -qx -- "$a" && cut -f1 "$commands" | grep -qx -- "$b" && present+=("$pair")
done
pairs=("${present[@]}")
summary="$work/summary"
: >"$summary"
for run in $(seq 1 "$runs"); do
  load="$(cut -d' ' -f1-3 /proc/loadavg)"
  "$work/interleave" -n "$rounds" -w "${WARMUP:-20}" -s "${SEED:-$run}" -r "$work/rounds" "$commands" >"$work/table"
  echo "== run $run of $runs (load average before: $load)"
  cat "$work/table"
  echo
  printf '%-26s %14s %14s\n' "pair, ms" "paired median" "median diff"
  for pair in "${pairs[@]}"; do
    read -r a b <<<"$pair"
    # The differences within each round, and the medians apart.
    awk -F'\t' -v a="$a" -v b="$b" -v run="$run" -v summary="$summary" '
      function median(v, n,   i, j, t) {
        for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
        return (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      }
      $2 == a { ta[$1] = $3 } $2 == b { tb[$1] = $3 }
      END {
        n = 0
        for (r in ta) if (r in tb) { n++; d[n] = ta[r] - tb[r]; xa[n] = ta[r]; xb[n] = tb[r] }
        if (n == 0) exit
        pm = median(d, n); dm = median(xa, n) - median(xb, n)
        printf "%-26s %+14.3f %+14.3f\n", a " - " b, pm, dm
        printf "%s\t%s - %s\t%.4f\t%.4f\n", run, a, b, pm, dm >>summary
      }' "$work/rounds"
  done
  echo
done

echo "== over the runs, ms (goal: zarn at most +2.5 ms over the direct command)"
printf '%-26s %-30s %9s   %-30s %9s\n' "pair" "paired median per run" "median" "median diff per run" "median"
for pair in "${pairs[@]}"; do
  read -r a b <<<"$pair"
  name="$a - $b"
  line=""
  for col in 3 4; do
    values="$(awk -F'\t' -v n="$name" -v c="$col" '$2 == n { printf "%+.3f\n", $c }' "$summary")"
    middle="$(sort -g <<<"$values" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
    line+="$(printf '%-30s %+9.3f   ' "$(tr '\n' ' ' <<<"$values")" "$middle")"
  done
  printf '%-26s %s\n' "$name" "$line"
done
