#!/usr/bin/env bash
# Where kelvo-server spends a load: wrk on one path (default /health, with a database, the
# demo data and a token of a verified customer) while perf records the server's call
# stacks; prints the functions with the most samples (self time), then the server's system
# calls by kind (strace -c, which slows the server: its counts matter, not its rate).
#   bench/profile.sh [PATH]   e.g. /api/v1/public/auth/me
#   PROFILE_CONNECTIONS       wrk connections (default 64)
#   PROFILE_LOGIN_FLOOD=1     profile a flood of password logins instead of PATH
#   BENCH_DB_SETTINGS         pool settings of the server (default "MaxIdleConns=100")
source "$(dirname "$0")/bench_lib.sh"

path=${1:-/health}
c=${PROFILE_CONNECTIONS:-64}
read -r -a settings <<<"${BENCH_DB_SETTINGS:-MaxIdleConns=100}"
command -v perf >/dev/null && command -v strace >/dev/null || { echo "profile.sh needs perf and strace" >&2; exit 1; }

bench_setup kelvo-server
for f in deploy/required/*.sql deploy/demo/*.sql; do bench_sql <"$f"; done
bench_start_server "${settings[@]}" AUTH_JWT_SECRET="$(openssl rand -hex 32)" AUTH_JWT_EXPIRATION=3600 \
  AUTH_REFRESH_EXPIRATION=86400
base="http://127.0.0.1:$SERVER_PORT"
password=ProfilePassw0rd1
hash=$(/usr/bin/python3 -c "import bcrypt,sys; print(bcrypt.hashpw(sys.argv[1].encode(), bcrypt.gensalt(10, prefix=b'2a')).decode())" "$password")
bench_sql -e "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified,
  created_at, updated_at) SELECT CONCAT('profile', seq, '@example.com'), '$hash', 'Pro', 'File', 1, 1, NOW(), NOW()
  FROM seq_0_to_$(( c - 1 ));"
token=$(curl -fs -H 'Content-Type: application/json' -d "{\"email\":\"profile0@example.com\",\"password\":\"$password\"}" \
  "$base/api/v1/public/auth/login" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')
args=(-H "Authorization: Bearer $token")
what="GET $path"
if [ "${PROFILE_LOGIN_FLOOD:-0}" = 1 ]; then
  path=/api/v1/public/auth/login
  what="POST $path, one account per connection"
  cat >"$bench_dir/login.lua" <<LUA
local n = 0
request = function()
  n = n + 1
  return wrk.format("POST", nil, { ["Content-Type"] = "application/json" },
    '{"email":"profile' .. (n % $c) .. '@example.com","password":"$password"}')
end
LUA
  args=(-s "$bench_dir/login.lua")
fi

# load SECONDS: wrk in the background for that long.
load() { BENCH_SECONDS=$1 bench_wrk "$c" "$base$path" "${args[@]}" >"$bench_dir/wrk.out" & }

echo "== profile of kelvo-server under $what, $c connections ($(bench_mode))"
bench_load
load $(( BENCH_SECONDS + 2 ))
loader=$!
sleep 1
perf record -q -g -p "$SERVER_PID" -o "$bench_dir/perf.data" -- sleep "$BENCH_SECONDS" 2>/dev/null
wait "$loader" || true
echo "under perf: $(cut -d' ' -f1 "$bench_dir/wrk.out") req/s"
echo "-- functions by self samples"
perf report -i "$bench_dir/perf.data" --no-children --sort symbol --stdio -g none 2>/dev/null |
  grep -v '^#' | grep -v '^$' | cut -c1-120 | sed 's/ *$//' | head -n 30 || true  # head ends perf early
echo "-- system calls (strace -c, 3 s)"
load 5
loader=$!
sleep 1
timeout -s INT 3 strace -c -f -p "$SERVER_PID" -o "$bench_dir/strace.out" 2>/dev/null || true
wait "$loader" || true
head -n 25 "$bench_dir/strace.out"
