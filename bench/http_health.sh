#!/usr/bin/env bash
# GET /health of kelvo-server without a database against nginx returning the same bytes,
# both on loopback, in alternating rounds at 64 and 256 connections: requests/s, p99 and
# the ratio ours/nginx per round (goal pinned, BENCH_PIN=1: at least 1.2).
#   HEALTH_SERVER    "kelvo" (default) or "layer": the stand-alone bench/http_health_server
source "$(dirname "$0")/bench_lib.sh"

HEALTH_SERVER=${HEALTH_SERVER:-kelvo}

if [ "$HEALTH_SERVER" = layer ]; then
  bench_build http_health_server
  SERVER_PORT=$(free_port)
  $(bench_taskset server) "$BUILD_DIR/bench/http_health_server" "$SERVER_PORT" >/dev/null 2>"$bench_dir/server.err" &
  bench_pids+=($!)
  for _ in $(seq 1 100); do curl -fs -o /dev/null "http://127.0.0.1:$SERVER_PORT/health" && break; sleep 0.1; done
else
  bench_build kelvo-server
  bench_start_server --no-db
fi
ours_url="http://127.0.0.1:$SERVER_PORT/health"
body=$(curl -fsS "$ours_url") || { cat "$bench_dir/server.err" >&2; exit 1; }

bench_nginx "$bench_dir" "location = /health { return 200 '$body'; }"
nginx_url="http://127.0.0.1:$NGINX_PORT/health"
[ "$(curl -fsS "$nginx_url")" = "$body" ] || { echo "nginx does not answer the same body" >&2; exit 1; }

echo "== GET /health without a database vs nginx ($HEALTH_SERVER server, $(bench_mode))"
echo "$BENCH_ROUNDS rounds of ${BENCH_SECONDS}s per contender; wrk threads <= $BENCH_THREADS"
bench_load
run_ours() { bench_into ours "$c" "$ours_url"; }
run_nginx() { bench_into nginx "$c" "$nginx_url"; }
for c in 64 256; do
  echo "-- $c connections"
  ours=(); ours_p99=(); nginx=(); nginx_p99=()
  bench_alternate run_ours run_nginx
  bench_detail "/health without db req/s, $c conns" "${ours[@]}"
  bench_detail "/health without db p99 ms, $c conns" "${ours_p99[@]}"
  bench_detail "nginx req/s, $c conns" "${nginx[@]}"
  bench_detail "nginx p99 ms, $c conns" "${nginx_p99[@]}"
  bench_ratios ratios ours nginx
  if [ "$BENCH_PIN" = 1 ]; then
    bench_report "/health without db / nginx, pinned, $c conns" ">= 1.2" "${ratios[@]}"
  else
    bench_report "/health without db / nginx, unpinned, $c conns" - "${ratios[@]}"
  fi
done
bench_load
