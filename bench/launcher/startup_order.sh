#!/usr/bin/env bash
# Makes src/launcher/startup-order.txt: the symbols that the launcher's start-up roads touch, in
# the order they first touch them, for the linker to lay out together (see src/launcher/CMakeLists.txt).
#
#   bench/launcher/startup_order.sh [build-dir] [output-file]
#   bench/launcher/startup_order.sh --check [build-dir] [order-file]
#
# The build dir is a Release build without sanitizers whose zarn is linked with the start-up order
# (so its libraries have a section per function and datum) and that holds the test daemon jar:
#   cmake --build build/rel -j4 --target zarn zarn_test_daemon_repo
# The roads traced (valgrind's lackey tool: every instruction fetch, load and store) are a warm
# no-op, a warm command that prints, a warm command with an exit code, and `zarn -i` with a
# stand-in `java`, both through a JVM whose home is cached (the road of any JVM but "system")
# and through the "system" JVM, and a warm command and `zarn -i` with a proxy (user and password)
# in settings.xml, whose set-up the launcher takes from its record; then the string functions that the C library picks for this processor, read
# from a running zarn (under valgrind it picks others). Run it again after larger changes of the
# start-up roads; a stale order only costs pages, never correctness.
#
# With --check nothing is written: the roads are traced the same way, and every symbol they touch
# that the order file lacks is listed; the exit code is 1 when there is any (the order is stale),
# 0 otherwise. The build dir must then be linked with that order file.
set -euo pipefail
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$top/build/rel}" && pwd)"
out="${2:-$top/src/launcher/startup-order.txt}"
zarn="$build/src/launcher/zarn"
jar="$build/tests/tools/zarn-test-daemon.jar"
for tool in valgrind python3 nm readelf; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
[ -x "$zarn" ] || { echo "no zarn in $build" >&2; exit 2; }
[ -f "$jar" ] || { echo "no test daemon jar in $build" >&2; exit 2; }

work="$(mktemp -d)"
cleanup() {
  rm -f "$work/proj/out/zarn-daemon/processId"
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT
version="$(sed -n 's/.*zarnVersion = "\(.*\)";/\1/p' "$build/generated/launcher/BuildConstants.h")"
(umask 077 && mkdir -p "$work/proj/out/zarn-daemon/cache" "$work/bin" "$work/cached/out/zarn-daemon/cache")
echo system >"$work/proj/.zarn-jvm-version"
printf '["%s:",["%s"]]' "${version:-0.1.0}" "$jar" >"$work/proj/out/zarn-daemon/cache/zarn-daemon-classpath"
echo 'int main(void) { return 0; }' >"$work/stub.c"
cc -O2 -static -o "$work/bin/java" "$work/stub.c" 2>/dev/null || cc -O2 -o "$work/bin/java" "$work/stub.c"
# A project whose JVM's home (a folder holding the stand-in as bin/java) is in the cache.
echo order >"$work/cached/.zarn-jvm-version"
echo order >"$work/cached/.zarn-jvm-index-version"
cp "$work/proj/out/zarn-daemon/cache/zarn-daemon-classpath" "$work/cached/out/zarn-daemon/cache/"
printf '["order:order","%s"]' "$work" >"$work/cached/out/zarn-daemon/cache/java-home"
# The user's settings name a proxy: the first run records its set-up, the traced ones take it.
mkdir -p "$work/m2"
cp "$here/proxy-settings.xml" "$work/m2/settings.xml"
cd "$work/proj"
"$zarn" println:warm >/dev/null # starts the daemon
MAVEN_HOME="$work/m2" "$zarn" println:warm >/dev/null

# Each road runs once untraced first: the proxy record is one file that the roads with and
# without settings.xml each make anew, and a trace of that would be a provisioner start, not the
# warm road.
trace() {
  local name=$1
  shift
  "$@" >/dev/null 2>&1 || true
  valgrind --tool=lackey --trace-mem=yes --log-file="$work/$name.trace" "$@" >/dev/null 2>&1 || true
}
trace noop "$zarn"
trace print "$zarn" println:x
trace exit "$zarn" exit:3
(cd "$work/cached" && trace nodaemon-cached "$zarn" -i)
PATH="$work/bin:$PATH" trace nodaemon "$zarn" -i
MAVEN_HOME="$work/m2" trace proxy "$zarn" println:x
PATH="$work/bin:$PATH" MAVEN_HOME="$work/m2" trace nodaemon-proxy "$zarn" -i

"$zarn" sleep:5000 >/dev/null &
pid=$!
sleep 0.7
# The warm roads first, the one with a proxy right after the others: what only it touches then
# lies beside theirs, within the pages that their faults map anyway.
python3 "$here/startup_order.py" "$zarn" "$work/noop.trace" "$work/print.trace" "$work/exit.trace" \
  "$work/proxy.trace" "$work/nodaemon-cached.trace" "$work/nodaemon.trace" \
  "$work/nodaemon-proxy.trace" --live "$pid" >"$work/order.txt"
wait "$pid" || true
if [ "$check" = 1 ]; then
  # The linker's own section bounds (__start_X, __stop_X) are no symbols it can place.
  missing="$(grep -vxF -f "$out" "$work/order.txt" | grep -vE '^__(start|stop)_' || true)"
  if [ -n "$missing" ]; then
    echo "$(grep -c . <<<"$missing") symbols that the start-up roads touch are missing from $out:"
    echo "$missing"
    echo "The order is stale: run bench/launcher/startup_order.sh ${build} to make it anew."
    exit 1
  fi
  echo "$out holds every symbol that the start-up roads touch"
  exit 0
fi
mv "$work/order.txt" "$out"
echo "$(wc -l <"$out") symbols written to $out"
