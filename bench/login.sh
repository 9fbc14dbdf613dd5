#!/usr/bin/env bash
# Password logins under load, on the release build with a private MariaDB:
#  1. POST /login throughput against the bcrypt bound: compute threads (one per core) / the
#     time of one cost-10 comparison, both measured in each round; goal: ratio >= 0.9. Also
#     against the hashes per second one thread per CPU got in the same round: on a shared
#     machine the bound assumes CPUs that other processes are using.
#  2. /health p99 for 8 other clients while 256 clients flood password logins; goal < 10 ms.
#  3. 50 registrations in flight while the SMTP server takes 10 s to answer DATA: /health
#     for other clients must keep its p99 under 20 ms.
# Each password login is one account's own (one account per connection), so logins do not
# queue on the lock of one customer row.
source "$(dirname "$0")/bench_lib.sh"

flood=256
bench_setup kelvo-server bcrypt_bench
# The language stage reads the default language on every request: let it find one.
bench_sql <deploy/required/10-languages.sql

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

password=BenchPassw0rd
hash=$(/usr/bin/python3 -c "import bcrypt,sys; print(bcrypt.hashpw(sys.argv[1].encode(), bcrypt.gensalt(10, prefix=b'2a')).decode())" "$password")
accounts=$(( flood > BENCH_CONNECTIONS ? flood : BENCH_CONNECTIONS ))
bench_sql -e "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified,
  created_at, updated_at) SELECT CONCAT('bench', seq, '@example.com'), '$hash', 'Bench', 'User',
  1, 1, NOW(), NOW() FROM seq_0_to_$(( accounts - 1 ));"
# Each wrk thread cycles through its own share of LOGIN_ACCOUNTS accounts, as many as its
# connections, so two logins in flight seldom share an account.
cat >"$bench_dir/login.lua" <<LUA
local threads = 0
setup = function(thread)
  thread:set("id", threads)
  threads = threads + 1
end
local n = 0
local share, first
init = function(args)
  local accounts = tonumber(os.getenv("LOGIN_ACCOUNTS"))
  local count = tonumber(os.getenv("LOGIN_THREADS"))
  share = math.floor(accounts / count)
  first = id * share
end
request = function()
  n = n + 1
  return wrk.format("POST", nil, { ["Content-Type"] = "application/json" },
    '{"email":"bench' .. (first + n % share) .. '@example.com","password":"$password"}')
end
LUA
curl -fs -o /dev/null -H 'Content-Type: application/json' -d "{\"email\":\"bench0@example.com\",\"password\":\"$password\"}" \
  "$base/api/v1/public/auth/login" || { echo "login failed" >&2; exit 1; }

echo "== password logins ($(bench_mode)); $BENCH_ROUNDS rounds of ${BENCH_SECONDS}s"
bench_load
compute_threads=$(nproc)
hash_ms=(); bound=(); parallel=(); login=(); login_p99=()
run_hash() {
  local ms rate
  read -r ms rate < <(bench_on server "$BUILD_DIR/bench/bcrypt_bench" --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_BcryptCompareCost10/ && !/threads:/ { ms = $3 } /BM_BcryptCompareCost10.*threads:/ { rate = $7 }
      END { print ms, rate }')
  hash_ms+=("$ms")
  parallel+=("$rate")
  bound+=("$(awk -v c="$compute_threads" -v t="$ms" 'BEGIN { printf "%d", c * 1000 / t }')")
}
login_threads() { echo $(( BENCH_THREADS < $1 ? BENCH_THREADS : $1 )); }
run_login() {
  LOGIN_ACCOUNTS=$BENCH_CONNECTIONS LOGIN_THREADS=$(login_threads "$BENCH_CONNECTIONS") bench_into login "$BENCH_CONNECTIONS" "$base/api/v1/public/auth/login" \
    -s "$bench_dir/login.lua"
}
bench_alternate run_hash run_login
echo "-- 1. login vs the bcrypt bound ($compute_threads compute threads, $BENCH_CONNECTIONS connections)"
bench_detail "one cost-10 comparison, ms" "${hash_ms[@]}"
bench_detail "bcrypt bound, logins/s" "${bound[@]}"
bench_detail "hashes/s of one thread per CPU now" "${parallel[@]}"
bench_detail "logins/s" "${login[@]}"
bench_ratios ratios login bound
bench_report "login / bcrypt bound, $BENCH_CONNECTIONS conns" ">= 0.9" "${ratios[@]}"
bench_ratios ratios login parallel
bench_report "login / hashes per second of one thread per CPU" - "${ratios[@]}"

echo "-- 2. /health (8 clients) while $flood clients flood password logins"
health=(); health_p99=(); flooded=()
run_flood() {
  BENCH_SECONDS=$(( BENCH_SECONDS + 2 )) LOGIN_ACCOUNTS=$flood LOGIN_THREADS=$(login_threads "$flood") \
    bench_wrk "$flood" "$base/api/v1/public/auth/login" -s "$bench_dir/login.lua" >"$bench_dir/flood.out" &
  local flooder=$! rps p99 bad
  sleep 1
  bench_into health 8 "$base/health"
  wait "$flooder"
  read -r rps p99 bad <"$bench_dir/flood.out"
  [ "$bad" = 0 ] || echo "  warning: the flood had $bad failed logins"
  flooded+=("$rps")
}
bench_alternate run_flood
bench_detail "logins/s of the flood" "${flooded[@]}"
bench_detail "/health req/s during the flood" "${health[@]}"
bench_report "/health p99 ms during a $flood-client login flood" "< 10" "${health_p99[@]}"

echo "-- 3. /health while 50 registrations wait 10 s for the SMTP server"
: >"$bench_dir/register.out"
for i in $(seq 1 50); do
  curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -H 'Content-Type: application/json' \
    -d "{\"email\":\"slow$i@example.com\",\"password\":\"$password\",\"confirm_password\":\"$password\",\"first_name\":\"S\",\"last_name\":\"M\"}" \
    "$base/api/v1/public/auth/register" >>"$bench_dir/register.out" &
done
sleep 1
slow=(); slow_p99=()
BENCH_SECONDS=5 bench_into slow 8 "$base/health"
for _ in $(seq 1 300); do
  [ "$(wc -l <"$bench_dir/register.out")" -ge 50 ] && break
  sleep 0.1
done
awk '{ n[$1]++; if ($2 < min || min == "") min = $2; if ($2 > max) max = $2 }
  END { for (c in n) printf "registrations: %d answered %s\n", n[c], c; printf "registration time: %.1f s to %.1f s\n", min, max }' \
  "$bench_dir/register.out"
bench_report "/health p99 ms during 50 registrations on a slow relay" "< 20" "${slow_p99[@]}"
kill -0 "$SERVER_PID" 2>/dev/null || { echo "kelvo-server died:" >&2; tail -n 20 "$bench_server_err" >&2; exit 1; }
bench_load
