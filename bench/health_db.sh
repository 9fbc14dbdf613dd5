#!/usr/bin/env bash
# GET /health with a database: each request costs one query, the default language read by
# the language stage. Compared with the raw rate of that same query from a C client with
# as many threads as wrk has connections. Prints both and the ratio (goal: at least 0.7).
# The server runs twice: with the default pool (MaxIdleConns 10, so beyond ten requests in
# flight a released connection is closed and the next request opens a new one), and
# with MaxIdleConns set to the concurrency, the deployment setting for such a load.
source "$(dirname "$0")/bench_lib.sh"

# The statement of the language repository's default-language read.
query='SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `name`, `iso_code`, `lang_code`, `date_format`, `date_format_short`, `rtl`, `is_default`, `active`, `flag` FROM `qel_language` WHERE `deleted_at` IS NULL AND `is_default` = TRUE ORDER BY `id` LIMIT 1'

bench_setup kelvo-server mariadb_query_load
bench_sql <deploy/demo/10-languages.sql

# Requests/s of /health on a server started with the given settings, stopped afterwards.
server_rate() {
  bench_start_server "$@"
  bench_wrk "http://127.0.0.1:$SERVER_PORT/health"
  kill "${bench_pids[-1]}"
  wait "${bench_pids[-1]}" 2>/dev/null || true
  unset 'bench_pids[-1]'
}

echo "wrk -t$BENCH_THREADS -c$BENCH_CONNECTIONS -d${BENCH_SECONDS}s; $BENCH_CONNECTIONS client threads"
default_rps=$(server_rate)
raw_qps=$("$BUILD_DIR/bench/mariadb_query_load" 127.0.0.1 "$DB_PORT" bench "$DB_PASSWORD" kelvo \
  "$BENCH_CONNECTIONS" "$BENCH_SECONDS" "$query")
idle_rps=$(server_rate MaxIdleConns="$BENCH_CONNECTIONS")
echo "kelvo-server /health, MaxIdleConns 10 (default): $default_rps requests/s"
echo "kelvo-server /health, MaxIdleConns $BENCH_CONNECTIONS:           $idle_rps requests/s"
echo "raw MariaDB query:                               $raw_qps queries/s"
bench_load
echo "ratio, default pool:             $(bench_ratio "$default_rps" "$raw_qps") (goal >= 0.7)"
echo "ratio, MaxIdleConns $BENCH_CONNECTIONS:          $(bench_ratio "$idle_rps" "$raw_qps") (goal >= 0.7)"
