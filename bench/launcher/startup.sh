#!/usr/bin/env bash
# Times `zarn -i` with a cached classpath against the same java command run directly, on the
# machine's real JDK, with hyperfine. Usage: bench/launcher/startup.sh [path/to/zarn]
# (build the executable without sanitizers for meaningful figures).
set -euo pipefail
zarn=$(realpath "${1:-build-release/src/launcher/zarn}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(umask 077 && mkdir -p "$work/classes/zarn/daemon" "$work/proj/out/zarn-daemon/cache")
cat > "$work/ZarnNoDaemonMain.java" <<'JAVA'
package zarn.daemon;
public class ZarnNoDaemonMain { public static void main(String[] a) { } }
JAVA
javac -d "$work/classes" "$work/ZarnNoDaemonMain.java"
version=$(sed -n 's/.*zarnVersion = "\(.*\)";/\1/p' "$(dirname "$zarn")/../../generated/launcher/BuildConstants.h")
printf '["%s:",["%s"]]' "$version" "$work/classes" > "$work/proj/out/zarn-daemon/cache/zarn-daemon-classpath"
echo system > "$work/proj/.zarn-jvm-version"
cd "$work/proj"
run="$work/proj/out/zarn-no-daemon/00000000"
mkdir -p "$run/sandbox"
hyperfine -N --warmup 5 --runs 40 \
  "java -Dfile.encoding=UTF-8 -Dsun.stdout.encoding=UTF-8 -Dsun.stderr.encoding=UTF-8 -cp $work/classes zarn.daemon.ZarnNoDaemonMain $run regular false -i" \
  "$zarn -i"
