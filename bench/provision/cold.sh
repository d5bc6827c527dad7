#!/usr/bin/env bash
# Cold provisioning of a 30-artifact daemon classpath from a Maven repository on loopback:
# zarn-provision (the resolver behind zarn, without any JVM start) with an empty resolver
# cache on every run, beside Maven resolving the same graph offline from the same files
# (`mvn dependency:build-classpath -o`), when its dependency plugin is on the machine.
#
#   bench/provision/cold.sh [build-dir]      # a Release build with zarn-provision
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$here/build/rel}" && pwd)"
provision="$build/src/launcher/zarn-provision"
runs="${RUNS:-20}"
[ -x "$provision" ] || { echo "no zarn-provision in $build" >&2; exit 2; }
work="$(mktemp -d)"
trap 'kill $httpd 2>/dev/null || true; rm -rf "$work"' EXIT

# The graph: the daemon depends on 29 libraries in chains of three, with a parent POM.
python3 - "$work/repo" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
def put(path, data):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f: f.write(data)
    with open(full + ".sha1", "w") as f: f.write(hashlib.sha1(data).hexdigest())
def pom(g, a, v, deps, parent=None):
    d = "".join("<dependency><groupId>%s</groupId><artifactId>%s</artifactId><version>%s</version></dependency>" % x for x in deps)
    p = "<parent><groupId>%s</groupId><artifactId>%s</artifactId><version>%s</version></parent>" % parent if parent else ""
    put("%s/%s/%s/%s-%s.pom" % (g.replace(".", "/"), a, v, a, v),
        ("<project><modelVersion>4.0.0</modelVersion>%s<groupId>%s</groupId><artifactId>%s</artifactId><version>%s</version><dependencies>%s</dependencies></project>" % (p, g, a, v, d)).encode())
def jar(g, a, v):
    name = ("%s-%s" % (a, v)).encode()
    put("%s/%s/%s/%s-%s.jar" % (g.replace(".", "/"), a, v, a, v), b"PK\x05\x06" + bytes(16) + bytes([len(name), 0]) + name)
pom("org.bench", "parent", "1", [])
libs = ["lib%02d" % i for i in range(29)]
for i, l in enumerate(libs):
    deps = [("org.bench", libs[i + 1], "1.0")] if i % 3 != 2 and i + 1 < len(libs) else []
    pom("org.bench", l, "1.0", deps, ("org.bench", "parent", "1")); jar("org.bench", l, "1.0")
pom("com.corvent", "zarn-runner-daemon_3", "0.1.0", [("org.bench", l, "1.0") for l in libs[::3]])
jar("com.corvent", "zarn-runner-daemon_3", "0.1.0")
PY

python3 "$here/tests/tools/httpd/httpd.py" --root "$work/repo" --ready-file "$work/httpd.json" \
  --ignore-stdin </dev/null >"$work/httpd.log" 2>&1 &
httpd=$!
for _ in $(seq 100); do [ -s "$work/httpd.json" ] && break; sleep 0.05; done
url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$work/httpd.json")
printf '["classpath",["0.1.0"],{}]' >"$work/request.json"
cat >"$work/run.sh" <<SH
#!/bin/sh
rm -rf "$work/cache"
QUARRY_REPOSITORIES="$url" QUARRY_CACHE="$work/cache" SHARED_TOOL_CONFIG="$work/none.json" \
  QUARRY_CONFIG_DIR="$work/conf" "$provision" <"$work/request.json" >"$work/out.json" 2>/dev/null
SH
chmod +x "$work/run.sh"
"$work/run.sh"
jars=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r[0], r; print(len(r[1]))' "$work/out.json")
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/hf.json" "$work/run.sh" >/dev/null 2>&1
python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("zarn-provision, cold, %s jars: median %.1f ms, min %.1f ms" % (sys.argv[2], r["median"]*1e3, r["min"]*1e3))' "$work/hf.json" "$jars"

if command -v mvn >/dev/null && [ -d "$HOME/.m2/repository/org/apache/maven/plugins/maven-dependency-plugin" ]; then
  mkdir -p "$work/mvnproj"
  cat >"$work/mvnproj/pom.xml" <<X
<project><modelVersion>4.0.0</modelVersion><groupId>b</groupId><artifactId>b</artifactId><version>1</version>
<dependencies><dependency><groupId>com.corvent</groupId><artifactId>zarn-runner-daemon_3</artifactId><version>0.1.0</version></dependency></dependencies></project>
X
  cp -r "$work/repo/." "$HOME/.m2/repository/"
  hyperfine -N --warmup 1 --runs 5 --export-json "$work/mvn.json" \
    "mvn -q -o -f $work/mvnproj/pom.xml dependency:build-classpath" >/dev/null 2>&1 &&
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("mvn dependency:build-classpath -o: median %.1f ms" % (r["median"]*1e3))' "$work/mvn.json"
else
  echo "mvn dependency:build-classpath -o: not run (no dependency plugin in the local Maven repository, and no network)"
fi
