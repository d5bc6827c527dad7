#!/usr/bin/env bash
# The start of zarn-provision: a run that resolves nothing, against /bin/true, so that the ratio
# is what loading, linking and starting the provisioner costs over starting any process.
#
#   bench/provision/null_request.sh [build-dir-or-zarn-provision]   # default: build/rel
#
# Two tables. First hyperfine -N, both commands in one run: zarn-provision gets hyperfine's
# empty standard input, the null request, which it answers with a failure reply (the parser's
# "exhausted input", with its type) after reading it: the whole start, no resolution and no setting. Then, in alternating
# rounds (bench/support/alternate.py, which gives each command its input), /bin/true, the same
# null request, and the cheapest request that succeeds: ["java-home",["system","0"],{}] with
# JAVA_HOME set, which sets up the resolver's caches and answers JAVA_HOME without any
# resolution or download. RUNS (default 300) sets the runs of each command in both tables.
# Needs hyperfine and python3.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
. "$here/bench/support/provision.sh"
provision="$(provision_path "${1:-$here/build/rel}")" || exit 2
for tool in hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
runs="${RUNS:-300}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The launcher starts zarn-provision with its heap on large pages; the resolver's folders go
# to $work, where nothing is written by these requests.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:-glibc.malloc.hugetlb=1}"
export QUARRY_CACHE="$work/cache" QUARRY_ARCHIVE_CACHE="$work/arc" QUARRY_CONFIG_DIR="$work/conf"
export SHARED_TOOL_CONFIG="$work/none.json" JAVA_HOME="${JAVA_HOME:-/usr/lib/jvm/default-java}"

: >"$work/null.request"
printf '["java-home",["system","0"],{}]' >"$work/java-home.request"
# Both requests must give the replies described above, or the figures time something else.
reply=$("$provision" <"$work/null.request" || true)
[[ "$reply" == '[false,[],"tarvo.IncompleteParseException: exhausted input"]' ]] || { echo "unexpected reply to the null request: $reply" >&2; exit 1; }
reply=$("$provision" <"$work/java-home.request")
[[ "$reply" == "[true,[\"$JAVA_HOME\"],\"\"]" ]] || { echo "unexpected reply to java-home system: $reply" >&2; exit 1; }

echo "zarn-provision: $provision ($(ldd "$provision" | wc -l) shared objects by ldd)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
# -i: the null request's reply is a failure (exit code 1).
hyperfine -N -i --warmup 20 --runs "$runs" --export-json "$work/hf.json" \
  -n true /bin/true -n null-request "$provision" >/dev/null 2>&1
python3 - "$work/hf.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
print("hyperfine -N, %d runs each:" % len(r["true"]["times"]))
for name in ("true", "null-request"):
    x = r[name]
    print("  %-13s median %6.2f ms  min %6.2f ms  max %6.2f ms" % (name, x["median"] * 1e3, x["min"] * 1e3, x["max"] * 1e3))
print("  null-request / true: %.2fx (medians), %.2fx (minimums)"
      % (r["null-request"]["median"] / r["true"]["median"], r["null-request"]["min"] / r["true"]["min"]))
PY

python3 - "$work" "$provision" "$runs" <<'PY'
import json, os, sys
work, prog, runs = sys.argv[1:]
cmds = [{"name": "true", "argv": ["/bin/true"]},
        {"name": "null-request", "argv": [prog], "stdin": work + "/null.request", "codes": [1]},
        {"name": "java-home", "argv": [prog], "stdin": work + "/java-home.request"}]
json.dump({"rounds": int(runs), "warmup": 10, "commands": cmds,
           "ratios": [["null-request", "true"], ["java-home", "true"]]}, open(work + "/spec.json", "w"))
PY
echo "alternating rounds:"
python3 "$here/bench/support/alternate.py" "$work/spec.json"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
