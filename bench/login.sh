#!/usr/bin/env bash
# Accounts under load, on the release build with a private MariaDB:
#  1. POST /login throughput against the bcrypt bound (cores / time of one cost-10 comparison,
#     measured in this run); goal: ratio >= 0.9.
#  2. GET /me with a valid token: requests/s and p99, and the ratio to the raw throughput of
#     the gate's customer query on MariaDB from as many client threads as wrk has connections
#     (each request also runs the language stage's query, so 0.5 is the ceiling).
#  3. 50 registrations in flight while the SMTP server takes 10 s to answer DATA: /health
#     for other clients must keep its p99 under 20 ms.
source "$(dirname "$0")/bench_lib.sh"

bench_setup kelvo-server bcrypt_bench mariadb_query_load
# The language stage reads the default language on every request: let it find one.
bench_sql <deploy/demo/10-languages.sql

# The SMTP server that holds every message for 10 s before answering.
smtp_port=$(free_port)
mkdir -p "$bench_dir/mail"
/usr/bin/python3 scripts/smtp_server.py --host 127.0.0.1 --port "$smtp_port" --maildir "$bench_dir/mail" \
  --no-starttls --delay-data 10 >"$bench_dir/smtp.log" 2>&1 &
bench_pids+=($!)
for _ in $(seq 1 100); do grep -q ready "$bench_dir/smtp.log" 2>/dev/null && break; sleep 0.1; done

bench_start_server AUTH_JWT_SECRET="$(openssl rand -hex 32)" AUTH_JWT_EXPIRATION=3600 \
  AUTH_REFRESH_EXPIRATION=86400 EMAIL_ENABLED=true EMAIL_SMTP_HOST=localhost EMAIL_SMTP_PORT="$smtp_port" \
  EMAIL_SMTP_USER=bench EMAIL_SMTP_PASSWORD=bench
base="http://127.0.0.1:$SERVER_PORT"

email=bench@example.com
password=BenchPassw0rd
hash=$(/usr/bin/python3 -c "import bcrypt,sys; print(bcrypt.hashpw(sys.argv[1].encode(), bcrypt.gensalt(10, prefix=b'2a')).decode())" "$password")
# One account per wrk connection, so logins do not queue on the lock of one customer row.
bench_sql -e "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified,
  created_at, updated_at) SELECT IF(seq = 0, '$email', CONCAT('bench', seq, '@example.com')), '$hash', 'Bench', 'User',
  1, 1, NOW(), NOW() FROM seq_0_to_$((BENCH_CONNECTIONS - 1));"
user_id=$(bench_sql -N -e "SELECT id FROM qel_customers WHERE email = '$email'")

# p99 latency of a wrk --latency report, in milliseconds.
p99_ms() {
  awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
         if (u == "us") v /= 1000; else if (u == "s") v *= 1000; printf "%.2f", v }'
}
non2xx() { awk '/Non-2xx/ { print $NF; found = 1 } END { if (!found) print 0 }'; }

# The bound assumes every core is ours: work of other processes lowers the ratio.
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "== 1. password login vs the bcrypt bound"
cores=$(nproc)
hash_ms=$("$BUILD_DIR/bench/bcrypt_bench" --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_BcryptCompareCost10/ { print $3 }')
bound=$(awk -v c="$cores" -v t="$hash_ms" 'BEGIN { printf "%d", c * 1000 / t }')
cat >"$bench_dir/login.lua" <<LUA
local n = 0
request = function()
  n = n + 1
  local who = n % $BENCH_CONNECTIONS
  local email = who == 0 and "$email" or ("bench" .. who .. "@example.com")
  return wrk.format("POST", nil, { ["Content-Type"] = "application/json" },
    '{"email":"' .. email .. '","password":"$password"}')
end
LUA
wrk -t "$BENCH_THREADS" -c "$BENCH_CONNECTIONS" -d "${BENCH_SECONDS}s" -s "$bench_dir/login.lua" "$base/api/v1/public/auth/login" \
  >"$bench_dir/login.out"
login_rps=$(awk '/^Requests\/sec:/ { print int($2) }' "$bench_dir/login.out")
echo "one cost-10 comparison: ${hash_ms} ms, $cores cores -> bound $bound logins/s"
echo "kelvo-server:           $login_rps logins/s (non-2xx: $(non2xx <"$bench_dir/login.out"))"
echo "ratio:                  $(bench_ratio "$login_rps" "$bound") (goal >= 0.9)"

echo "== 2. GET /me with a valid token vs the raw customer query"
token=$(curl -fs -H 'Content-Type: application/json' -d "{\"email\":\"$email\",\"password\":\"$password\"}" \
  "$base/api/v1/public/auth/login" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')
wrk -t "$BENCH_THREADS" -c "$BENCH_CONNECTIONS" -d "${BENCH_SECONDS}s" --latency -H "Authorization: Bearer $token" \
  "$base/api/v1/public/auth/me" >"$bench_dir/me.out"
me_rps=$(awk '/^Requests\/sec:/ { print int($2) }' "$bench_dir/me.out")
me_p99=$(p99_ms <"$bench_dir/me.out")
query="SELECT \`id\`, \`email\`, \`password\`, \`first_name\`, \`last_name\`, \`role\`, \`provider\`, \`provider_id\`,
  \`avatar_url\`, \`is_active\`, \`email_verified\`, \`email_verification_token\`, \`email_verification_expires\`,
  \`password_reset_token\`, \`password_reset_expires\`, \`last_password_reset_request\`, \`last_login_at\`, \`lang\`,
  \`created_at\`, \`updated_at\`, \`deleted_at\` FROM \`qel_customers\` WHERE \`id\` = $user_id AND \`deleted_at\` IS NULL
  ORDER BY \`id\` LIMIT 1"
raw_qps=$("$BUILD_DIR/bench/mariadb_query_load" 127.0.0.1 "$DB_PORT" bench "$DB_PASSWORD" kelvo \
  "$BENCH_CONNECTIONS" "$BENCH_SECONDS" "$query")
echo "kelvo-server /me: $me_rps requests/s, p99 $me_p99 ms (non-2xx: $(non2xx <"$bench_dir/me.out"))"
echo "raw query:        $raw_qps queries/s ($BENCH_CONNECTIONS client threads)"
echo "ratio:            $(bench_ratio "$me_rps" "$raw_qps")"

echo "== 3. /health while 50 registrations wait 10 s for the SMTP server"
: >"$bench_dir/register.out"
started=$(date +%s.%N)
for i in $(seq 1 50); do
  curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -H 'Content-Type: application/json' \
    -d "{\"email\":\"slow$i@example.com\",\"password\":\"$password\",\"confirm_password\":\"$password\",\"first_name\":\"S\",\"last_name\":\"M\"}" \
    "$base/api/v1/public/auth/register" >>"$bench_dir/register.out" &
done
sleep 1
wrk -t 2 -c 8 -d 5s --latency "$base/health" >"$bench_dir/health.out"
health_done=$(date +%s.%N)
wait_for_registrations() {
  local i
  for i in $(seq 1 300); do
    [ "$(wc -l <"$bench_dir/register.out")" -ge 50 ] && return 0
    sleep 0.1
  done
  return 1
}
wait_for_registrations || echo "registrations did not all finish" >&2
health_p99=$(p99_ms <"$bench_dir/health.out")
health_rps=$(awk '/^Requests\/sec:/ { print int($2) }' "$bench_dir/health.out")
echo "/health during the registrations: $health_rps requests/s, p99 $health_p99 ms (goal < 20 ms)"
echo "wrk window: 1.0 s to $(awk -v a="$started" -v b="$health_done" 'BEGIN { printf "%.1f", b - a }') s after the registrations were sent"
awk '{ n[$1]++; if ($2 < min || min == "") min = $2; if ($2 > max) max = $2 }
  END { for (c in n) printf "registrations: %d answered %s\n", n[c], c; printf "registration time: %.1f s to %.1f s\n", min, max }' \
  "$bench_dir/register.out"
