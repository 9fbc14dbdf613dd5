#!/usr/bin/env bash
# GET /health with its database query: system calls, epoll_ctl calls and context switches per
# request (counts, little disturbed by other load), and the rate as a ratio to the first
# contender, in alternating rounds. Each contender is a server binary with settings (NAME of
# letters, digits and _):
#   bench/wait_counts.sh NAME=BINARY[,SETTING=VALUE...] ...
#   bench/wait_counts.sh old=/tmp/kelvo-server.old new=build/release/kelvo-server
#   bench/wait_counts.sh t4=build/release/kelvo-server,SERVER_IO_THREADS=4 t0=build/release/kelvo-server
#   HEALTH_CONNECTIONS  connection counts (default "64")
#   WAIT_COUNTS_DETAIL  1: also every system call of at least 0.01 per request, by name (last round)
# The counts come from perf's system call tracepoints on the server's process for the run
# and from the voluntary and involuntary switches of its threads (/proc/PID/task/*/status).
source "$(dirname "$0")/bench_lib.sh"

HEALTH_CONNECTIONS=${HEALTH_CONNECTIONS:-64}
[ $# -ge 1 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
command -v perf >/dev/null || ensure_packages linux-perf

bench_setup kelvo-server
bench_sql <deploy/required/10-languages.sql

names=()
declare -A pid url
for spec in "$@"; do
  name=${spec%%=*} rest=${spec#*=}
  [[ $name =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || { echo "not a name: $name" >&2; exit 2; }
  IFS=, read -r -a parts <<<"$rest"
  bin=$(realpath "${parts[0]}")
  [ -x "$bin" ] || { echo "not a binary: ${parts[0]}" >&2; exit 2; }
  mkdir -p "$bench_dir/bin-$name" && ln -sf "$bin" "$bench_dir/bin-$name/kelvo-server"
  BUILD_DIR="$bench_dir/bin-$name" bench_start_server MaxIdleConns=100 "${parts[@]:1}"
  names+=("$name") pid[$name]=$SERVER_PID url[$name]="http://127.0.0.1:$SERVER_PORT/health"
done

switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { v += $2 }
    /^nonvoluntary_ctxt_switches/ { n += $2 } END { print v + 0, n + 0 }'
}

# One measured run of contender $1 at $c connections: appends to rate_NAME, sys_NAME,
# ctl_NAME, vol_NAME, invol_NAME.
measure() {
  local n=$1 p=${pid[$1]} v0 i0 v1 i1 out reqs
  read -r v0 i0 < <(switches "$p")
  local events=(-e raw_syscalls:sys_enter -e syscalls:sys_enter_epoll_ctl)
  [ "${WAIT_COUNTS_DETAIL:-0}" = 1 ] && events+=(-e 'syscalls:sys_enter_*')
  perf stat -x, "${events[@]}" -p "$p" -o "$bench_dir/perf" \
    -- sleep $(( BENCH_SECONDS + 1 )) 2>"$bench_dir/perf.err" &
  local perf_pid=$!
  sleep 0.2
  out=$(bench_on load wrk -t "$(( BENCH_THREADS < c ? BENCH_THREADS : c ))" -c "$c" -d "${BENCH_SECONDS}s" \
    --timeout 10s "${url[$n]}")
  wait "$perf_pid" || { cat "$bench_dir/perf.err" >&2; exit 1; }
  read -r v1 i1 < <(switches "$p")
  reqs=$(awk '/requests in/ { print $1 }' <<<"$out")
  grep -q 'Non-2xx\|Socket errors' <<<"$out" && echo "  warning: $n: $(grep 'Non-2xx\|Socket errors' <<<"$out")"
  if [ "${WAIT_COUNTS_DETAIL:-0}" = 1 ]; then
    awk -F, -v q="$reqs" '$3 ~ /^syscalls:sys_enter_/ && !seen[$3]++ && $1 / q >= 0.01 {
      sub(/syscalls:sys_enter_/, "", $3); printf "%.3f %s\n", $1 / q, $3 }' "$bench_dir/perf" | sort -rg >"$bench_dir/detail-$n"
  fi
  local -n r=rate_$n s=sys_$n e=ctl_$n vv=vol_$n ii=invol_$n
  r+=("$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")")
  s+=("$(awk -F, -v q="$reqs" '$3 == "raw_syscalls:sys_enter" { printf "%.2f", $1 / q }' "$bench_dir/perf")")
  e+=("$(awk -F, -v q="$reqs" '$3 == "syscalls:sys_enter_epoll_ctl" { printf "%.3f", $1 / q }' "$bench_dir/perf")")
  vv+=("$(awk -v a="$v0" -v b="$v1" -v q="$reqs" 'BEGIN { printf "%.3f", (b - a) / q }')")
  ii+=("$(awk -v a="$i0" -v b="$i1" -v q="$reqs" 'BEGIN { printf "%.3f", (b - a) / q }')")
}

declare -A label=([rate]="req/s" [sys]="system calls per request" [ctl]="epoll_ctl per request"
  [vol]="voluntary switches per request" [invol]="involuntary switches per request")
echo "== /health with its query: counts per request ($(bench_mode); $BENCH_ROUNDS rounds of ${BENCH_SECONDS}s)"
bench_load
for c in $HEALTH_CONNECTIONS; do
  echo "-- $c connections"
  fns=()
  for n in "${names[@]}"; do
    declare -a "rate_$n=()" "sys_$n=()" "ctl_$n=()" "vol_$n=()" "invol_$n=()"
    eval "run_$n() { measure $n; }"
    fns+=("run_$n")
  done
  bench_alternate "${fns[@]}"
  for n in "${names[@]}"; do
    for k in rate sys ctl vol invol; do
      declare -n figures="${k}_$n"
      bench_detail "$n ${label[$k]}, $c conns" "${figures[@]}"
      unset -n figures
    done
    if [ -s "$bench_dir/detail-$n" ]; then
      echo "$n system calls per request by name:" $(awk '{ printf "%s=%s ", $2, $1 }' "$bench_dir/detail-$n")
    fi
    if [ "$n" != "${names[0]}" ]; then
      bench_ratios ratio "rate_$n" "rate_${names[0]}"
      bench_report "$n / ${names[0]} req/s, $c conns" - "${ratio[@]}"
    fi
  done
done
for n in "${names[@]}"; do
  kill -0 "${pid[$n]}" 2>/dev/null || { echo "server $n died" >&2; exit 1; }
done
bench_load
