#!/usr/bin/env bash
# A large real graph resolved by zarn-provision: one root depending on 14 libraries and tools of
# Debian's Maven repository (/usr/share/maven-repo, below), fetched from the folder itself
# (file://) and cold over loopback HTTP (lighttpd serving the same folder), in alternating
# rounds with an empty artifact cache before every run (made outside the timed part). Reports
# wall time and CPU time (user + system of all threads) of both, the ratio cold / file, and CPU
# / wall of each: the cold road's own cost per fetched file, and how much CPU the threads burn
# for the wall time they save.
#
#   bench/provision/composite.sh [--syscalls] [build-dir-or-zarn-provision]   # default: build/rel
#
# RUNS (default 15) sets the recorded rounds. zarn-provision only resolves the daemon's module,
# so the root is a com.corvent:zarn-runner-daemon_3 POM in a folder of its own, passed as the
# request's test repository (looked at first in both runs), and the 14 roots come from the
# repository under test (QUARRY_REPOSITORIES). A root that does not resolve on its own from
# file:// is left out of the composite and named, so that the bench runs with the resolver of the
# day; the figures then say how many jars and files the runs resolved.
#
# --syscalls adds the futex calls and the threads of a maven-core resolution from file://
# (strace -f). Needs lighttpd, curl, python3 and, for --syscalls, strace (scripts/install-deps
# bench).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
syscalls=false
if [ "${1:-}" = "--syscalls" ]; then
  syscalls=true
  shift
fi
. "$here/bench/support/provision.sh"
provision="$(provision_path "${1:-$here/build/rel}")" || exit 2
repo=/usr/share/maven-repo
[ -d "$repo" ] || { echo "no $repo (apt-get install the Debian Java libraries: scripts/install-deps tests)" >&2; exit 2; }
for tool in python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
if $syscalls; then command -v strace >/dev/null || { echo "missing strace" >&2; exit 2; }; fi

. "$here/bench/support/lighttpd.sh"
work="$(mktemp -d)"
trap 'stop_lighttpd; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# group artifact version
roots="org.apache.maven maven-core 3.8.7
org.apache.maven.doxia doxia-site-renderer 1.11.1
org.eclipse.jetty jetty-webapp 9.4.57.v20241219
org.apache.httpcomponents httpclient 4.5.14
com.fasterxml.jackson.core jackson-databind 2.14.0
com.google.guava guava 31.1-jre
junit junit 4.13.2
org.apache.maven.doxia doxia-module-fo 1.12.0
org.apache.maven maven-compat 3.8.7
org.apache.velocity velocity-tools 2.0
org.apache.maven.plugins maven-dependency-plugin 3.5.0
org.apache.xmlgraphics fop 2.8
org.apache.maven maven-resolver-provider 3.8.7
org.apache.logging.log4j log4j-core 2.19.0"

# root FOLDER "group artifact version" lines: the root POM (and an empty jar) depending on them.
root() {
  python3 - "$1" "$2" <<'PY'
import os, sys
deps = "".join("<dependency><groupId>%s</groupId><artifactId>%s</artifactId><version>%s</version></dependency>"
               % tuple(l.split()) for l in sys.argv[2].strip().split("\n"))
d = os.path.join(sys.argv[1], "com/corvent/zarn-runner-daemon_3/0.1.0")
os.makedirs(d, exist_ok=True)
with open(d + "/zarn-runner-daemon_3-0.1.0.pom", "w") as f:
    f.write("<project><modelVersion>4.0.0</modelVersion><groupId>com.corvent</groupId>"
            "<artifactId>zarn-runner-daemon_3</artifactId><version>0.1.0</version>"
            "<dependencies>%s</dependencies></project>" % deps)
with open(d + "/zarn-runner-daemon_3-0.1.0.jar", "wb") as f:
    f.write(b"PK\x05\x06" + bytes(18))
PY
  printf '["classpath",["0.1.0","%s"],{}]' "$1" >"$1.request"
}

# The environment of every run: the caller's without proxies, the resolver's folders in $work,
# and the heap on large pages as the launcher starts zarn-provision.
envfile="$work/env.json"
python3 - "$envfile" "$work" <<'PY'
import json, os, sys
env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy") and not k.startswith("QUARRY_")}
work = sys.argv[2]
env.update({"GLIBC_TUNABLES": os.environ.get("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1"),
            "SHARED_TOOL_CONFIG": work + "/none.json", "QUARRY_CONFIG_DIR": work + "/conf",
            "QUARRY_MAVEN_HOME": work + "/m2", "QUARRY_PROGRESS": "false"})
json.dump(env, open(sys.argv[1], "w"))
PY

# provision ROOT_FOLDER REPOSITORIES CACHE OUT: one untimed run; exit code of zarn-provision.
provision() {
  python3 - "$envfile" "$2" "$3" "$provision" "$1.request" "$4" <<'PY'
import json, subprocess, sys
env = json.load(open(sys.argv[1]))
env.update({"QUARRY_REPOSITORIES": sys.argv[2], "QUARRY_CACHE": sys.argv[3]})
with open(sys.argv[5]) as i, open(sys.argv[6], "w") as o, open(sys.argv[6] + ".err", "w") as e:
    sys.exit(subprocess.run([sys.argv[4]], stdin=i, stdout=o, stderr=e, env=env).returncode)
PY
}

# Each root alone from file://: those that fail stay out of the composite.
kept=""
dropped=()
n=0
while read -r g a v; do
  n=$((n + 1))
  root "$work/alone$n" "$g $a $v"
  if provision "$work/alone$n" "file://$repo" "$work/alone$n.cache" "$work/alone$n.out"; then
    kept+="$g $a $v"$'\n'
  else
    dropped+=("$g:$a:$v ($(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[2].split("\n")[0])' "$work/alone$n.out" 2>/dev/null || echo "no reply"))")
  fi
  rm -rf "$work/alone$n.cache"
done <<<"$roots"
[ -n "$kept" ] || { echo "no root resolves from file://$repo" >&2; exit 1; }
root "$work/composite" "$kept"

start_lighttpd "$repo" "$work" /junit/junit/4.13.2/junit-4.13.2.pom

# One untimed run of each: what they resolve, and that both resolve the same.
provision "$work/composite" "file://$repo" "$work/cache-file" "$work/file.out" ||
  { echo "the composite fails from file://:" >&2; head -c 2000 "$work/file.out" >&2; exit 1; }
provision "$work/composite" "$lighttpd_url" "$work/cache-http" "$work/http.out" ||
  { echo "the composite fails over HTTP:" >&2; head -c 2000 "$work/http.out" >&2; exit 1; }
python3 - "$work/file.out" "$work/http.out" "$work/cache-http" "$kept" <<'PY'
import collections, json, os, sys
# A jar's folder is .../artifact/version/: the classpath as (artifact, version) pairs.
def jars(p):
    return sorted(tuple(x.split("/")[-3:-1]) for x in json.load(open(p))[1])
f, h = jars(sys.argv[1]), jars(sys.argv[2])
kinds = collections.Counter()
for d, _, files in os.walk(sys.argv[3]):
    for n in files:
        kinds[n.rsplit(".", 1)[-1] if "." in n[1:] else n] += 1
roots = [l.split() for l in sys.argv[4].strip().split("\n")]
print("composite of %d roots: %d jars from file://, %d over HTTP; the cold cache holds %d files (%s)"
      % (len(roots), len(f), len(h), sum(kinds.values()),
         ", ".join("%d %s" % (n, k) for k, n in kinds.most_common())))
if f != h:
    print("  the two runs differ: only file://: %s; only HTTP: %s"
          % (sorted(set(f) - set(h)), sorted(set(h) - set(f))))
got = dict(f)
for g, a, v in roots:
    if a not in got:
        print("  root %s:%s:%s has no jar on the classpath" % (g, a, v))
    elif got[a] != v:
        print("  root %s:%s:%s is on the classpath at version %s" % (g, a, v, got[a]))
PY
for d in "${dropped[@]}"; do echo "  left out (does not resolve alone): $d"; done
rm -rf "$work/cache-file" "$work/cache-http"

python3 - "$work/spec.json" "$envfile" "$provision" "$work" "$repo" "$lighttpd_url" "${RUNS:-15}" <<'PY'
import json, sys
spec, envfile, prog, work, repo, url, runs = sys.argv[1:]
env = json.load(open(envfile))
cmds = []
for name, repos in (("file", "file://" + repo), ("cold", url)):
    e = dict(env, QUARRY_REPOSITORIES=repos, QUARRY_CACHE="%s/cache-%s" % (work, name))
    cmds.append({"name": name, "argv": [prog], "env": e, "stdin": work + "/composite.request",
                 "stdout": "%s/%s.out" % (work, name), "stderr": "%s/%s.err" % (work, name),
                 "fresh": ["%s/cache-%s" % (work, name)]})
json.dump({"rounds": int(runs), "warmup": 2, "commands": cmds, "ratios": [["cold", "file"]]},
          open(spec, "w"))
PY
echo "zarn-provision: $provision"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/bench/support/alternate.py" "$work/spec.json"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

if $syscalls; then
  # maven-core alone from file://: the futex calls of all threads, and the threads started.
  root "$work/core" "org.apache.maven maven-core 3.8.7"
  python3 - "$envfile" "file://$repo" "$work/cache-core" "$work" <<'PY'
import json, subprocess, sys
env = json.load(open(sys.argv[1]))
env.update({"QUARRY_REPOSITORIES": sys.argv[2], "QUARRY_CACHE": sys.argv[3]})
json.dump(env, open(sys.argv[4] + "/core.env", "w"))
PY
  core() {
    rm -rf "$work/cache-core"
    python3 - "$work/core.env" "$work/core.request" "$@" <<'PY'
import json, subprocess, sys
with open(sys.argv[2]) as i:
    sys.exit(subprocess.run(sys.argv[3:], stdin=i, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=json.load(open(sys.argv[1]))).returncode)
PY
  }
  core strace -f -c -o "$work/futex.txt" -e trace=futex "$provision"
  core strace -f -o "$work/clone.txt" -e trace=clone,clone3 "$provision"
  futex=$(awk '$NF == "futex" { print $4 }' "$work/futex.txt")
  threads=$(grep -c 'CLONE_THREAD' "$work/clone.txt" || true)
  echo "maven-core from file://: ${futex:-0} futex calls, $((threads + 1)) threads (the main one and $threads started)"
fi
