# Sourced by the benches that fetch over loopback: starts lighttpd (no service, no root needed)
# serving a folder on a free port of 127.0.0.1, in the foreground of a background job.
#
#   start_lighttpd DOCUMENT_ROOT WORK_FOLDER PROBE_PATH
#
# Sets lighttpd_url (http://127.0.0.1:PORT) and lighttpd_pid once PROBE_PATH (a file under the
# root, e.g. /org/x/1/x-1.pom) answers; fails after about five seconds. The configuration and the
# error log live in WORK_FOLDER. The caller stops the server (stop_lighttpd, or its own trap).
start_lighttpd() {
  local root=$1 work=$2 probe=$3 port
  command -v lighttpd >/dev/null || { echo "lighttpd is not installed (apt-get install lighttpd)" >&2; return 2; }
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  # Keep-alive as long as a run lasts; symbolic links followed (Debian's repository is mostly
  # links into /usr/share/java); every file sent as bytes.
  cat >"$work/lighttpd.conf" <<C
server.document-root = "$root"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/lighttpd.err"
server.max-keep-alive-requests = 10000
server.max-keep-alive-idle = 30
server.follow-symlink = "enable"
mimetype.assign = ( "" => "application/octet-stream" )
C
  lighttpd -D -f "$work/lighttpd.conf" </dev/null >/dev/null 2>&1 &
  lighttpd_pid=$!
  lighttpd_url="http://127.0.0.1:$port"
  for _ in $(seq 100); do
    curl -sf --noproxy '*' -o /dev/null "$lighttpd_url$probe" && return 0
    kill -0 "$lighttpd_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "lighttpd did not answer $lighttpd_url$probe:" >&2
  cat "$work/lighttpd.err" >&2 2>/dev/null || true
  return 1
}

stop_lighttpd() {
  if [ -n "${lighttpd_pid:-}" ]; then
    kill "$lighttpd_pid" 2>/dev/null || true
    wait "$lighttpd_pid" 2>/dev/null || true
    lighttpd_pid=
  fi
}
