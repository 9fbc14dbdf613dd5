#!/usr/bin/env bash
# The cost shape of GET /health with a database (the language stage's query per request):
#  1. requests/s and p99 at 16 to 4,096 connections, BENCH_ROUNDS runs each;
#  2. the server's threads and, per request, context switches and system calls (perf stat
#     over all threads, those started during the run included; without perf, the sums of
#     /proc/PID/task/*/status, which miss threads that ended) at COST_PROFILE_CONNECTIONS,
#     and the threads started per second; its CPU while idle;
#  3. its resident memory idle and with 10,000 keep-alive connections open (each has had
#     one answer), and per connection against nginx's (master and workers) in the same run
#     (goal: at most 1.5 times); beside it, the growth per connection past the first quarter,
#     which leaves out what the first burst of requests left held.
#   COST_CONNECTIONS          connection counts of 1. (default "16 64 256 1024 4096")
#   COST_PROFILE_CONNECTIONS  connection counts of 2. (default "64 1024")
#   COST_KEEPALIVE            connections of 3. (default 10000)
#   BENCH_DB_SETTINGS         pool settings of the server (default "MaxIdleConns=100")
source "$(dirname "$0")/bench_lib.sh"

COST_CONNECTIONS=${COST_CONNECTIONS:-"16 64 256 1024 4096"}
COST_PROFILE_CONNECTIONS=${COST_PROFILE_CONNECTIONS:-"64 1024"}
COST_KEEPALIVE=${COST_KEEPALIVE:-10000}
read -r -a settings <<<"${BENCH_DB_SETTINGS:-MaxIdleConns=100}"

bench_setup kelvo-server
bench_sql <deploy/required/10-languages.sql
bench_start_server "${settings[@]}"
url="http://127.0.0.1:$SERVER_PORT/health"
pid=$SERVER_PID

echo "== cost shape of /health with a database ($(bench_mode); ${settings[*]})"
echo "$BENCH_ROUNDS runs of ${BENCH_SECONDS}s per connection count; wrk threads <= $BENCH_THREADS"
bench_load
run() { bench_into rps "$c" "$url"; }
for c in $COST_CONNECTIONS; do
  rps=(); rps_p99=()
  bench_alternate run
  bench_report "/health+db req/s, $c conns" - "${rps[@]}"
  bench_report "/health+db p99 ms, $c conns" - "${rps_p99[@]}"
done

status() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
# Context switches of the threads alive now.
task_switches() { cat /proc/"$pid"/task/*/status 2>/dev/null | awk '/_ctxt_switches:/ { n += $2 } END { print n }'; }

echo "-- threads and switches per request"
sleep 2
idle_threads=$(status Threads)
t0=$(cpu_ticks)
sleep 5
idle_cpu=$(awk -v a="$t0" -v b="$(cpu_ticks)" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (b - a) / hz / 5 * 100 }')
echo "idle: $idle_threads threads, CPU $idle_cpu % of a core over 5 s"
bench_steal=()  # measured once, outside the rounds
bench_report "server threads idle" - "$idle_threads"
bench_report "server CPU idle, % of a core" - "$idle_cpu"
use_perf=0
perf stat -e context-switches -p "$pid" -- sleep 0.1 >/dev/null 2>&1 && use_perf=1
[ "$use_perf" = 1 ] || echo "perf stat is not usable here: switches from /proc (threads that ended are missed), no system calls"
window=$(( BENCH_SECONDS > 3 ? BENCH_SECONDS - 2 : 1 ))
profile() {
  bench_wrk "$c" "$url" >"$bench_dir/wrk.out" &
  local load=$! max=0 n switches syscalls spawned rps p99 bad
  sleep 1
  if [ "$use_perf" = 1 ]; then
    # perf fails to attach when one of the threads it lists ends meanwhile: try again.
    (for _ in 1 2 3 4 5; do
      perf stat -x, -e context-switches,raw_syscalls:sys_enter,task:task_newtask -p "$pid" -- sleep "$window" \
        2>"$bench_dir/perf.out" && exit 0
    done; exit 1) &
  else
    local before
    before=$(task_switches)
    sleep "$window" &
  fi
  local meter=$!
  while kill -0 "$meter" 2>/dev/null; do
    n=$(status Threads)
    [ "$n" -gt "$max" ] && max=$n
    sleep 0.2
  done
  wait "$meter" || { echo "perf stat failed:" >&2; cat "$bench_dir/perf.out" >&2; exit 1; }
  wait "$load"
  read -r rps p99 bad <"$bench_dir/wrk.out"
  [ "$bad" = 0 ] || echo "  warning: $bad failed requests"
  if [ "$use_perf" = 1 ]; then
    switches=$(awk -F, '$3 == "context-switches" { print $1 }' "$bench_dir/perf.out")
    syscalls=$(awk -F, '$3 == "raw_syscalls:sys_enter" { print $1 }' "$bench_dir/perf.out")
    spawned=$(awk -F, '$3 == "task:task_newtask" { print $1 }' "$bench_dir/perf.out")
    sys_per+=("$(awk -v s="$syscalls" -v r="$rps" -v w="$window" 'BEGIN { printf "%.2f", s / (r * w) }')")
    spawn_rate+=("$(awk -v s="$spawned" -v w="$window" 'BEGIN { printf "%.1f", s / w }')")
  else
    switches=$(( $(task_switches) - before ))
  fi
  sw_per+=("$(awk -v s="$switches" -v r="$rps" -v w="$window" 'BEGIN { printf "%.2f", s / (r * w) }')")
  threads+=("$max")
  load_rps+=("$rps")
}
for c in $COST_PROFILE_CONNECTIONS; do
  sw_per=(); sys_per=(); spawn_rate=(); threads=(); load_rps=()
  bench_alternate profile
  bench_detail "/health+db req/s while profiled, $c conns" "${load_rps[@]}"
  bench_report "server threads (most seen) under load, $c conns" - "${threads[@]}"
  bench_report "context switches per request, $c conns" - "${sw_per[@]}"
  if [ "$use_perf" = 1 ]; then
    bench_report "system calls per request, $c conns" - "${sys_per[@]}"
    bench_report "threads started per second under load, $c conns" - "${spawn_rate[@]}"
  fi
done

echo "-- resident memory with $COST_KEEPALIVE keep-alive connections, ours and nginx's answering the same /health"
# A fresh server: memory the runs above left free would otherwise hold the new connections.
bench_restart_server
pid=$SERVER_PID url="http://127.0.0.1:$SERVER_PORT/health"
body=$(curl -fsS "$url")
bench_nginx "$bench_dir" "location = /health { return 200 '$body'; }"
nginx_pid=${bench_pids[-1]}
rss_idle=$(status VmRSS)
out=$(bench_keepalive_rss "$SERVER_PORT" "$COST_KEEPALIVE" "$pid")
read -r rss_open first rss_first <<<"$out"
nginx_idle=$(awk '/^VmRSS:/ { t += $2 } END { print t }' $(printf '/proc/%s/status ' $(bench_family "$nginx_pid")))
out=$(bench_keepalive_rss "$NGINX_PORT" "$COST_KEEPALIVE" $(bench_family "$nginx_pid"))
read -r nginx_open first nginx_first <<<"$out"
echo "RSS idle (a fresh server after one request): $rss_idle kB; with $COST_KEEPALIVE open keep-alive connections: $rss_open kB"
echo "nginx (master and workers): $nginx_idle kB idle, $nginx_open kB with $COST_KEEPALIVE open"
bench_steal=()
bench_report "server RSS MB with $COST_KEEPALIVE keep-alive connections" - "$(awk -v k="$rss_open" 'BEGIN { printf "%.1f", k / 1024 }')"
per_ours=$(awk -v a="$rss_idle" -v b="$rss_open" -v n="$COST_KEEPALIVE" 'BEGIN { printf "%.2f", (b - a) / n }')
per_nginx=$(awk -v a="$nginx_idle" -v b="$nginx_open" -v n="$COST_KEEPALIVE" 'BEGIN { printf "%.2f", (b - a) / n }')
echo "kB per idle keep-alive connection: ours $per_ours, nginx $per_nginx"
bench_report "RSS per idle keep-alive connection / nginx's" "<= 1.5" "$(bench_ratio "$per_ours" "$per_nginx")"
# The same growth past the first connections: what each further connection holds, without
# the memory the first burst left held (the database pool's connections, coroutine stacks).
past_ours=$(awk -v a="$rss_first" -v b="$rss_open" -v n="$(( COST_KEEPALIVE - first ))" 'BEGIN { printf "%.2f", (b - a) / n }')
past_nginx=$(awk -v a="$nginx_first" -v b="$nginx_open" -v n="$(( COST_KEEPALIVE - first ))" 'BEGIN { printf "%.2f", (b - a) / n }')
echo "kB per keep-alive connection past the first $first: ours $past_ours, nginx $past_nginx"
bench_detail "RSS per keep-alive connection past the first $first / nginx's" "$(bench_ratio "$past_ours" "$past_nginx")"
kill -0 "$pid" 2>/dev/null || { echo "kelvo-server died:" >&2; tail -n 20 "$bench_server_err" >&2; exit 1; }
bench_load
