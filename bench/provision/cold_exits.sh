#!/usr/bin/env bash
# Exit statuses of many cold runs of zarn-provision over loopback HTTP under load: every run
# with an empty resolver cache resolves a small graph of Debian's Maven repository
# (/usr/share/maven-repo, served by lighttpd), so that each one loads the HTTP library and its
# TLS library and computes digests on pool threads while it ends. Prints how many runs ended
# with which status (an exit code, or the signal that ended them); every run must end with 0.
#
#   bench/provision/cold_exits.sh [build-dir-or-zarn-provision]   # default: build/rel
#
# RUNS (default 500) runs in all, PARALLEL (default 12) at a time, and BUSY (default PARALLEL)
# busy loops beside them for the load. Needs lighttpd, curl and python3 (scripts/install-deps
# bench).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
. "$here/bench/support/provision.sh"
provision="$(provision_path "${1:-$here/build/rel}")" || exit 2
repo=/usr/share/maven-repo
[ -d "$repo" ] || { echo "no $repo (scripts/install-deps tests)" >&2; exit 2; }
for tool in python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
runs="${RUNS:-500}"
parallel="${PARALLEL:-12}"
busy="${BUSY:-$parallel}"

. "$here/bench/support/lighttpd.sh"
work="$(mktemp -d)"
burners=()
trap 'for p in "${burners[@]}"; do kill "$p" 2>/dev/null || true; done; stop_lighttpd; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The root: a daemon POM depending on a few libraries with dependencies of their own.
d="$work/root/com/corvent/zarn-runner-daemon_3/0.1.0"
mkdir -p "$d"
cat >"$d/zarn-runner-daemon_3-0.1.0.pom" <<'P'
<project><modelVersion>4.0.0</modelVersion><groupId>com.corvent</groupId>
<artifactId>zarn-runner-daemon_3</artifactId><version>0.1.0</version><dependencies>
<dependency><groupId>junit</groupId><artifactId>junit</artifactId><version>4.13.2</version></dependency>
<dependency><groupId>org.apache.httpcomponents</groupId><artifactId>httpclient</artifactId><version>4.5.14</version></dependency>
</dependencies></project>
P
printf 'PK\005\006\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' >"$d/zarn-runner-daemon_3-0.1.0.jar"
start_lighttpd "$repo" "$work" /junit/junit/4.13.2/junit-4.13.2.pom
printf '["classpath",["0.1.0","%s"],{}]' "$work/root" >"$work/request"

for _ in $(seq "$busy"); do
  (while :; do :; done) &
  burners+=($!)
done

python3 - "$provision" "$work" "$lighttpd_url" "$runs" "$parallel" "$busy" <<'PY'
import collections, concurrent.futures, os, shutil, subprocess, sys
provision, work, url = sys.argv[1], sys.argv[2], sys.argv[3]
runs, parallel, busy = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy") and not k.startswith("QUARRY_")}
env.update({"SHARED_TOOL_CONFIG": work + "/none.json", "QUARRY_CONFIG_DIR": work + "/conf",
            "QUARRY_MAVEN_HOME": work + "/m2", "QUARRY_PROGRESS": "false", "QUARRY_REPOSITORIES": url})
def one(i):
    cache = "%s/cache%d" % (work, i)
    e = dict(env, QUARRY_CACHE=cache)
    with open(work + "/request") as req:
        p = subprocess.run([provision], stdin=req, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=e)
    shutil.rmtree(cache, ignore_errors=True)
    ok = p.returncode == 0 and p.stdout.startswith(b"[true,")
    status = "exit %d" % p.returncode if p.returncode >= 0 else "signal %d" % -p.returncode
    return status if ok or p.returncode != 0 else "exit 0 without a result"
with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
    counts = collections.Counter(pool.map(one, range(runs)))
print("%d cold runs, %d at a time beside %d busy loops: %s" % (
    runs, parallel, busy, ", ".join("%s: %d" % kv for kv in sorted(counts.items()))))
sys.exit(0 if counts == collections.Counter({"exit 0": runs}) else 1)
PY
