#!/usr/bin/env bash
# The cost of the metrics listener on the request road: two servers on one database, one with
# METRICS_ADDR and one without, in alternating rounds on GET /health (the cheapest request, so
# the counting weighs most) and GET /api/v1/langs (a database read), at BENCH_CONNECTIONS
# connections; the ratio with / without per round (goal: at least 0.97). The metrics server is
# scraped once a second meanwhile, as Prometheus would.
source "$(dirname "$0")/bench_lib.sh"

bench_setup kelvo-server
for f in $(ls deploy/required/*.sql | sort); do bench_sql <"$f"; done
metrics_port=$(free_port)
bench_start_server METRICS_ADDR="127.0.0.1:$metrics_port"
with_port=$SERVER_PORT
curl -fs -o /dev/null "http://127.0.0.1:$metrics_port/metrics" || { echo "no metrics listener" >&2; exit 1; }
bench_start_server
without_port=$SERVER_PORT
(while curl -fs -o /dev/null "http://127.0.0.1:$metrics_port/metrics"; do sleep 1; done) &
bench_pids+=($!)

c=$BENCH_CONNECTIONS
echo "== with / without METRICS_ADDR, $c connections ($(bench_mode))"
echo "$BENCH_ROUNDS rounds of ${BENCH_SECONDS}s per contender; wrk threads <= $BENCH_THREADS"
bench_load
run_with() { bench_into with "$c" "http://127.0.0.1:$with_port$path"; }
run_without() { bench_into without "$c" "http://127.0.0.1:$without_port$path"; }
for path in /health /api/v1/langs; do
  with=(); with_p99=(); without=(); without_p99=()
  bench_alternate run_with run_without
  bench_detail "GET $path with metrics req/s, $c conns" "${with[@]}"
  bench_detail "GET $path without metrics req/s, $c conns" "${without[@]}"
  bench_detail "GET $path with metrics p99 ms, $c conns" "${with_p99[@]}"
  bench_detail "GET $path without metrics p99 ms, $c conns" "${without_p99[@]}"
  bench_ratios ratios with without
  bench_report "GET $path with / without metrics, $c conns" ">= 0.97" "${ratios[@]}"
done
echo "-- the metrics server's counts after the runs"
curl -fs "http://127.0.0.1:$metrics_port/metrics" | grep -E '^kelvo_http_requests_total|^kelvo_http_requests_in_flight'
bench_load
