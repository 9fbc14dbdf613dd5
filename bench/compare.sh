#!/usr/bin/env bash
# Two builds of kelvo-server side by side on one request that reaches the database: GET PATH at
# each connection count, the builds alternating in rounds against one MariaDB; prints each
# build's rate and p99 and the ratio of this checkout's build to the reference, per round.
#   COMPARE_REFERENCE    build directory holding the reference kelvo-server (required), e.g. of a
#                        worktree of an earlier commit:
#                          git worktree add /tmp/ref COMMIT && (cd /tmp/ref && cmake --preset release \
#                            && cmake --build build/release --target kelvo-server)
#                          COMPARE_REFERENCE=/tmp/ref/build/release bench/compare.sh
#   COMPARE_CONNECTIONS  connection counts (default "16 64 256 1024 4096")
#   COMPARE_PATH         the request's path (default /health)
#   BENCH_DB_SETTINGS    settings of both servers (default "MaxIdleConns=100", as health_db.sh)
#   COMPARE_NO_DB=1      both servers without a database (the request road alone)
source "$(dirname "$0")/bench_lib.sh"

: "${COMPARE_REFERENCE:?set COMPARE_REFERENCE to the build directory of the reference kelvo-server}"
[ -x "$COMPARE_REFERENCE/kelvo-server" ] || { echo "no kelvo-server in $COMPARE_REFERENCE" >&2; exit 1; }
COMPARE_CONNECTIONS=${COMPARE_CONNECTIONS:-"16 64 256 1024 4096"}
COMPARE_PATH=${COMPARE_PATH:-/health}
read -r -a settings <<<"${BENCH_DB_SETTINGS:-MaxIdleConns=100}"

if [ "${COMPARE_NO_DB:-0}" = 1 ]; then
  bench_build kelvo-server
  settings=(--no-db "${settings[@]}")
else
  bench_setup kelvo-server
  bench_sql <deploy/required/10-languages.sql
fi
bench_start_server "${settings[@]}"
ours_url="http://127.0.0.1:$SERVER_PORT$COMPARE_PATH"
here_build=$BUILD_DIR
BUILD_DIR=$COMPARE_REFERENCE
bench_start_server "${settings[@]}"
ref_url="http://127.0.0.1:$SERVER_PORT$COMPARE_PATH"
BUILD_DIR=$here_build

echo "== GET $COMPARE_PATH: this build ($(git rev-parse --short HEAD)) vs $COMPARE_REFERENCE ($(bench_mode))"
echo "$BENCH_ROUNDS rounds of ${BENCH_SECONDS}s per contender; load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for c in $COMPARE_CONNECTIONS; do
  echo "-- $c connections"
  ours=() ours_p99=() ref=() ref_p99=()
  run_ours() { bench_into ours "$c" "$ours_url"; }
  run_ref() { bench_into ref "$c" "$ref_url"; }
  bench_alternate run_ours run_ref
  bench_report "this build req/s, $c conns" - "${ours[@]}"
  bench_report "this build p99 ms, $c conns" - "${ours_p99[@]}"
  bench_report "reference req/s, $c conns" - "${ref[@]}"
  bench_report "reference p99 ms, $c conns" - "${ref_p99[@]}"
  bench_ratios ratio ours ref
  bench_report "this build / reference, $c conns" - "${ratio[@]}"
done
