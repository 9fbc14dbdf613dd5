#!/usr/bin/env bash
# Load on the release build with a private MariaDB (schema and demo data) and a verified
# customer: wrk at 64, 256 and 1,024 connections on /health, /api/v1/settings,
# /api/v1/translations and /api/v1/public/auth/me (with a token from a real login).
# Required: no socket error (connect, read, write, timeout) and no 5xx answer in any run;
# the script prints a table and exits 1 when a run breaks that.
#   BENCH_SECONDS      duration of each run (default 10)
#   BENCH_THREADS      wrk threads (default 8)
#   LOAD_CONNECTIONS   connection counts (default "64 256 1024")
#   LOAD_TIMEOUT       wrk's per-request time-out (default 5s)
BENCH_THREADS=${BENCH_THREADS:-8}
BENCH_SECONDS=${BENCH_SECONDS:-10}
source "$(dirname "$0")/bench_lib.sh"

LOAD_CONNECTIONS=${LOAD_CONNECTIONS:-"64 256 1024"}
LOAD_TIMEOUT=${LOAD_TIMEOUT:-5s}
lua=$(pwd)/bench/lua/status_count.lua

# wrk and the server each hold one descriptor per connection, and more.
ulimit -n "$(ulimit -Hn)"

bench_setup kelvo-server
for f in deploy/required/*.sql deploy/demo/*.sql; do bench_sql <"$f"; done
bench_start_server AUTH_JWT_SECRET="$(openssl rand -hex 32)" AUTH_JWT_EXPIRATION=3600 AUTH_REFRESH_EXPIRATION=86400
base="http://127.0.0.1:$SERVER_PORT"

email=load@example.com
password=LoadPassw0rd1
hash=$(/usr/bin/python3 -c "import bcrypt,sys; print(bcrypt.hashpw(sys.argv[1].encode(), bcrypt.gensalt(10, prefix=b'2a')).decode())" "$password")
bench_sql -e "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified,
  created_at, updated_at) VALUES ('$email', '$hash', 'Load', 'Test', 1, 1, NOW(), NOW());"
token=$(curl -fs -H 'Content-Type: application/json' -d "{\"email\":\"$email\",\"password\":\"$password\"}" \
  "$base/api/v1/public/auth/login" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')
[ -n "$token" ] || { echo "login failed" >&2; exit 1; }
curl -fs -o /dev/null -H "Authorization: Bearer $token" "$base/api/v1/public/auth/me" || { echo "/me refused the token" >&2; exit 1; }

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }

failed=0
printf '%-26s %6s %9s %9s %9s %9s %8s %6s %6s  %s\n' endpoint conns "req/s" "p50 ms" "p99 ms" "max ms" "sockerr" "5xx" "non2xx" \
  "connect/read/write/timeout"
for path in /health /api/v1/settings /api/v1/translations /api/v1/public/auth/me; do
  for c in $LOAD_CONNECTIONS; do
    t=$BENCH_THREADS
    [ "$t" -gt "$c" ] && t=$c
    out=$(wrk -t "$t" -c "$c" -d "${BENCH_SECONDS}s" --timeout "$LOAD_TIMEOUT" -s "$lua" \
      -H "Authorization: Bearer $token" "$base$path" | grep '^RESULT ')
    sockerr=$(( $(field connect <<<"$out") + $(field read <<<"$out") + $(field write <<<"$out") + $(field timeout <<<"$out") ))
    fivexx=$(field 5xx <<<"$out")
    non2xx=$(( $(field 3xx <<<"$out") + $(field 4xx <<<"$out") + fivexx + $(field other <<<"$out") ))
    printf '%-26s %6d %9s %9s %9s %9s %8d %6d %6d  %s\n' "$path" "$c" "$(field rps <<<"$out")" "$(field p50_ms <<<"$out")" \
      "$(field p99_ms <<<"$out")" "$(field max_ms <<<"$out")" "$sockerr" "$fivexx" "$non2xx" \
      "$(field connect <<<"$out")/$(field read <<<"$out")/$(field write <<<"$out")/$(field timeout <<<"$out")"
    if [ "$sockerr" -ne 0 ] || [ "$fivexx" -ne 0 ]; then failed=1; fi
  done
done
kill -0 "${bench_pids[-1]}" 2>/dev/null || { echo "kelvo-server died:" >&2; tail -n 20 "$bench_dir/server.err" >&2; exit 1; }
if [ "$failed" -ne 0 ]; then
  echo "FAILED: socket errors or 5xx answers (see the table)" >&2
  exit 1
fi
echo "OK: no socket errors, no 5xx"
