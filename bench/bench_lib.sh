# Shared parts of the HTTP benchmarks: a private MariaDB, the release server and wrk, all
# on loopback and all ended by their PIDs when the script exits. Source it, then call
# bench_setup once.
#   KELVO_BUILD_DIR   build directory with kelvo-server (default build/release, built here)
#   BENCH_SECONDS     duration of each wrk run (default 10)
#   BENCH_CONNECTIONS wrk connections (default 64)
#   BENCH_THREADS     wrk threads (default 4)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/packages.sh
source scripts/lib/mariadb.sh

BENCH_SECONDS=${BENCH_SECONDS:-10}
BENCH_CONNECTIONS=${BENCH_CONNECTIONS:-64}
BENCH_THREADS=${BENCH_THREADS:-4}
BUILD_DIR=${KELVO_BUILD_DIR:-build/release}

bench_pids=()
bench_dir=""
bench_cleanup() {
  local p
  for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$bench_dir" ] && mariadb_stop "$bench_dir/mariadb" || true
  [ -n "$bench_dir" ] && rm -rf "$bench_dir"
}
trap bench_cleanup EXIT

# Builds the wanted targets, starts MariaDB with the schema and an empty database "kelvo".
bench_setup() {
  ensure_packages $BUILD_PACKAGES $PEER_PACKAGES $BENCH_PACKAGES
  if [ -z "${KELVO_BUILD_DIR:-}" ]; then
    cmake --preset release >/dev/null
  fi
  cmake --build "$BUILD_DIR" --target "$@" -j 8 >/dev/null
  bench_dir=$(mktemp -d /tmp/kelvo-bench-XXXXXX)
  DB_PORT=$(free_port)
  mariadb_start "$bench_dir/mariadb" "$DB_PORT"
  DB_PASSWORD=$(openssl rand -hex 12)
  mariadb_sql "$bench_dir/mariadb" -e "CREATE DATABASE kelvo CHARACTER SET utf8mb4;
    CREATE USER 'bench'@'127.0.0.1' IDENTIFIED BY '$DB_PASSWORD';
    GRANT ALL PRIVILEGES ON kelvo.* TO 'bench'@'127.0.0.1'; FLUSH PRIVILEGES;"
  mariadb_sql "$bench_dir/mariadb" kelvo <deploy/schema.sql
}

bench_sql() { mariadb_sql "$bench_dir/mariadb" kelvo "$@"; }

# Starts kelvo-server on a free port (SERVER_PORT) and waits for /health. Arguments are
# extra NAME=VALUE settings for the server's environment.
bench_start_server() {
  SERVER_PORT=$(free_port)
  local bin
  bin=$(realpath "$BUILD_DIR/kelvo-server")
  mkdir -p "$bench_dir/server"
  (cd "$bench_dir/server" && exec env -i PATH="$PATH" HOME="$HOME" TZ="${TZ:-UTC}" SERVER_HOST=127.0.0.1 \
    SERVER_PORT="$SERVER_PORT" DB_HOST=127.0.0.1 DB_PORT="$DB_PORT" DB_USER=bench DB_PASSWORD="$DB_PASSWORD" \
    DB_NAME=kelvo "$@" "$bin" >/dev/null 2>"$bench_dir/server.err") &
  bench_pids+=($!)
  local i
  for i in $(seq 1 100); do
    curl -fs -o /dev/null "http://127.0.0.1:$SERVER_PORT/health" && return 0
    sleep 0.1
  done
  echo "kelvo-server did not start:" >&2
  cat "$bench_dir/server.err" >&2
  return 1
}

# Requests per second of wrk against a URL.
bench_wrk() {
  wrk -t "$BENCH_THREADS" -c "$BENCH_CONNECTIONS" -d "${BENCH_SECONDS}s" "$@" |
    awk '/^Requests\/sec:/ {print int($2)}'
}

# The machine is shared: every result is printed with the load it was measured under.
bench_load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"; }

bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
