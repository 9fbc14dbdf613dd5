#!/usr/bin/env bash
# Connection flood on the release build with a private MariaDB: FLOOD_IDLE idle connections
# (connected, nothing sent) plus slowhttptest in slow-header mode (FLOOD_SLOW connections that
# each send a header line every 10 s and never finish), while /health is probed on fresh
# connections. Goal: every probe answers 200 in under 100 ms. Prints the probe latencies and
# how many connections the server held; exits 1 when the goal is missed or the server died.
#   FLOOD_IDLE     idle connections (default 5000)
#   FLOOD_SLOW     slow-header connections (default 1000)
#   FLOOD_SECONDS  how long the flood lasts (default 60)
#   FLOOD_PROBES   /health probes, 100 ms apart (default 200)
source "$(dirname "$0")/bench_lib.sh"

idle=${FLOOD_IDLE:-5000}
slow=${FLOOD_SLOW:-1000}
seconds=${FLOOD_SECONDS:-60}
probes=${FLOOD_PROBES:-200}

ulimit -n "$(ulimit -Hn)"
ensure_packages slowhttptest curl
bench_setup kelvo-server
bench_sql <deploy/required/10-languages.sql
bench_start_server
base="http://127.0.0.1:$SERVER_PORT"

# The idle connections: opened, then held without a byte until killed.
/usr/bin/python3 - "$SERVER_PORT" "$idle" >"$bench_dir/idle.out" 2>&1 <<'PY' &
import socket, sys, time
port, n = int(sys.argv[1]), int(sys.argv[2])
held = []
for i in range(n):
    s = socket.socket()
    s.connect(("127.0.0.1", port))
    held.append(s)
print("open %d" % len(held), flush=True)
while True:
    time.sleep(3600)
PY
bench_pids+=($!)
for _ in $(seq 1 300); do grep -q '^open' "$bench_dir/idle.out" && break; sleep 0.1; done
grep -q '^open' "$bench_dir/idle.out" || { echo "idle connections could not be opened:" >&2; cat "$bench_dir/idle.out" >&2; exit 1; }

slowhttptest -H -c "$slow" -r 500 -i 10 -x 24 -p 3 -l "$seconds" -t GET -u "$base/" \
  >"$bench_dir/slow.out" 2>&1 &
bench_pids+=($!)
sleep 8  # let slowhttptest open its connections

held=$(ss -Htn state established "( sport = :$SERVER_PORT )" | wc -l)
: >"$bench_dir/probes.out"
for _ in $(seq 1 "$probes"); do
  curl -s -o /dev/null --max-time 5 -w '%{http_code} %{time_total}\n' "$base/health" >>"$bench_dir/probes.out" || echo "000 5" >>"$bench_dir/probes.out"
  sleep 0.1
done
kill -0 "${bench_pids[0]}" 2>/dev/null || { echo "kelvo-server died:" >&2; tail -n 20 "$bench_dir/server.err" >&2; exit 1; }

echo "flood: $idle idle + $slow slow-header connections; the server held $held established connections"
echo "slowhttptest: $(sed 's/\x1b\[[0-9;]*m//g' "$bench_dir/slow.out" | grep -a -o 'service available:[^|]*' | tail -n 1 | tr -s ' ')"
sort -k2 -n "$bench_dir/probes.out" | awk -v n="$probes" '
  { t[NR] = $2 * 1000; if ($1 != "200") bad++ }
  END {
    p50 = int(NR * 0.5) + 1; p99 = int(NR * 0.99); if (p99 < 1) p99 = 1
    printf "/health on fresh connections: %d probes, p50 %.1f ms, p99 %.1f ms, max %.1f ms, non-200: %d (goal: all 200 under 100 ms)\n",
      NR, t[p50], t[p99], t[NR], bad
    exit (bad > 0 || t[NR] >= 100) ? 1 : 0
  }' || { echo "FAILED: /health slowed down or failed under the flood" >&2; exit 1; }
