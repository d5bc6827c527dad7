#!/usr/bin/env bash
# Round trip of a no-op command through a warm daemon: zarn against the Nailgun C client
# running its own no-op class against its server, both timed with hyperfine on this machine.
# Also reports the launcher's peak resident memory in daemon mode.
#
#   bench/daemon_roundtrip.sh [build-dir]     (a Release build without sanitizers is meant)
#
# Goals: median at most 1.5x Nailgun's, p99 at most 2x; peak RSS under 10 MiB.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
jar="$build/tests/tools/zarn-test-daemon.jar"
runs="${RUNS:-300}"
for tool in hyperfine ng-nailgun java javac python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
[ -f "$jar" ] || { echo "no test daemon jar in $build (build the tests first)" >&2; exit 2; }

zarn="$build/src/launcher/zarn"
work="$(mktemp -d)"
ng_pid=""
cleanup() {
  rm -f "$work/proj/out/zarn-daemon/processId"
  if [ -n "$ng_pid" ]; then kill "$ng_pid" 2>/dev/null || true; fi
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

setup_project() {
  (umask 077 && mkdir -p "$1/out/zarn-daemon/cache")
  echo system > "$1/.zarn-jvm-version"
  printf '["%s:",["%s"]]' "$2" "$jar" > "$1/out/zarn-daemon/cache/zarn-daemon-classpath"
}
version="$(sed -n 's/.*zarnVersion = "\(.*\)";/\1/p' "$build/generated/launcher/BuildConstants.h")"
version="${version:-0.1.0}"
echo "launcher: $zarn"

setup_project "$work/proj" "$version"
cd "$work/proj"
"$zarn" >/dev/null    # starts and warms the daemon

# Nailgun: its server with a no-op class on the class path.
mkdir -p "$work/ng"
cat > "$work/ng/NoOp.java" <<'JAVA'
public class NoOp { public static void main(String[] args) {} }
JAVA
javac -d "$work/ng" "$work/ng/NoOp.java"
ng_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
java -cp "/usr/share/java/nailgun-server.jar:$work/ng" com.martiansoftware.nailgun.NGServer "127.0.0.1:$ng_port" \
  >"$work/ng/server.log" 2>&1 &
ng_pid=$!
for _ in $(seq 1 100); do
  ng-nailgun --nailgun-port "$ng_port" NoOp >/dev/null 2>&1 && break
  sleep 0.1
done

hyperfine -N --warmup 30 --runs "$runs" --export-json "$work/times.json" \
  -n zarn "$zarn" \
  -n nailgun "ng-nailgun --nailgun-port $ng_port NoOp" >/dev/null

python3 - "$work/times.json" <<'PY'
import json, sys
data = {r["command"]: sorted(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
def q(ts, p):
    i = min(len(ts) - 1, max(0, int(round(p * (len(ts) - 1)))))
    return ts[i]
z, n = data["zarn"], data["nailgun"]
zm, nm, z99, n99 = q(z, .5), q(n, .5), q(z, .99), q(n, .99)
print(f"zarn     median {zm*1e3:7.3f} ms  p99 {z99*1e3:7.3f} ms")
print(f"nailgun  median {nm*1e3:7.3f} ms  p99 {n99*1e3:7.3f} ms")
print(f"ratio    median {zm/nm:5.2f}x (goal <= 1.5)  p99 {z99/n99:5.2f}x (goal <= 2)")
PY

if [ -x /usr/bin/time ]; then
  rss=$(/usr/bin/time -v "$zarn" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "peak RSS of zarn in daemon mode: ${rss} KiB (goal < 10240)"
else
  rss=$(python3 - "$zarn" <<'PY'
import resource, subprocess, sys
subprocess.run([sys.argv[1]], stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
)
  echo "peak RSS of zarn in daemon mode: ${rss} KiB (goal < 10240)"
fi
