#!/usr/bin/env bash
# Authenticated reads against the raw rate of their own statements: GET /me and a product
# text read, each with a valid token, at BENCH_CONNECTIONS connections, alternating in rounds
# with the raw C client running the statements the server ran for one such request
# (captured from MariaDB's general log, bound values written in) from as many threads.
# Prints the rates and the ratio per round.
source "$(dirname "$0")/bench_lib.sh"

bench_setup kelvo-server mariadb_query_load
for f in deploy/required/*.sql deploy/demo/*.sql; do bench_sql <"$f"; done
bench_start_server AUTH_JWT_SECRET="$(openssl rand -hex 32)" AUTH_JWT_EXPIRATION=3600 AUTH_REFRESH_EXPIRATION=86400
base="http://127.0.0.1:$SERVER_PORT"

email=reads@example.com
password=ReadsPassw0rd1
hash=$(/usr/bin/python3 -c "import bcrypt,sys; print(bcrypt.hashpw(sys.argv[1].encode(), bcrypt.gensalt(10, prefix=b'2a')).decode())" "$password")
bench_sql -e "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified,
  created_at, updated_at) VALUES ('$email', '$hash', 'Reads', 'Bench', 1, 1, NOW(), NOW());"
token=$(curl -fs -H 'Content-Type: application/json' -d "{\"email\":\"$email\",\"password\":\"$password\"}" \
  "$base/api/v1/public/auth/login" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')
[ -n "$token" ] || { echo "login failed" >&2; exit 1; }
auth="Authorization: Bearer $token"

names=(/me "product read")
paths=(/api/v1/public/auth/me
  "/api/v1/restricted/product-description/get-product-description?productID=1&productShopID=1&productLangID=1")
for i in "${!paths[@]}"; do bench_capture_statements "statements_$i" -H "$auth" "$base${paths[$i]}"; done
bench_restart_server
base="http://127.0.0.1:$SERVER_PORT"

c=$BENCH_CONNECTIONS
echo "== authenticated reads vs their statements' raw rate, $c connections ($(bench_mode))"
echo "$BENCH_ROUNDS rounds of ${BENCH_SECONDS}s per contender; wrk threads <= $BENCH_THREADS"
bench_load
run_ours() { bench_into ours "$c" "$url" -H "$auth"; }
run_raw() { raw+=("$(bench_raw "$c" "${statements[@]}")"); }
for i in "${!paths[@]}"; do
  read_path=${paths[$i]}
  url="$base$read_path"
  name=${names[$i]}
  declare -n statements="statements_$i"
  echo "-- GET $read_path: ${#statements[@]} statements"
  printf '  %s\n' "${statements[@]}"
  ours=(); ours_p99=(); raw=()
  bench_alternate run_ours run_raw
  bench_detail "$name req/s, $c conns" "${ours[@]}"
  bench_detail "$name p99 ms, $c conns" "${ours_p99[@]}"
  bench_detail "$name raw rounds of its statements/s, $c threads" "${raw[@]}"
  bench_ratios ratios ours raw
  bench_report "$name (${#statements[@]} statements) / raw client, $c conns" - "${ratios[@]}"
  unset -n statements
done
kill -0 "$SERVER_PID" 2>/dev/null || { echo "kelvo-server died:" >&2; tail -n 20 "$bench_server_err" >&2; exit 1; }
bench_load
