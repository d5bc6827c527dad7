#!/usr/bin/env bash
# A warm no-op command through zarn against its peers, interleaved run by run in one measurement:
# the Nailgun C client running a no-op class on its server, and the floor (floor.c, the least a
# native client must do against the same warm daemon). With --no-daemon: `zarn -i` against the
# same java command run directly, once with the real JDK and once with a stand-in `java` that exits
# at once (the launcher's own cost without the JVM's noise).
#
#   bench/launcher/interleave.sh [--no-daemon] [path/to/zarn] [rounds] [name=command ...]
#
# zarn defaults to build/rel/src/launcher/zarn; its build folder (ZARN_BUILD_DIR, else two levels
# above the executable) must hold the test daemon jar: configure with tests on and build the
# targets zarn and zarn_test_daemon_repo. Each extra name=command is timed in the same rounds, in
# the project folder, split into words at blanks. WARMUP sets the warm-up rounds, SEED the order.
# Everything started here is stopped again on exit.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"

fail() {
  echo "interleave.sh: $*" >&2
  exit 2
}

mode=daemon
if [ "${1:-}" = "--no-daemon" ]; then
  mode=no-daemon
  shift
fi
zarn="${1:-$top/build/rel/src/launcher/zarn}"
[ -x "$zarn" ] || fail "no zarn executable at $zarn (build it: cmake --build build/rel -j4 --target zarn zarn_test_daemon_repo)"
zarn="$(realpath "$zarn")"
if [ "$mode" = daemon ]; then rounds="${2:-500}"; else rounds="${2:-100}"; fi
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || fail "rounds must be a positive number, not '$rounds'"
shift $(($# < 2 ? $# : 2))
extras=("$@")
for e in "${extras[@]}"; do
  [[ "$e" == ?*=?* ]] || fail "an extra command is name=command line, not '$e'"
  read -ra words <<<"${e#*=}"
  command -v "${words[0]}" >/dev/null || fail "extra command ${e%%=*}: no program ${words[0]}"
done

. "$here/build-folder.sh"

need="cc java javac"
[ "$mode" = daemon ] && need="$need ng-nailgun python3"
for tool in $need; do
  command -v "$tool" >/dev/null || fail "missing $tool (scripts/install-deps bench installs it)"
done
ng_jar=/usr/share/java/nailgun-server.jar
[ "$mode" = no-daemon ] || [ -f "$ng_jar" ] || fail "missing $ng_jar (Debian package nailgun; scripts/install-deps bench installs it)"
java="$(command -v java)"

work="$(mktemp -d "${TMPDIR:-/tmp}/zarn-interleave-XXXXXX")"
proj="$work/proj"
ddir="$proj/out/zarn-daemon"
ng_pid=""
cleanup() {
  local pid=""
  [ -f "$ddir/processId" ] && pid="$(cat "$ddir/processId" 2>/dev/null || true)"
  rm -f "$ddir/processId" # the daemon ends when its processId file is gone
  if [ -n "$ng_pid" ]; then
    kill "$ng_pid" 2>/dev/null || true
    wait "$ng_pid" 2>/dev/null || true
  fi
  if [[ "$pid" =~ ^[0-9]+$ ]]; then
    for _ in $(seq 1 100); do
      [ -d "/proc/$pid" ] || break
      sleep 0.05
    done
    if [ -d "/proc/$pid" ]; then
      echo "interleave.sh: daemon $pid did not stop; killing it" >&2
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Both tools are linked statically where the C library allows it (see their head comments).
build_c() {
  local out=$1
  shift
  cc -O2 -std=c11 -D_GNU_SOURCE -static -o "$out" "$@" 2>"$work/cc.log" ||
    cc -O2 -std=c11 -D_GNU_SOURCE -o "$out" "$@" 2>>"$work/cc.log" ||
    { cat "$work/cc.log" >&2; fail "cannot compile $*"; }
}
build_c "$work/interleave" "$here/interleave.c"

(umask 077 && mkdir -p "$ddir/cache")
echo system >"$proj/.zarn-jvm-version"
printf '["%s:",["%s"]]' "$version" "$jar" >"$ddir/cache/zarn-daemon-classpath"

commands="$work/commands.tsv"
row() { # name, directory, program and arguments, as one line of the timer's command file
  local IFS=$'\t'
  echo "$*" >>"$commands"
}
add_extras() {
  local e name words prog
  for e in "${extras[@]}"; do
    name="${e%%=*}"
    read -ra words <<<"${e#*=}"
    prog="$(command -v "${words[0]}")"
    row "$name" "$proj" "$prog" "${words[@]:1}"
  done
}
timer() { "$work/interleave" -n "$rounds" -w "${WARMUP:-$1}" -s "${SEED:-1}" "$commands"; }

echo "zarn: $zarn ($version)"
if [ "$mode" = daemon ]; then
  build_c "$work/floor" -DFLOOR_ZARN_VERSION="\"$version\"" "$here/floor.c"

  (cd "$proj" && "$zarn" println:warm) >"$work/warm.out" 2>&1 ||
    { cat "$work/warm.out" >&2; fail "zarn could not start the test daemon"; }
  grep -qx warm "$work/warm.out" || { cat "$work/warm.out" >&2; fail "the daemon did not run the warm-up command"; }
  rc=0
  (cd "$proj" && "$work/floor" exit:7) || rc=$?
  [ "$rc" -eq 7 ] || fail "the floor did not pass on the command's exit code (7 expected, got $rc)"

  mkdir -p "$work/ng"
  cat >"$work/ng/NoOp.java" <<'JAVA'
public class NoOp { public static void main(String[] args) {} }
JAVA
  javac -d "$work/ng" "$work/ng/NoOp.java"
  ng_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
  java -cp "$ng_jar:$work/ng" com.martiansoftware.nailgun.NGServer "127.0.0.1:$ng_port" >"$work/ng/server.log" 2>&1 &
  ng_pid=$!
  ng=(/usr/bin/ng-nailgun --nailgun-server 127.0.0.1 --nailgun-port "$ng_port" NoOp)
  for _ in $(seq 1 100); do
    "${ng[@]}" >/dev/null 2>&1 && break
    kill -0 "$ng_pid" 2>/dev/null || { cat "$work/ng/server.log" >&2; fail "the Nailgun server did not start"; }
    sleep 0.1
  done
  "${ng[@]}" >/dev/null 2>&1 || { cat "$work/ng/server.log" >&2; fail "the Nailgun server does not answer on port $ng_port"; }
  echo "nailgun: ${ng[*]}"
  echo "floor: $work/floor (static C, $here/floor.c)"
  echo

  row zarn "$proj" "$zarn"
  row nailgun "$proj" "${ng[@]}"
  row floor "$proj" "$work/floor"
  add_extras
  timer 50
  echo
  echo "goals: zarn/nailgun median <= 1.00x and p99 <= 1.30x; zarn/floor median <= 1.40x; zarn RSS <= 3 MiB"
else
  run="$proj/out/zarn-no-daemon/00000000"
  mkdir -p "$run/sandbox" "$work/bin"
  echo 'int main(void) { return 0; }' >"$work/stub.c"
  build_c "$work/bin/java" "$work/stub.c"
  direct=(-Dfile.encoding=UTF-8 -Dsun.stdout.encoding=UTF-8 -Dsun.stderr.encoding=UTF-8 -cp "$jar"
    zarn.daemon.ZarnNoDaemonMain "$run" regular false -i)
  (cd "$proj" && "$zarn" -i) || fail "zarn -i failed"
  (cd "$run/sandbox" && "$java" "${direct[@]}") || fail "the direct java command failed"

  echo "java: $java (the one on PATH, which zarn runs)"
  echo
  echo "== real JDK"
  row zarn-i "$proj" "$zarn" -i
  row java "$run/sandbox" "$java" "${direct[@]}"
  add_extras
  timer 10
  echo
  echo "== stand-in java that exits at once (the launcher's own cost)"
  : >"$commands"
  row zarn-i "$proj" "$zarn" -i
  row java-stub "$run/sandbox" "$work/bin/java" "${direct[@]}"
  add_extras
  rounds=$((rounds * 5))
  PATH="$work/bin:$PATH" timer 20
  echo
  echo "goal: zarn-i at most 2.5 ms over the direct command (median diff)"
fi
