# Sourced by the launcher benches: finds the build folder of the zarn under test and what they
# take from it. Needs `zarn` set and a `fail` function; sets `build`, `jar` (the test daemon) and
# `version` (the launcher's own, which names the daemon classpath's cache entry).
build="${ZARN_BUILD_DIR:-$(dirname "$zarn")/../..}"
build="$(cd "$build" 2>/dev/null && pwd)" || fail "no build folder at $build"
jar="$build/tests/tools/zarn-test-daemon.jar"
constants="$build/generated/launcher/BuildConstants.h"
[ -f "$jar" ] || fail "no test daemon jar at $jar (configure $build with -DZARN_TESTS=ON and build the target zarn_test_daemon_repo)"
[ -f "$constants" ] || fail "no $constants: is $build the build folder of $zarn? (set ZARN_BUILD_DIR)"
version="$(sed -n 's/.*[Zz]arnVersion = "\(.*\)";/\1/p' "$constants" | head -n 1)"
[ -n "$version" ] || fail "no zarnVersion in $constants"
