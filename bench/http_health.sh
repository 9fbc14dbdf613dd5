#!/usr/bin/env bash
# GET /health of kelvo-server (no database configured) against nginx returning the same
# bytes, both on loopback: requests/s and p99 latency at 64 and 256 connections and the
# ratio ours/nginx (goal: at least 1.0); then the server's RSS while 1,000 keep-alive
# connections are open.
#   KELVO_BUILD_DIR  build directory (default build/release, configured and built here)
#   HEALTH_SERVER    "kelvo" (default) or "layer": the stand-alone bench/http_health_server
#   BENCH_SECONDS    duration of each wrk run (default 10)
#   BENCH_THREADS    wrk threads (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
ensure_packages $BUILD_PACKAGES $BENCH_PACKAGES

BUILD_DIR=${KELVO_BUILD_DIR:-build/release}
BENCH_SECONDS=${BENCH_SECONDS:-10}
BENCH_THREADS=${BENCH_THREADS:-4}
HEALTH_SERVER=${HEALTH_SERVER:-kelvo}
ulimit -n 8192 2>/dev/null || true

pids=()
dir=$(mktemp -d /tmp/kelvo-http-bench-XXXXXX)
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

if [ -z "${KELVO_BUILD_DIR:-}" ]; then cmake --preset release >/dev/null; fi
port=$(free_port)
if [ "$HEALTH_SERVER" = layer ]; then
  cmake --build "$BUILD_DIR" --target http_health_server -j 8 >/dev/null
  "$BUILD_DIR/bench/http_health_server" "$port" >/dev/null 2>"$dir/server.err" &
else
  cmake --build "$BUILD_DIR" --target kelvo-server -j 8 >/dev/null
  bin=$(realpath "$BUILD_DIR/kelvo-server")
  mkdir -p "$dir/server"
  # No DB_* settings: the server runs without a database, as /health allows.
  (cd "$dir/server" && exec env -i PATH="$PATH" HOME="$HOME" TZ="${TZ:-UTC}" SERVER_HOST=127.0.0.1 \
    SERVER_PORT="$port" "$bin" >/dev/null 2>"$dir/server.err") &
fi
server_pid=$!
pids+=("$server_pid")
for _ in $(seq 1 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$port/health" && break
  sleep 0.1
done
body=$(curl -fsS "http://127.0.0.1:$port/health") || { cat "$dir/server.err" >&2; exit 1; }

nginx_port=$(free_port)
mkdir -p "$dir/nginx"
printf '%s' "$body" >"$dir/nginx/health.json"
cat >"$dir/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 10000000;
  client_body_temp_path $dir/nginx;
  proxy_temp_path $dir/nginx;
  fastcgi_temp_path $dir/nginx;
  uwsgi_temp_path $dir/nginx;
  scgi_temp_path $dir/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /health {
      default_type "application/json; charset=utf-8";
      return 200 '$body';
    }
  }
}
CONF
nginx -c "$dir/nginx/nginx.conf" -p "$dir/nginx" &
pids+=($!)
for _ in $(seq 1 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$nginx_port/health" && break
  sleep 0.1
done
[ "$(curl -fsS "http://127.0.0.1:$nginx_port/health")" = "$body" ] || { echo "nginx did not answer" >&2; exit 1; }

# "<requests/s> <p99>" of one wrk run.
run_wrk() {
  wrk -t "$BENCH_THREADS" -c "$1" -d "${BENCH_SECONDS}s" --latency "$2" |
    awk '/^Requests\/sec:/ {rps=int($2)} $1=="99%" {p99=$2} END {print rps, p99}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "GET /health, wrk -t$BENCH_THREADS -d${BENCH_SECONDS}s ($HEALTH_SERVER server, $(nproc) cores)"
printf '%-6s %-28s %-28s %s\n' conns "ours req/s (p99)" "nginx req/s (p99)" "ours/nginx"
for c in 64 256; do
  read -r ours ours_p99 < <(run_wrk "$c" "http://127.0.0.1:$port/health")
  read -r ref ref_p99 < <(run_wrk "$c" "http://127.0.0.1:$nginx_port/health")
  printf '%-6s %-28s %-28s %s\n' "$c" "$ours ($ours_p99)" "$ref ($ref_p99)" "$(ratio "$ours" "$ref")"
done

rss() { awk '/^VmRSS:/ {print $2 " kB"}' "/proc/$server_pid/status"; }
echo "server RSS idle: $(rss)"
/usr/bin/python3 - "$port" "$server_pid" <<'PY'
import socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
conns = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /health HTTP/1.1\r\nHost: bench\r\n\r\n")
    conns.append(s)
for s in conns:
    got = b""
    while b"\r\n\r\n" not in got:
        got += s.recv(4096)
time.sleep(0.5)
with open(f"/proc/{pid}/status") as f:
    rss = next(l.split()[1] for l in f if l.startswith("VmRSS:"))
print(f"server RSS with 1000 open keep-alive connections: {rss} kB")
for s in conns:
    s.close()
PY
