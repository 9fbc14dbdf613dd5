#!/usr/bin/env bash
# GET /health with a database: every request runs the statements the language stage runs
# (captured from MariaDB's general log, with the values the server bound). Compared, at each
# connection count, with the raw C client running those statements from as many threads
# (one connection each), in alternating rounds:
#   unpinned: ratio to the raw client, and ratio to the CPU-additive bound
#             1/(1/R_raw + 1/R_nodb), R_nodb being our /health without a database in the same
#             round (goal >= 0.9); our rate's spread over the rounds, (max - min) / median
#             (goal <= 0.2); and /health with LANGS_CACHE=true (no query per request) over
#             /health without a database (goal >= 0.9);
#   pinned (BENCH_PIN=1): ratio to the raw client (goal >= 1.2 at 64 and 256 connections).
#   HEALTH_CONNECTIONS  connection counts (default "16 64 256 1024")
#   BENCH_DB_SETTINGS   pool settings of the server (default "MaxIdleConns=100": with the
#                       default 10, beyond ten requests in flight a released connection is
#                       closed and the next request opens one)
source "$(dirname "$0")/bench_lib.sh"

HEALTH_CONNECTIONS=${HEALTH_CONNECTIONS:-"16 64 256 1024"}
read -r -a settings <<<"${BENCH_DB_SETTINGS:-MaxIdleConns=100}"

bench_setup kelvo-server mariadb_query_load
bench_sql <deploy/required/10-languages.sql
bench_start_server "${settings[@]}"
bench_capture_statements statements "http://127.0.0.1:$SERVER_PORT/health"
bench_restart_server
db_pid=$SERVER_PID db_err=$bench_server_err
db_url="http://127.0.0.1:$SERVER_PORT/health"
if [ "$BENCH_PIN" != 1 ]; then
  bench_start_server --no-db
  nodb_url="http://127.0.0.1:$SERVER_PORT/health"
  bench_start_server "${settings[@]}" LANGS_CACHE=true
  cache_url="http://127.0.0.1:$SERVER_PORT/health"
fi

echo "== /health with a database vs the raw client ($(bench_mode); ${settings[*]})"
echo "statements per request (${#statements[@]}):"
printf '  %s\n' "${statements[@]}"
echo "$BENCH_ROUNDS rounds of ${BENCH_SECONDS}s per contender; wrk threads <= $BENCH_THREADS"
bench_load

db_connections() {
  bench_sql -N -e "SELECT VARIABLE_VALUE - 1 FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'THREADS_CONNECTED'"
}
run_db() {
  # The database connections open at mid-run: the server's pool and the raw client's are
  # the only clients.
  (sleep "$(( BENCH_SECONDS / 2 ))"; db_connections >"$bench_dir/conns") &
  local sampler=$!
  bench_into db "$c" "$db_url"
  wait "$sampler"
  conns=$(cat "$bench_dir/conns")
}
run_raw() { raw+=("$(bench_raw "$c" "${statements[@]}")"); }
run_nodb() { bench_into nodb "$c" "$nodb_url"; }
run_cache() { bench_into cache "$c" "$cache_url"; }

mode=unpinned
[ "$BENCH_PIN" = 1 ] && mode=pinned
for c in $HEALTH_CONNECTIONS; do
  echo "-- $c connections"
  db=(); db_p99=(); raw=(); nodb=(); nodb_p99=(); cache=(); cache_p99=(); conns=0
  if [ "$BENCH_PIN" = 1 ]; then bench_alternate run_db run_raw; else bench_alternate run_db run_raw run_nodb run_cache; fi
  bench_detail "/health+db req/s, $mode, $c conns" "${db[@]}"
  bench_detail "/health+db p99 ms, $mode, $c conns" "${db_p99[@]}"
  bench_detail "raw client rounds/s, $mode, $c threads" "${raw[@]}"
  echo "database connections open at mid-run (server): $conns"
  bench_ratios ratios db raw
  bound=()
  for i in "${!nodb[@]}"; do
    bound+=("$(awk -v d="${db[$i]}" -v r="${raw[$i]}" -v n="${nodb[$i]}" 'BEGIN { printf "%.3f", d * (1 / r + 1 / n) }')")
  done
  if [ "$BENCH_PIN" = 1 ]; then
    goal=-
    if [ "$c" = 64 ] || [ "$c" = 256 ]; then goal=">= 1.2"; fi
    bench_report "/health+db / raw client, pinned, $c conns" "$goal" "${ratios[@]}"
  else
    bench_detail "/health without db req/s, $c conns" "${nodb[@]}"
    bench_report "/health+db / raw client, unpinned, $c conns" - "${ratios[@]}"
    bench_report "/health+db / CPU-additive bound, unpinned, $c conns" ">= 0.9" "${bound[@]}"
    bench_spread spread "${db[@]}"
    bench_report "/health+db rate spread (max-min)/median, unpinned, $c conns" "<= 0.2" "$spread"
    bench_detail "/health with LANGS_CACHE req/s, $c conns" "${cache[@]}"
    bench_ratios cached cache nodb
    bench_report "/health with LANGS_CACHE / without db, $c conns" ">= 0.9" "${cached[@]}"
  fi
done
kill -0 "$db_pid" 2>/dev/null || { echo "kelvo-server died:" >&2; tail -n 20 "$db_err" >&2; exit 1; }
bench_load
