#!/usr/bin/env bash
# A large real graph resolved by zarn-provision: one root depending on 14 libraries and tools of
# Debian's Maven repository (/usr/share/maven-repo, below), fetched from the folder itself
# (file://) and cold over loopback HTTP (lighttpd serving the same folder), in alternating
# rounds with an empty artifact cache before every run (made outside the timed part). Reports
# wall time and CPU time (user + system of all threads) of both, the ratio cold / file, and CPU
# / wall of each: the cold road's own cost per fetched file, and how much CPU the threads burn
# for the wall time they save.
#
#   bench/provision/composite.sh [--syscalls] [--callgrind] [build-dir-or-zarn-provision]
#   bench/provision/composite.sh [--syscalls] [--callgrind] BASE HEAD   # two builds, one server
#
# (default: build/rel).
#
# With two (an old build and a new one), both run the same composite against the same lighttpd
# and the same folder, in the same alternated rounds (medians of separate runs of one build
# differ by up to 1.7x on a shared machine; within a round the load is the same for both), and
# the report gives, for each road, the median of the per-round ratios head / base.
#
# RUNS (default 15) sets the recorded rounds. zarn-provision only resolves the daemon's module,
# so the root is a com.corvent:zarn-runner-daemon_3 POM in a folder of its own, passed as the
# request's test repository (looked at first in both runs), and the 14 roots come from the
# repository under test (QUARRY_REPOSITORIES). A root that does not resolve on its own from
# file:// is left out of the composite and named, so that the bench runs with the resolver of the
# day; the figures then say how many jars and files the runs resolved.
#
# --syscalls adds the futex calls and the threads of a maven-core resolution from file://
# (strace -f); --callgrind the instructions of one cold run over HTTP (all threads, callgrind),
# for each build. Needs lighttpd, curl, python3 and, for --syscalls, strace, for --callgrind,
# valgrind (scripts/install-deps bench).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
syscalls=false
callgrind=false
while [ "${1:-}" = "--syscalls" ] || [ "${1:-}" = "--callgrind" ]; do
  [ "$1" = "--syscalls" ] && syscalls=true || callgrind=true
  shift
done
. "$here/bench/support/provision.sh"
[ $# -le 2 ] || { echo "usage: $0 [--syscalls] [--callgrind] [BASE] [HEAD]" >&2; exit 2; }
provisions=()
for arg in "${@:-$here/build/rel}"; do
  provisions+=("$(provision_path "$arg")") || exit 2
done
# The builds' labels in the report: none for one build, base and head for two.
if [ ${#provisions[@]} -eq 2 ]; then labels=(base head); else labels=(""); fi
provision="${provisions[0]}"
repo=/usr/share/maven-repo
[ -d "$repo" ] || { echo "no $repo (apt-get install the Debian Java libraries: scripts/install-deps tests)" >&2; exit 2; }
for tool in python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
if $syscalls; then command -v strace >/dev/null || { echo "missing strace" >&2; exit 2; }; fi
if $callgrind; then command -v valgrind >/dev/null || { echo "missing valgrind" >&2; exit 2; }; fi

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

# provision ROOT_FOLDER REPOSITORIES CACHE OUT [PROGRAM...]: one untimed run of zarn-provision
# (the first build's, unless a command line is given); its exit code.
provision() {
  local root=$1 repos=$2 cache=$3 out=$4
  shift 4
  python3 - "$envfile" "$repos" "$cache" "$root.request" "$out" "${@:-$provision}" <<'PY'
import json, subprocess, sys
env = json.load(open(sys.argv[1]))
env.update({"QUARRY_REPOSITORIES": sys.argv[2], "QUARRY_CACHE": sys.argv[3]})
with open(sys.argv[4]) as i, open(sys.argv[5], "w") as o, open(sys.argv[5] + ".err", "w") as e:
    sys.exit(subprocess.run(sys.argv[6:], stdin=i, stdout=o, stderr=e, env=env).returncode)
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

# One untimed run of each build on each road: what they resolve, and that all resolve the same.
outs=()
for i in "${!provisions[@]}"; do
  p="${provisions[$i]}"
  l="${labels[$i]:+ (${labels[$i]})}"
  provision "$work/composite" "file://$repo" "$work/cache-file$i" "$work/file$i.out" "$p" ||
    { echo "the composite fails from file://$l:" >&2; head -c 2000 "$work/file$i.out" >&2; exit 1; }
  provision "$work/composite" "$lighttpd_url" "$work/cache-http$i" "$work/http$i.out" "$p" ||
    { echo "the composite fails over HTTP$l:" >&2; head -c 2000 "$work/http$i.out" >&2; exit 1; }
  outs+=("$work/file$i.out" "$work/http$i.out")
done
python3 - "$work/cache-http0" "$kept" "${outs[@]}" <<'PY'
import collections, json, os, sys
# A jar's folder is .../artifact/version/: the classpath as (artifact, version) pairs.
def jars(p):
    return sorted(tuple(x.split("/")[-3:-1]) for x in json.load(open(p))[1])
runs = [jars(p) for p in sys.argv[3:]]
f, h = runs[0], runs[1]
kinds = collections.Counter()
for d, _, files in os.walk(sys.argv[1]):
    for n in files:
        kinds[n.rsplit(".", 1)[-1] if "." in n[1:] else n] += 1
roots = [l.split() for l in sys.argv[2].strip().split("\n")]
print("composite of %d roots: %d jars from file://, %d over HTTP; the cold cache holds %d files (%s)"
      % (len(roots), len(f), len(h), sum(kinds.values()),
         ", ".join("%d %s" % (n, k) for k, n in kinds.most_common())))
if f != h:
    print("  the two runs differ: only file://: %s; only HTTP: %s"
          % (sorted(set(f) - set(h)), sorted(set(h) - set(f))))
for r in runs[2:]:
    if r != f:
        print("  the two builds resolve differently: only the first: %s; only the second: %s"
              % (sorted(set(f) - set(r)), sorted(set(r) - set(f))))
        break
got = dict(f)
for g, a, v in roots:
    if a not in got:
        print("  root %s:%s:%s has no jar on the classpath" % (g, a, v))
    elif got[a] != v:
        print("  root %s:%s:%s is on the classpath at version %s" % (g, a, v, got[a]))
PY
for d in "${dropped[@]}"; do echo "  left out (does not resolve alone): $d"; done
for i in "${!provisions[@]}"; do rm -rf "$work/cache-file$i" "$work/cache-http$i"; done

# The commands, "file" and "cold" for each build ("cold base", "file head", ...): all in the
# same rounds. One build: cold / file. Two: head / base on each road.
python3 - "$work/spec.json" "$envfile" "$work" "$repo" "$lighttpd_url" "${RUNS:-15}" \
  "${#provisions[@]}" "${provisions[@]}" "${labels[@]}" <<'PY'
import json, sys
spec, envfile, work, repo, url, runs, n = sys.argv[1:8]
progs, labels = sys.argv[8:8 + int(n)], sys.argv[8 + int(n):]
env = json.load(open(envfile))
cmds = []
for i, (prog, label) in enumerate(zip(progs, labels)):
    for road, repos in (("file", "file://" + repo), ("cold", url)):
        name = (road + " " + label).strip()
        cache = "%s/cache-%s%d" % (work, road, i)
        e = dict(env, QUARRY_REPOSITORIES=repos, QUARRY_CACHE=cache)
        cmds.append({"name": name, "argv": [prog], "env": e, "stdin": work + "/composite.request",
                     "stdout": "%s/%s%d.out" % (work, road, i),
                     "stderr": "%s/%s%d.err" % (work, road, i), "fresh": [cache]})
ratios = [["cold", "file"]] if len(progs) == 1 else [["cold head", "cold base"],
                                                     ["file head", "file base"]]
json.dump({"rounds": int(runs), "warmup": 2, "commands": cmds, "ratios": ratios},
          open(spec, "w"))
PY
for i in "${!provisions[@]}"; do
  echo "zarn-provision${labels[$i]:+ (${labels[$i]})}: ${provisions[$i]}"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/bench/support/alternate.py" "$work/spec.json"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

if $callgrind; then
  # One cold run over HTTP of each build, every thread counted.
  for i in "${!provisions[@]}"; do
    rm -rf "$work/cache-cg"
    provision "$work/composite" "$lighttpd_url" "$work/cache-cg" "$work/cg$i.out" \
      valgrind --tool=callgrind --callgrind-out-file="$work/cg$i.callgrind" "${provisions[$i]}" ||
      { echo "the run under callgrind failed:" >&2; tail -n 5 "$work/cg$i.out.err" >&2; exit 1; }
    ir=$(sed -n 's/.*I *refs: *//p' "$work/cg$i.out.err")
    echo "cold over HTTP under callgrind${labels[$i]:+ (${labels[$i]})}: $ir instructions"
  done
  rm -rf "$work/cache-cg"
fi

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
  for i in "${!provisions[@]}"; do
    core strace -f -c -o "$work/futex.txt" -e trace=futex "${provisions[$i]}"
    core strace -f -o "$work/clone.txt" -e trace=clone,clone3 "${provisions[$i]}"
    futex=$(awk '$NF == "futex" { print $4 }' "$work/futex.txt")
    threads=$(grep -c 'CLONE_THREAD' "$work/clone.txt" || true)
    echo "maven-core from file://${labels[$i]:+ (${labels[$i]})}: ${futex:-0} futex calls, $((threads + 1)) threads (the main one and $threads started)"
  done
fi
