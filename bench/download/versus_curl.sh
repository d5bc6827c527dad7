#!/usr/bin/env bash
# The download engine against `curl --parallel --parallel-max 6` on the same loopback lighttpd,
# in alternating rounds: 500 files of 20 KiB, then 4 files of 50 MiB. Ours is
# bench_download_list, a process that fetches the list through the artifact cache (6 threads,
# hence 6 transfers at once) into an empty cache folder; curl writes the files into an output
# folder, emptied before every run as the cache folder is (outside the timed part). Both are whole
# processes, started the same way, so their start costs are in both figures. Reports wall and
# CPU time (user + system) of each and the ratio ours / curl.
#
#   bench/download/versus_curl.sh [--syscalls] [build-dir-or-bench_download_list]  # build/rel
#
# RUNS (default 15) and LARGE_RUNS (default 7) set the recorded rounds. --syscalls adds, for the
# 500 small files, the system calls per file of both (strace -f -c over one run, the counts
# divided by 500; the failed ones in brackets). The served files (210 MB) and both sides'
# outputs go to a folder under TMPDIR, removed on exit. Needs lighttpd, curl, python3 and, for
# --syscalls, strace (scripts/install-deps bench).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
syscalls=false
if [ "${1:-}" = "--syscalls" ]; then
  syscalls=true
  shift
fi
arg="${1:-$here/build/rel}"
if [ -d "$arg" ]; then arg="$arg/bench/bench_download_list"; fi
[ -x "$arg" ] || { echo "no bench_download_list at $arg (ninja -C build/rel bench_download_list)" >&2; exit 2; }
engine="$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")"
curl="$(command -v curl)" || { echo "missing curl" >&2; exit 2; }
command -v python3 >/dev/null || { echo "missing python3" >&2; exit 2; }
if $syscalls; then command -v strace >/dev/null || { echo "missing strace" >&2; exit 2; }; fi
small=500 small_size=$((20 * 1024)) large=4 large_size=$((50 * 1024 * 1024)) parallel=6

. "$here/bench/support/lighttpd.sh"
work="$(mktemp -d)"
trap 'stop_lighttpd; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Random bytes, which no transfer compresses.
mkdir -p "$work/repo/small" "$work/repo/large"
for ((i = 0; i < small; i++)); do head -c "$small_size" /dev/urandom >"$work/repo/small/$i.jar"; done
for ((i = 0; i < large; i++)); do head -c "$large_size" /dev/urandom >"$work/repo/large/$i.bin"; done
start_lighttpd "$work/repo" "$work" /small/0.jar

# For each set: the URL list (ours) and the curl configuration (a URL and an output a file).
for set in small large; do
  n=$small ext=jar
  [ $set = large ] && n=$large ext=bin
  : >"$work/$set.urls"
  : >"$work/$set.curlrc"
  for ((i = 0; i < n; i++)); do
    echo "$lighttpd_url/$set/$i.$ext" >>"$work/$set.urls"
    printf 'url = "%s"\noutput = "%s"\n' "$lighttpd_url/$set/$i.$ext" "$work/out-$set/$i" >>"$work/$set.curlrc"
  done
done

env_json="$(python3 -c 'import json, os; print(json.dumps({k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}))')"
# spec SET ROUNDS: the timer's specification of one set.
spec() {
  python3 - "$work" "$1" "$2" "$engine" "$curl" "$parallel" "$env_json" <<'PY'
import json, sys
work, s, rounds, engine, curl, parallel, env = sys.argv[1:]
env = json.loads(env)
cmds = [{"name": "curl", "argv": [curl, "--parallel", "--parallel-max", parallel, "-s", "-S", "--no-progress-meter", "--fail",
                                  "--noproxy", "*", "-K", "%s/%s.curlrc" % (work, s)],
         "env": env, "stderr": "%s/curl-%s.err" % (work, s), "fresh": ["%s/out-%s" % (work, s)]},
        {"name": "engine", "argv": [engine, "--threads", parallel, "%s/cache-%s" % (work, s),
                                    "%s/%s.urls" % (work, s)],
         "env": env, "stderr": "%s/engine-%s.err" % (work, s), "fresh": ["%s/cache-%s" % (work, s)]}]
json.dump({"rounds": int(rounds), "warmup": 1, "commands": cmds, "ratios": [["engine", "curl"]]},
          open("%s/%s.json" % (work, s), "w"))
PY
}

# bytes FOLDER: the bytes of the regular files below it.
bytes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

echo "download engine: $engine"
echo "parallel transfers: $parallel (curl --parallel-max $parallel, $parallel pool threads)"
for set in small large; do
  n=$small size=$small_size rounds=${RUNS:-15}
  [ $set = large ] && n=$large size=$large_size rounds=${LARGE_RUNS:-7}
  # One untimed run of each: both get every byte.
  mkdir -p "$work/out-$set"
  "$curl" --parallel --parallel-max $parallel -s -S --no-progress-meter --fail --noproxy '*' -K "$work/$set.curlrc"
  "$engine" --threads $parallel "$work/cache-$set" "$work/$set.urls" >/dev/null
  want=$((n * size))
  got_curl=$(bytes "$work/out-$set") got_ours=$(bytes "$work/cache-$set")
  if [ "$got_curl" != "$want" ] || [ "$got_ours" != "$want" ]; then
    echo "$set: expected $want bytes, curl wrote $got_curl, the cache holds $got_ours" >&2
    exit 1
  fi
  rm -rf "$work/out-$set" "$work/cache-$set"
  spec $set "$rounds"
  echo
  echo "$n files of $((size / 1024)) KiB (load $(cut -d' ' -f1-3 /proc/loadavg)):"
  python3 "$here/bench/support/alternate.py" "$work/$set.json"
done

if $syscalls; then
  strace -f -c -o "$work/engine.sc" "$engine" --threads $parallel "$work/cache-sc" "$work/small.urls" >/dev/null
  mkdir -p "$work/out-small"
  strace -f -c -o "$work/curl.sc" "$curl" --parallel --parallel-max $parallel -s -S --no-progress-meter --fail --noproxy '*' \
    -K "$work/small.curlrc"
  echo
  echo "system calls per file, $small files of $((small_size / 1024)) KiB (strace -f -c, calls / $small; errors in brackets):"
  python3 - "$work/engine.sc" "$work/curl.sc" "$small" <<'PY'
import sys
def calls(path):
    out = {}
    for line in open(path):
        f = line.split()
        # % time, seconds, usecs/call, calls, [errors,] name
        if len(f) >= 5 and f[0][0].isdigit():
            out[f[-1]] = (int(f[3]), int(f[4]) if len(f) == 6 else 0)
    return out
ours, curl, n = calls(sys.argv[1]), calls(sys.argv[2]), int(sys.argv[3])
names = ["openat", "newfstatat", "fstat", "statx", "unlink", "unlinkat", "rename", "flock",
         "utimensat", "getdents64", "futex", "write", "read", "total"]
print("%-12s %14s %14s" % ("", "engine", "curl"))
for name in names:
    if name not in ours and name not in curl:
        continue
    def cell(d):
        c, e = d.get(name, (0, 0))
        return "%.2f" % (c / n) + (" (%.2f)" % (e / n) if e / n >= 0.005 else "")
    print("%-12s %14s %14s" % (name, cell(ours), cell(curl)))
PY
fi
