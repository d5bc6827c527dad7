# Sourced by the benches of zarn-provision.
#
#   provision="$(provision_path ARG)" || exit 2
#
# ARG is a build folder (its src/launcher/zarn-provision is taken) or the executable itself;
# prints the executable's absolute path, or says on standard error that there is none there
# and fails.
provision_path() {
  local arg=$1
  if [ -d "$arg" ]; then arg="$arg/src/launcher/zarn-provision"; fi
  [ -x "$arg" ] || { echo "no zarn-provision at $arg" >&2; return 2; }
  echo "$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")"
}
