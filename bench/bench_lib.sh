# Shared parts of the HTTP benchmarks: a private MariaDB, the release server, nginx and wrk,
# all on loopback and all ended by their PIDs when the script exits. Source it, then call
# bench_setup (build and database) or bench_build (build only) once.
#   KELVO_BUILD_DIR   build directory with kelvo-server (default build/release, built here)
#   BENCH_SECONDS     duration of each wrk run (default 5)
#   BENCH_ROUNDS      rounds of every comparison, the contenders alternating (default 3)
#   BENCH_CONNECTIONS wrk connections where a script uses one count (default 64)
#   BENCH_THREADS     wrk threads at most (default 4)
#   BENCH_PIN         1: MariaDB on the first 40 % of the CPUs, the server on the next 40 %,
#                     wrk and the raw client on the rest (taskset); default 0, unpinned
#   BENCH_SUMMARY     file that collects one line per reported figure (bench/road.sh sets it)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/packages.sh
source scripts/lib/mariadb.sh

BENCH_SECONDS=${BENCH_SECONDS:-5}
BENCH_ROUNDS=${BENCH_ROUNDS:-3}
BENCH_CONNECTIONS=${BENCH_CONNECTIONS:-64}
BENCH_THREADS=${BENCH_THREADS:-4}
BENCH_PIN=${BENCH_PIN:-0}
BUILD_DIR=${KELVO_BUILD_DIR:-build/release}

# wrk and the servers each hold one descriptor per connection, and more.
ulimit -n "$(ulimit -Hn)"

bench_pids=()
bench_dir=$(mktemp -d /tmp/kelvo-bench-XXXXXX)
bench_db=0
bench_cleanup() {
  local p
  for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${bench_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ "$bench_db" = 1 ] && mariadb_stop "$bench_dir/mariadb" || true
  rm -rf "$bench_dir"
}
trap bench_cleanup EXIT

# The CPU lists of the pinned mode, by role: db, server, load.
declare -A bench_cpus
bench_cpu_split() {
  local n db srv
  n=$(nproc)
  db=$(( n * 2 / 5 )); srv=$(( n * 2 / 5 ))
  [ "$db" -ge 1 ] && [ $(( n - db - srv )) -ge 1 ] || { echo "BENCH_PIN needs at least 3 CPUs" >&2; exit 1; }
  bench_cpus[db]="0-$(( db - 1 ))"
  bench_cpus[server]="$db-$(( db + srv - 1 ))"
  bench_cpus[load]="$(( db + srv ))-$(( n - 1 ))"
}
[ "$BENCH_PIN" = 1 ] && bench_cpu_split

# The words that put a command on the CPUs of a role when pinned (none when unpinned), for
# `$(bench_taskset ROLE) command &`, where $! must be the command's own PID.
bench_taskset() { [ "$BENCH_PIN" = 1 ] && echo "taskset -c ${bench_cpus[$1]}" || true; }

# bench_on ROLE COMMAND...: runs the command on the role's CPUs when pinned, else as it is.
bench_on() { $(bench_taskset "$1") "${@:2}"; }

bench_mode() {
  if [ "$BENCH_PIN" = 1 ]; then
    echo "pinned: MariaDB on CPUs ${bench_cpus[db]}, server on ${bench_cpus[server]}, load on ${bench_cpus[load]}"
  else
    echo "unpinned"
  fi
}

bench_build() {
  ensure_packages $BUILD_PACKAGES $PEER_PACKAGES $BENCH_PACKAGES
  if [ -z "${KELVO_BUILD_DIR:-}" ]; then
    cmake --preset release >/dev/null
  fi
  cmake --build "$BUILD_DIR" --target "$@" -j 4 >/dev/null
}

# Builds the wanted targets, starts MariaDB with the schema and an empty database "kelvo".
bench_setup() {
  bench_build "$@"
  DB_PORT=$(free_port)
  bench_db=1
  mariadb_start "$bench_dir/mariadb" "$DB_PORT"
  # Every thread of MariaDB, and those it starts later, on the database's CPUs.
  [ "$BENCH_PIN" = 1 ] && taskset -a -cp "${bench_cpus[db]}" "$MARIADB_PID" >/dev/null
  DB_PASSWORD=$(openssl rand -hex 12)
  mariadb_sql "$bench_dir/mariadb" -e "CREATE DATABASE kelvo CHARACTER SET utf8mb4;
    CREATE USER 'bench'@'127.0.0.1' IDENTIFIED BY '$DB_PASSWORD';
    GRANT ALL PRIVILEGES ON kelvo.* TO 'bench'@'127.0.0.1'; FLUSH PRIVILEGES;"
  mariadb_sql "$bench_dir/mariadb" kelvo <deploy/schema.sql
}

bench_sql() { mariadb_sql "$bench_dir/mariadb" kelvo "$@"; }

# Starts kelvo-server on a free port and waits for /health; sets SERVER_PORT and SERVER_PID.
# Arguments are extra NAME=VALUE settings for the server's environment; a first argument
# --no-db starts it without DB_* settings (the server runs without a database, as /health
# allows).
bench_start_server() {
  local db=1
  if [ "${1:-}" = --no-db ]; then db=0; shift; fi
  bench_server_args=("$@")
  [ "$db" = 1 ] || bench_server_args=(--no-db "$@")
  SERVER_PORT=$(free_port)
  local bin run settings=()
  bin=$(realpath "$BUILD_DIR/kelvo-server")
  run="$bench_dir/server-$SERVER_PORT"
  mkdir -p "$run"
  [ "$db" = 1 ] && settings=(DB_HOST=127.0.0.1 DB_PORT="$DB_PORT" DB_USER=bench DB_PASSWORD="$DB_PASSWORD" DB_NAME=kelvo)
  (cd "$run" && exec env -i PATH="$PATH" HOME="$HOME" TZ="${TZ:-UTC}" SERVER_HOST=127.0.0.1 \
    SERVER_PORT="$SERVER_PORT" "${settings[@]}" "$@" $(bench_taskset server) "$bin" >/dev/null 2>"$run/server.err") &
  SERVER_PID=$!
  bench_pids+=("$SERVER_PID")
  bench_server_err="$run/server.err"
  local i
  for i in $(seq 1 100); do
    curl -fs -o /dev/null "http://127.0.0.1:$SERVER_PORT/health" && return 0
    sleep 0.1
  done
  echo "kelvo-server did not start:" >&2
  cat "$run/server.err" >&2
  return 1
}

# Stops the server of SERVER_PID.
bench_stop_server() {
  kill "$SERVER_PID"
  wait "$SERVER_PID" 2>/dev/null || true
}

# Stops the server of SERVER_PID and starts one with the same settings.
bench_restart_server() {
  bench_stop_server
  bench_start_server "${bench_server_args[@]}"
}

# bench_nginx ROOT [LOCATIONS]: nginx on a free port (NGINX_PORT) serving files under ROOT as
# JSON, with the given extra location blocks.
bench_nginx() {
  local root=$1 locations=${2:-} conf="$bench_dir/nginx-$$"
  NGINX_PORT=$(free_port)
  mkdir -p "$conf/tmp"
  cat >"$conf/nginx.conf" <<CONF
user $(id -un);
worker_processes auto;
pid $conf/nginx.pid;
error_log $conf/error.log;
daemon off;
events { worker_connections 16384; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000000;
  client_body_temp_path $conf/tmp;
  proxy_temp_path $conf/tmp;
  fastcgi_temp_path $conf/tmp;
  uwsgi_temp_path $conf/tmp;
  scgi_temp_path $conf/tmp;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $root;
    default_type "application/json; charset=utf-8";
    $locations
  }
}
CONF
  $(bench_taskset server) nginx -c "$conf/nginx.conf" -p "$conf" &
  bench_pids+=($!)
  local i
  for i in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/" && return 0
    sleep 0.1
  done
  echo "nginx did not start:" >&2
  cat "$conf/error.log" >&2
  return 1
}

# bench_wrk CONNECTIONS URL [wrk arguments...]: one run of BENCH_SECONDS; prints
# "<requests/s> <p99 ms> <failures>", failures being socket errors and non-2xx answers
# (3xx ones are expected with BENCH_NOT_MODIFIED=1).
bench_wrk() {
  local c=$1 url=$2 t=$BENCH_THREADS
  shift 2
  [ "$t" -gt "$c" ] && t=$c
  bench_on load wrk -t "$t" -c "$c" -d "${BENCH_SECONDS}s" --timeout 10s --latency "$@" "$url" |
    awk -v not_modified="${BENCH_NOT_MODIFIED:-0}" '/^Requests\/sec:/ { rps = $2 }
      $1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
        p99 = (u == "us" ? v / 1000 : (u == "s" ? v * 1000 : v)) }
      /Socket errors:/ { gsub(/,/, ""); bad += $4 + $6 + $8 + $10 }
      /Non-2xx or 3xx responses:/ { if (!not_modified) bad += $NF }
      END { printf "%.*f %.2f %d\n", (rps < 100 ? 1 : 0), rps, p99, bad }'
}

# bench_into NAME CONNECTIONS URL [wrk arguments...]: one bench_wrk run; appends the rate
# to the array NAME and the p99 to the array NAME_p99 (both set by the caller), and warns of
# failed requests.
bench_into() {
  local -n into_rps=$1 into_p99=$1_p99
  local into_r into_l into_f
  read -r into_r into_l into_f < <(bench_wrk "${@:2}")
  [ "$into_f" = 0 ] || echo "  warning: $1 had $into_f failed requests (socket errors or non-2xx)"
  into_rps+=("$into_r"); into_p99+=("$into_l")
}

# bench_raw THREADS SQL...: rounds of the statements per second from the raw C client.
bench_raw() {
  local n=$1
  shift
  bench_on load "$BUILD_DIR/bench/mariadb_query_load" 127.0.0.1 "$DB_PORT" bench "$DB_PASSWORD" kelvo \
    "$n" "$BENCH_SECONDS" "$@"
}

# bench_capture_statements ARRAY [curl arguments...]: the statements (SELECT, INSERT, UPDATE,
# DELETE) MariaDB executed for one request, from its general log, into the array ARRAY, with
# the values the server bound written in. MariaDB writes the values only into the log of a
# statement prepared while the log is on, and keeps that costlier way for the statement's
# life: capture on a fresh server, then restart it (bench_restart_server) before measuring.
# The request runs twice and the second one is captured, so connecting and preparing stay out.
bench_capture_statements() {
  local -n captured=$1
  shift
  bench_sql -e "SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;"
  curl -fs -o /dev/null "$@"
  bench_sql -e "TRUNCATE mysql.general_log;"
  curl -fs -o /dev/null "$@"
  bench_sql -e "SET GLOBAL general_log = 0;"
  captured=()
  local h
  while read -r h; do
    captured+=("$(xxd -r -p <<<"$h")")
  done < <(bench_sql -N -B -e "SELECT HEX(argument) FROM mysql.general_log
    WHERE command_type IN ('Execute', 'Query') AND user_host LIKE 'bench[%'
      AND argument REGEXP '^[[:space:]]*(SELECT|INSERT|UPDATE|DELETE)'")
  [ "${#captured[@]}" -gt 0 ] || { echo "no statement captured for: $*" >&2; exit 1; }
  if printf '%s\n' "${captured[@]}" | sed "s/'[^']*'//g" | grep -q '?'; then
    echo "a captured statement still has a placeholder (prepared before the log was on):" >&2
    printf '  %s\n' "${captured[@]}" >&2
    exit 1
  fi
}

# bench_alternate FUNCTION...: BENCH_ROUNDS rounds of the functions (each measures one
# contender and keeps its figure), in the given order in odd rounds and reversed in even
# ones, so a slow phase of the shared machine does not fall on one contender only.
# The hypervisor's steal time of each round, in CPUs (ticks stolen from all CPUs over the
# round's ticks), goes into bench_steal; bench_report prints it beside the figure.
bench_steal=()
bench_alternate() {
  local r i fns=("$@") s0 t0
  bench_steal=()
  for r in $(seq 1 "$BENCH_ROUNDS"); do
    s0=$(bench_steal_ticks) t0=$(date +%s.%N)
    if [ $(( r % 2 )) = 1 ]; then
      for i in "${!fns[@]}"; do "${fns[$i]}"; done
    else
      for (( i = ${#fns[@]} - 1; i >= 0; i-- )); do "${fns[$i]}"; done
    fi
    bench_steal+=("$(awk -v s0="$s0" -v s1="$(bench_steal_ticks)" -v t0="$t0" -v t1="$(date +%s.%N)" \
      -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (t1 > t0 ? (s1 - s0) / hz / (t1 - t0) : 0) }')")
  done
  echo "steal per round, CPUs: ${bench_steal[*]}"
}

# The steal ticks of all CPUs so far (the eighth value of the "cpu" line of /proc/stat).
bench_steal_ticks() { awk '$1 == "cpu" { print $9; exit }' /proc/stat; }

# Prints "<median> <min> <max>" of the numbers given.
bench_stats() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { m = (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2); printf "%g %g %g\n", m, v[1], v[NR] }'
}

# bench_ratios OUT A B: the array OUT gets A[i] / B[i] for each round i.
bench_ratios() {
  local -n ratios_out=$1 ratios_a=$2 ratios_b=$3
  local i
  ratios_out=()
  for i in "${!ratios_a[@]}"; do ratios_out+=("$(bench_ratio "${ratios_a[$i]}" "${ratios_b[$i]}")"); done
}

bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }

# bench_report METRIC GOAL VALUE...: prints "METRIC: median [min–max]" of the values (one
# per round) and whether the goal (">= 1.0", "< 10", or "-" for none) holds for the
# median; appends the line to BENCH_SUMMARY when set.
bench_report() {
  local metric=$1 goal=$2 med min max verdict=- steal=-
  shift 2
  read -r med min max < <(bench_stats "$@")
  if [ ${#bench_steal[@]} -gt 0 ]; then
    local smed smin smax
    read -r smed smin smax < <(bench_stats "${bench_steal[@]}")
    steal="$smed [$smin–$smax]"
  fi
  if [ "$goal" != - ]; then
    verdict=$(awk -v m="$med" -v op="${goal%% *}" -v g="${goal#* }" 'BEGIN {
      ok = (op == ">=" ? m >= g : (op == "<" ? m < g : (op == "<=" ? m <= g : m > g)))
      print (ok ? "met" : "NOT MET") }')
  fi
  if [ "$goal" = - ]; then
    bench_detail "$metric" "$@"
  else
    printf '%-58s %10s [%s–%s]  goal %s: %s  (steal %s CPUs)\n' "$metric:" "$med" "$min" "$max" "$goal" "$verdict" "$steal"
  fi
  [ -n "${BENCH_SUMMARY:-}" ] && printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$metric" "$med" "$min" "$max" "$goal" "$verdict" \
    "$steal" >>"$BENCH_SUMMARY"
  return 0
}

# bench_spread OUT VALUE...: OUT gets (max - min) / median of the values.
bench_spread() {
  local -n spread_out=$1
  local med min max
  shift
  read -r med min max < <(bench_stats "$@")
  spread_out=$(awk -v a="$min" -v b="$max" -v m="$med" 'BEGIN { printf "%.3f", (m > 0 ? (b - a) / m : 0) }')
}

# bench_detail METRIC VALUE...: prints "METRIC: median [min–max]" only (no goal, not in the
# summary).
bench_detail() {
  local med min max
  read -r med min max < <(bench_stats "${@:2}")
  printf '%-58s %10s [%s–%s]\n' "$1:" "$med" "$min" "$max"
}

# bench_keepalive_rss PORT N PID...: opens N keep-alive connections to PORT (each has one
# answer to GET /health, read whole) and prints the resident memory of the PIDs together in kB
# with all of them open, then the number opened first (about a quarter, in whole batches) and
# the memory with those alone open: the growth between the two counts is per connection, free
# of what the first burst of requests leaves held (caches, pools).
bench_keepalive_rss() {
  /usr/bin/python3 - "$@" <<'PY'
import selectors, socket, sys, time
port, n, pids = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
request = b"GET /health HTTP/1.1\r\nHost: bench\r\n\r\n"
conns, pending = [], {}
sel = selectors.DefaultSelector()
def rss():
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/status") as f:
            total += int(next(l.split()[1] for l in f if l.startswith("VmRSS:")))
    return total
first = n // 4 // 500 * 500
first_rss = rss()
# Opened in batches, each connection sends one request; all answers are read before the
# memory is looked at.
for start in range(0, n, 500):
    if start == first and first:
        time.sleep(1)
        first_rss = rss()
    for _ in range(min(500, n - start)):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(request)
        s.setblocking(False)
        conns.append(s)
        pending[s] = b""
        sel.register(s, selectors.EVENT_READ)
    deadline = time.time() + 60
    while pending and time.time() < deadline:
        for key, _ in sel.select(timeout=1):
            s = key.fileobj
            data = s.recv(65536)
            if not data:
                raise SystemExit("connection closed by the server")
            pending[s] += data
            if b"\r\n\r\n" in pending[s]:
                sel.unregister(s)
                del pending[s]
    if pending:
        raise SystemExit("%d answers missing" % len(pending))
time.sleep(1)
print(rss(), first, first_rss)
for s in conns:
    s.close()
PY
}

# The PIDs of a process and its children (nginx's master and workers).
bench_family() { echo "$1" $(pgrep -P "$1" || true); }

# bench_cpu_ticks PID...: the CPU ticks (user + system, all threads) the processes used so far.
bench_cpu_ticks() { cat $(printf '/proc/%s/stat ' "$@") | awk '{ t += $14 + $15 } END { print t }'; }

# bench_cpu_into NAME PIDS BEFORE RATE: appends to the array NAME the CPU microseconds per
# request of the processes PIDS (a quoted list) over the last run of BENCH_SECONDS at RATE
# requests/s, from their ticks BEFORE it.
bench_cpu_into() {
  local -n cpu_into=$1
  local after
  after=$(bench_cpu_ticks $2)
  cpu_into+=("$(awk -v a="$3" -v b="$after" -v r="$4" -v s="$BENCH_SECONDS" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.1f", (r > 0 ? (b - a) / hz * 1e6 / (r * s) : 0) }')")
}

# The machine is shared: every result is printed with the load it was measured under.
bench_load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"; }
