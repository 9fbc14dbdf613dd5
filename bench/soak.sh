#!/usr/bin/env bash
# Soak on the release build with a private MariaDB (schema and demo data): a mix of logins,
# refresh-token rotations, translation reloads and product saves (with reads of /me and the
# translations) from SOAK_CLIENTS keep-alive clients for DURATION seconds, while the
# server's resident memory is sampled every 10 s. Prints the samples and the growth after the
# warm-up (goal: under 5 MB). Exits 1 on a 5xx answer, a client error or a dead server.
#   bench/soak.sh [DURATION]   seconds, default 600
#   SOAK_CLIENTS               concurrent clients (default 8)
#   SOAK_WARMUP                warm-up seconds excluded from the growth (default: a fifth of
#                              the duration, at most 60)
source "$(dirname "$0")/bench_lib.sh"

duration=${1:-600}
clients=${SOAK_CLIENTS:-8}
warmup=${SOAK_WARMUP:-$(( duration / 5 < 60 ? duration / 5 : 60 ))}

bench_setup kelvo-server
for f in deploy/required/*.sql deploy/demo/*.sql; do bench_sql <"$f"; done
bench_start_server AUTH_JWT_SECRET="$(openssl rand -hex 32)" AUTH_JWT_EXPIRATION=3600 AUTH_REFRESH_EXPIRATION=86400
server_pid=${bench_pids[-1]}
password=SoakPassw0rd1
hash=$(/usr/bin/python3 -c "import bcrypt,sys; print(bcrypt.hashpw(sys.argv[1].encode(), bcrypt.gensalt(10, prefix=b'2a')).decode())" "$password")
for i in $(seq 1 "$clients"); do
  bench_sql -e "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified,
    created_at, updated_at) VALUES ('soak$i@example.com', '$hash', 'Soak', 'Client', 1, 1, NOW(), NOW());"
done

# The rows the clients save to exist beforehand: two saves that race to create the same
# missing row may both insert it, and the loser's 500 is as designed, not a soak failure.
token=$(curl -fs -H 'Content-Type: application/json' -d "{\"email\":\"soak1@example.com\",\"password\":\"$password\"}" \
  "http://127.0.0.1:$SERVER_PORT/api/v1/public/auth/login" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')
for id in $(seq 1 50); do
  curl -fs -o /dev/null -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d '{}' \
    "http://127.0.0.1:$SERVER_PORT/api/v1/restricted/product-description/save-product-description?productID=$id&productShopID=1&productLangID=1" ||
    { echo "cannot create product row $id" >&2; exit 1; }
done

# The clients: each repeats login, three rotations, a reload, three saves, /me and a read.
cat >"$bench_dir/soak_clients.py" <<'PY'
import http.client, json, random, sys, threading, time
port, clients, duration, password = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
lock = threading.Lock()
counts, failures = {}, []

def note(op, status):
    with lock:
        key = (op, status // 100)
        counts[key] = counts.get(key, 0) + 1
        if status >= 500:
            failures.append("%s answered %d" % (op, status))

def cookie(resp, name):
    for c in resp.msg.get_all("Set-Cookie") or []:
        if c.startswith(name + "="):
            return c[len(name) + 1:c.index(";")]
    return ""

def client(n):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    rnd = random.Random(n)
    def call(op, method, path, body=None, headers=None):
        h = dict(headers or {})
        if body is not None:
            h["Content-Type"] = "application/json"
            body = json.dumps(body)
        conn.request(method, path, body=body, headers=h)
        resp = conn.getresponse()
        data = resp.read()
        note(op, resp.status)
        return resp, data
    end = time.time() + duration
    try:
        while time.time() < end:
            resp, data = call("login", "POST", "/api/v1/public/auth/login",
                              {"email": "soak%d@example.com" % n, "password": password})
            token = json.loads(data)["access_token"]
            refresh = cookie(resp, "refresh_token")
            for _ in range(3):
                resp, _ = call("refresh", "POST", "/api/v1/public/auth/refresh",
                               headers={"Cookie": "refresh_token=" + refresh})
                refresh = cookie(resp, "refresh_token") or refresh
            call("reload", "GET", "/api/v1/translations/reload")
            auth = {"Authorization": "Bearer " + token}
            for _ in range(3):
                pid = rnd.randint(1, 50)
                text = "%d-%d" % (n, rnd.randint(0, 1 << 30))
                call("save", "POST", "/api/v1/restricted/product-description/save-product-description"
                     "?productID=%d&productShopID=1&productLangID=1" % pid,
                     {"name": "soak " + text, "description": "<p>soak <b>%s</b></p>" % text}, auth)
            call("me", "GET", "/api/v1/public/auth/me", headers=auth)
            call("translations", "GET", "/api/v1/translations?lang_id=1")
    except Exception as e:  # a dropped connection or a body that is not what it should be
        with lock:
            failures.append("client %d: %r" % (n, e))

threads = [threading.Thread(target=client, args=(i,)) for i in range(1, clients + 1)]
for t in threads: t.start()
for t in threads: t.join()
for (op, cls), v in sorted(counts.items()):
    print("  %-13s %dxx %d" % (op, cls, v))
for f in failures[:10]:
    print("FAILURE " + f)
sys.exit(1 if failures else 0)
PY

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status"; }
echo "soak: $duration s, $clients clients, warm-up $warmup s; RSS of kelvo-server (pid $server_pid) every 10 s"
/usr/bin/python3 "$bench_dir/soak_clients.py" "$SERVER_PORT" "$clients" "$duration" "$password" >"$bench_dir/clients.out" 2>&1 &
driver=$!
bench_pids+=("$driver")
start=$(date +%s)
base_rss=""
samples=()
while kill -0 "$driver" 2>/dev/null; do
  now=$(( $(date +%s) - start ))
  rss=$(rss_kb) || { echo "kelvo-server died:" >&2; tail -n 20 "$bench_dir/server.err" >&2; exit 1; }
  samples+=("$rss")
  printf '  t=%4ds  RSS %7d kB\n' "$now" "$rss"
  if [ -z "$base_rss" ] && [ "$now" -ge "$warmup" ]; then base_rss=$rss; fi
  sleep 10
done
status=0
wait "$driver" || status=$?
final=$(rss_kb) || { echo "kelvo-server died:" >&2; tail -n 20 "$bench_dir/server.err" >&2; exit 1; }
printf '  end     RSS %7d kB\n' "$final"
echo "requests by operation and status class:"
cat "$bench_dir/clients.out"
base_rss=${base_rss:-${samples[0]}}
growth=$(( final - base_rss ))
max=$(printf '%s\n' "${samples[@]}" "$final" | sort -n | tail -n 1)
echo "RSS after warm-up: $base_rss kB, at the end: $final kB, growth $growth kB (goal < 5120 kB), peak $max kB"
if [ "$status" -ne 0 ]; then
  echo "FAILED: 5xx answers or client errors" >&2
  exit 1
fi
