#!/usr/bin/env bash
# Scale-out on one machine: the release server as 1 and as 3 instances behind nginx (round
# robin), on the three-node Galera cluster of tests/cluster/cluster.sh (HAProxy per instance).
# Two mixes (bench/lua/cluster_mix.lua): a login-free read mix (translations, /me, product
# read) and a write mix (product saves, every tenth request a registration). For each:
# requests/s, p99, 5xx, the ratio 3 / 1 instances, the ratio against nginx answering by itself
# on the same machine, the CPU seconds per request of the instances, the Galera nodes,
# nginx and HAProxy (from /proc), which show where the time goes, and the statements per
# request that reached the nodes. Before the mixes, each kind of request runs alone, one after
# the other on one connection, for its exact statement count.
# Statements are the nodes' command counters (SHOW GLOBAL STATUS LIKE 'Com_%') summed over the
# three, each prepared one counted once per execution and its preparing apart (Com_stmt_prepare).
# Questions would also count every client's quit, so HAProxy's checks (a login each) too. A
# mix's figure divides by the answers wrk counted, so the requests still in flight when it
# stops can add up to a connection's worth to the total.
#   BENCH_SECONDS (10), BENCH_CONNECTIONS (64), BENCH_THREADS (4), KELVO_BUILD_DIR (build/release),
#   GALERA_SYNC_WAIT (1; 0 measures the nodes without causal reads)
#   bench/cluster.sh [NAME=VALUE...]   extra settings for every instance (say MaxIdleConns=64)
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/cluster/cluster.sh
source scripts/lib/mariadb.sh

BENCH_SECONDS=${BENCH_SECONDS:-10}
BENCH_CONNECTIONS=${BENCH_CONNECTIONS:-64}
BENCH_THREADS=${BENCH_THREADS:-4}
BUILD_DIR=${KELVO_BUILD_DIR:-build/release}
PRODUCTS=1000
ensure_packages $BUILD_PACKAGES $PEER_PACKAGES $CLUSTER_PACKAGES $BENCH_PACKAGES
if [ -z "${KELVO_BUILD_DIR:-}" ]; then cmake --preset release >/dev/null; fi
cmake --build "$BUILD_DIR" --target kelvo-server -j 4 >/dev/null
ulimit -n "$(ulimit -Hn)"

dir=$(mktemp -d /tmp/kelvo-bench-cluster.XXXXXX)
trap 'cluster_stop "$dir"; rm -rf "$dir"' EXIT
echo "commit $(git rev-parse --short HEAD), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)," \
  "wsrep_sync_wait=${GALERA_SYNC_WAIT:-1}, instance settings: ${*:-none}"
cluster_start "$dir" "$(realpath "$BUILD_DIR/kelvo-server")" 3 AUTH_JWT_EXPIRATION=3600 "$@"

node_sql "$dir" 1 kelvo <deploy/demo/20-demo-product.sql
node_sql "$dir" 1 kelvo -e "INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name, meta_title)
  SELECT seq, 1, 1, CONCAT('Product ', seq), '' FROM seq_1_to_$PRODUCTS ON DUPLICATE KEY UPDATE name = name;"
hash=$(/usr/bin/python3 -c "import bcrypt; print(bcrypt.hashpw(b'BenchPass12', bcrypt.gensalt(10, prefix=b'2a')).decode())")
node_sql "$dir" 1 kelvo -e "INSERT INTO qel_customers (email, password, first_name, last_name, is_active,
  email_verified, created_at, updated_at) VALUES ('bench@bench.test', '$hash', 'Be', 'Nch', 1, 1, NOW(), NOW());"
one=$(free_port)
three=$(free_port)
nginx_start "$dir" bench_nginx "$one:1" "$three:1,2,3"
token=$(curl -fs -H 'Content-Type: application/json' -d '{"email":"bench@bench.test","password":"BenchPass12"}' \
  "http://127.0.0.1:$three/api/v1/public/auth/login" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')
[ -n "$token" ] || { echo "login failed" >&2; exit 1; }

# CPU seconds used so far by the processes of a group.
ticks=$(getconf CLK_TCK)
pids_of() {
  case $1 in
    instances) grep -o '^INSTANCE[0-9]*_PID=.*' "$dir/cluster.env" | cut -d= -f2 ;;
    nodes) grep -o '^NODE[0-9]*_PID=.*' "$dir/cluster.env" | cut -d= -f2 ;;
    nginx) local m
      m=$(cluster_get "$dir" BENCH_NGINX_PID)
      echo "$m"
      ps -o pid= --ppid "$m" ;;
    haproxy) cluster_get "$dir" HAPROXY_PID ;;
  esac
}
cpu() {
  local p total=0
  for p in $(pids_of "$1"); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
groups="instances nodes nginx haproxy"
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }

# "<statements> <prepares>" the nodes have executed so far, summed over the three: every
# command counter but those of prepared statements (an execution also counts under its
# statement's own counter) and SHOW STATUS (these readings); prepares apart.
statements() {
  local k
  for k in $(seq 1 $CLUSTER_NODES); do node_sql "$dir" "$k" -N -B -e "SHOW GLOBAL STATUS LIKE 'Com\\_%'"; done |
    awk '$1 == "Com_stmt_prepare" { p += $2 } $1 !~ /^Com_(stmt_|show_status$)/ { q += $2 } END { print q, p }'
}
# per_request BEFORE AFTER N: "<statements> <prepares>" per request between two readings.
per_request() {
  awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { split(a, x); split(b, y)
    printf "%.2f %.2f\n", (n > 0 ? (y[1] - x[1]) / n : 0), (n > 0 ? (y[2] - x[2]) / n : 0) }'
}

# count_alone LABEL AUTH PATH...: the paths requested in turn on one connection through the single
# instance's front, with the access token when AUTH is 1 (as the mix sends them), counted on
# the second of two rounds so the pool and its prepared statements are warm; prints the
# statements and prepares per request and sets ALONE to the statements.
count_alone() {
  local label=$1 auth=() path args=() before after q p
  [ "$2" = 1 ] && auth=(-H "Authorization: Bearer $token")
  shift 2
  for path in "$@"; do args+=(-o /dev/null "http://127.0.0.1:$one$path"); done
  curl -fs "${auth[@]}" "${args[@]}"
  before=$(statements)
  curl -fs "${auth[@]}" "${args[@]}"
  after=$(statements)
  read -r q p < <(per_request "$before" "$after" $#)
  printf '  %-14s %6s statements, %s prepares per request (%d requests)\n' "$label" "$q" "$p" $#
  ALONE=$q
}

# run LABEL MIX PORT PATH: one wrk run; sets RPS and prints a line.
run() {
  local label=$1 mix=$2 port=$3 path=$4 g out requests s0 q p
  declare -A before
  s0=$(statements)
  for g in $groups; do before[$g]=$(cpu "$g"); done
  out=$(MIX=$mix TOKEN=$token PRODUCTS=$PRODUCTS LUA_DIR=$(pwd)/bench/lua wrk -t "$BENCH_THREADS" \
    -c "$BENCH_CONNECTIONS" -d "${BENCH_SECONDS}s" --timeout 10s -s bench/lua/cluster_mix.lua \
    "http://127.0.0.1:$port$path" | grep '^RESULT ')
  requests=$(field requests <<<"$out")
  RPS=$(field rps <<<"$out")
  local line
  line=$(printf '%-6s %-16s %8s %8s %6s %6s' "$mix" "$label" "$RPS" "$(field p99_ms <<<"$out")" "$(field 5xx <<<"$out")" \
    "$(( $(field 4xx <<<"$out") + $(field other <<<"$out") + $(field connect <<<"$out") + $(field read <<<"$out") + $(field timeout <<<"$out") ))")
  for g in $groups; do
    line+=$(awk -v a="${before[$g]}" -v b="$(cpu "$g")" -v t="$ticks" -v n="$requests" \
      'BEGIN { printf " %10.1f", (n > 0 ? (b - a) / t / n * 1e6 : 0) }')
  done
  read -r q p < <(per_request "$s0" "$(statements)" "$requests")
  printf '%s %8s %8s\n' "$line" "$q" "$p"
}

echo "statements per request on the nodes, each kind alone:"
idle=$(statements)
sleep 2
echo "  (in 2 s idle: $(per_request "$idle" "$(statements)" 1 | cut -d' ' -f1))"
repeat() { local i; for i in $(seq 100); do printf "$1\n" "$i"; done; }
mapfile -t paths < <(repeat /health)
count_alone /health 0 "${paths[@]}"
mapfile -t paths < <(repeat /api/v1/translations)
count_alone translations 0 "${paths[@]}"
translations=$ALONE
mapfile -t paths < <(repeat /api/v1/public/auth/me)
count_alone /me 1 "${paths[@]}"
me=$ALONE
mapfile -t paths < <(repeat "/api/v1/restricted/product-description/get-product-description?productID=%d&productShopID=1&productLangID=1")
count_alone "product read" 1 "${paths[@]}"
echo "  so the read mix (a third each): $(awk -v a="$translations" -v b="$me" -v c="$ALONE" 'BEGIN { printf "%.2f", (a + b + c) / 3 }')"
echo "wrk -t$BENCH_THREADS -c$BENCH_CONNECTIONS -d${BENCH_SECONDS}s; CPU in microseconds per request"
printf '%-6s %-16s %8s %8s %6s %6s %10s %10s %10s %10s %8s %8s\n' mix setup "req/s" "p99 ms" 5xx other instances "galera" \
  nginx haproxy stmt/req prep/req
run "nginx alone" url "$three" /nginx-alone
alone=$RPS
for mix in read write; do
  run "1 instance" "$mix" "$one" /
  single=$RPS
  run "3 instances" "$mix" "$three" /
  triple=$RPS
  echo "$mix: 3 / 1 instances $(awk -v a="$triple" -v b="$single" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }');" \
    "against nginx alone: 1 instance $(awk -v a="$single" -v b="$alone" 'BEGIN { printf "%.3f", a / b }')," \
    "3 instances $(awk -v a="$triple" -v b="$alone" 'BEGIN { printf "%.3f", a / b }')"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
