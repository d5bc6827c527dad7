#!/usr/bin/env bash
# Cold provisioning of a 30-artifact daemon classpath from a Maven repository on loopback:
# zarn-provision (the resolver behind zarn, without any JVM start) with an empty resolver
# cache on every run, beside Maven 3.8.7 resolving the same graph offline from the same files
# (`mvn dependency:build-classpath -o`), all in one run.
#
#   bench/provision/cold.sh [build-dir-or-zarn-provision ...]   # default: build/rel
#
# Several arguments (for instance an old and a new build) are timed in the same run, each
# against every server, in alternating rounds; the cache is emptied before every run, outside
# the timed command. Servers: the tests' Python server (tests/tools/httpd, always), and
# lighttpd when it is installed (a faster server, so that the server's own time weighs less;
# no service needs to run). Maven needs its dependency plugin from Debian. Both come with
# `scripts/install-deps bench`, which CI does not run. Maven runs offline on a
# local repository of links into /usr/share/maven-repo (the plugin and what it needs) plus the
# graph's files; it gets no network. RUNS (default 20) sets the repetitions of each command.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
runs="${RUNS:-20}"
provisions=()
. "$here/bench/support/provision.sh"
for arg in "${@:-$here/build/rel}"; do
  provisions+=("$(provision_path "$arg")") || exit 2
done
. "$here/bench/support/lighttpd.sh"
work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

# The graph: the daemon depends on 29 libraries in chains of three, with a parent POM.
python3 - "$work/repo" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
def put(path, data):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f: f.write(data)
    with open(full + ".sha1", "w") as f: f.write(hashlib.sha1(data).hexdigest())
def pom(g, a, v, deps, parent=None, packaging=""):
    d = "".join("<dependency><groupId>%s</groupId><artifactId>%s</artifactId><version>%s</version></dependency>" % x for x in deps)
    p = "<parent><groupId>%s</groupId><artifactId>%s</artifactId><version>%s</version></parent>" % parent if parent else ""
    k = "<packaging>%s</packaging>" % packaging if packaging else ""
    put("%s/%s/%s/%s-%s.pom" % (g.replace(".", "/"), a, v, a, v),
        ("<project><modelVersion>4.0.0</modelVersion>%s<groupId>%s</groupId><artifactId>%s</artifactId><version>%s</version>%s<dependencies>%s</dependencies></project>" % (p, g, a, v, k, d)).encode())
def jar(g, a, v):
    name = ("%s-%s" % (a, v)).encode()
    put("%s/%s/%s/%s-%s.jar" % (g.replace(".", "/"), a, v, a, v), b"PK\x05\x06" + bytes(16) + bytes([len(name), 0]) + name)
# A parent is a "pom" project (Maven refuses any other parent, and then drops the children's
# dependencies).
pom("org.bench", "parent", "1", [], packaging="pom")
libs = ["lib%02d" % i for i in range(29)]
for i, l in enumerate(libs):
    deps = [("org.bench", libs[i + 1], "1.0")] if i % 3 != 2 and i + 1 < len(libs) else []
    pom("org.bench", l, "1.0", deps, ("org.bench", "parent", "1")); jar("org.bench", l, "1.0")
pom("com.corvent", "zarn-runner-daemon_3", "0.1.0", [("org.bench", l, "1.0") for l in libs[::3]])
jar("com.corvent", "zarn-runner-daemon_3", "0.1.0")
PY

# Servers: name and base URL.
servers=()
python3 "$here/tests/tools/httpd/httpd.py" --root "$work/repo" --ready-file "$work/httpd.json" \
  --ignore-stdin </dev/null >"$work/httpd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/httpd.json" ] && break; sleep 0.05; done
servers+=("python" "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$work/httpd.json")")
if command -v lighttpd >/dev/null; then
  start_lighttpd "$work/repo" "$work" /org/bench/parent/1/parent-1.pom
  pids+=("$lighttpd_pid")
  servers+=("lighttpd" "$lighttpd_url")
fi

printf '["classpath",["0.1.0"],{}]' >"$work/request.json"
# zarn-provision runs with its heap on large pages, as the launcher starts it (a GLIBC_TUNABLES
# of the caller's own is passed as it is).
tunables="${GLIBC_TUNABLES:-glibc.malloc.hugetlb=1}"
commands=()
names=()
n=0
for ((s = 0; s < ${#servers[@]}; s += 2)); do
  for p in "${provisions[@]}"; do
    n=$((n + 1))
    cat >"$work/run$n.sh" <<SH
#!/bin/sh
GLIBC_TUNABLES="$tunables" QUARRY_REPOSITORIES="${servers[s + 1]}" QUARRY_CACHE="$work/cache$n" SHARED_TOOL_CONFIG="$work/none.json" \\
  QUARRY_CONFIG_DIR="$work/conf" "$p" <"$work/request.json" >"$work/out$n.json" 2>/dev/null
SH
    chmod +x "$work/run$n.sh"
    rm -rf "$work/cache$n"
    "$work/run$n.sh"
    jars=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r[0], r; print(len(r[1]))' "$work/out$n.json")
    commands+=("$work/run$n.sh")
    names+=("$p, ${servers[s]} server, $jars jars")
  done
done

uptime
# Rounds alternate between the commands (the machine's load moves between rounds, not within
# one); the empty cache is made before every run, outside the timed part.
python3 - "$runs" "$work" "${commands[@]}" -- "${names[@]}" <<'PY'
import shutil, statistics, subprocess, sys, time
runs, work = int(sys.argv[1]), sys.argv[2]
rest = sys.argv[3:]
cut = rest.index("--")
commands, names = rest[:cut], rest[cut + 1:]
times = [[] for _ in commands]
for r in range(3 + runs):
    for i, c in enumerate(commands):
        shutil.rmtree("%s/cache%d" % (work, i + 1), ignore_errors=True)
        t = time.perf_counter()
        subprocess.run([c], check=True)
        if r >= 3: times[i].append(time.perf_counter() - t)
for name, t in zip(names, times):
    print("zarn-provision cold (%s): median %.1f ms, min %.1f ms" % (name, statistics.median(t) * 1e3, min(t) * 1e3))
PY

plugin=/usr/share/maven-repo/org/apache/maven/plugins/maven-dependency-plugin/3.5.0
if command -v mvn >/dev/null && [ -d "$plugin" ]; then
  mkdir -p "$work/m2" "$work/mvnproj"
  cp -rs /usr/share/maven-repo/. "$work/m2/"
  cp -r "$work/repo/." "$work/m2/"
  cat >"$work/mvnproj/pom.xml" <<X
<project><modelVersion>4.0.0</modelVersion><groupId>b</groupId><artifactId>b</artifactId><version>1</version>
<dependencies><dependency><groupId>com.corvent</groupId><artifactId>zarn-runner-daemon_3</artifactId><version>0.1.0</version></dependency></dependencies></project>
X
  mvncmd="mvn -q -o -B -Dmaven.repo.local=$work/m2 -f $work/mvnproj/pom.xml org.apache.maven.plugins:maven-dependency-plugin:3.5.0:build-classpath -Dmdep.outputFile=$work/mvn.cp"
  if ! $mvncmd >"$work/mvn.log" 2>&1; then
    echo "mvn dependency:build-classpath -o failed:" >&2
    tail -n 20 "$work/mvn.log" >&2
    exit 1
  fi
  mjars=$(tr ':' '\n' <"$work/mvn.cp" | grep -c '\.jar$')
  uptime
  hyperfine -N --warmup 1 --runs "${MVN_RUNS:-5}" --export-json "$work/mvn.json" "$mvncmd" >/dev/null 2>&1
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("mvn dependency:build-classpath -o, %s jars: median %.1f ms, min %.1f ms" % (sys.argv[2], r["median"]*1e3, r["min"]*1e3))' "$work/mvn.json" "$mjars"
else
  echo "mvn dependency:build-classpath -o: not run (apt-get install libmaven-dependency-plugin-java)"
fi
