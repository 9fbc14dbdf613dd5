#!/usr/bin/env bash
# Whether an answer's time tells a known address from an unknown one, on the release build with
# a private MariaDB and a local SMTP server: the median time of 200 tries each, one try per
# address, of
#  1. POST /login with a wrong password for an existing account vs for an unknown address;
#  2. POST /forgot-password for an existing, verified account vs for an unknown address.
# Goal: each ratio (known / unknown) within 1.2. The answers are the same either way.
source "$(dirname "$0")/bench_lib.sh"

TRIES=${TRIES:-200}
bench_setup kelvo-server

smtp_port=$(free_port)
mkdir -p "$bench_dir/mail"
/usr/bin/python3 scripts/smtp_server.py --host 127.0.0.1 --port "$smtp_port" --maildir "$bench_dir/mail" \
  --no-starttls >"$bench_dir/smtp.log" 2>&1 &
bench_pids+=($!)
for _ in $(seq 1 100); do grep -q ready "$bench_dir/smtp.log" 2>/dev/null && break; sleep 0.1; done

bench_start_server AUTH_JWT_SECRET="$(openssl rand -hex 32)" EMAIL_ENABLED=true EMAIL_SMTP_HOST=localhost \
  EMAIL_SMTP_PORT="$smtp_port" EMAIL_SMTP_USER=bench EMAIL_SMTP_PASSWORD=bench

hash=$(/usr/bin/python3 -c "import bcrypt; print(bcrypt.hashpw(b'TimingPassw0rd', bcrypt.gensalt(10, prefix=b'2a')).decode())")
bench_sql -e "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified,
  created_at, updated_at) SELECT CONCAT('known', seq, '@example.com'), '$hash', 'Tim', 'Ing', 1, 1, NOW(), NOW()
  FROM seq_1_to_$TRIES;"

bench_load
/usr/bin/python3 - "$SERVER_PORT" "$TRIES" <<'PY'
import http.client, json, statistics, sys, time

port, tries = int(sys.argv[1]), int(sys.argv[2])
conn = http.client.HTTPConnection("127.0.0.1", port)

def timed(path, body):
    start = time.perf_counter()
    conn.request("POST", path, json.dumps(body), {"Content-Type": "application/json"})
    answer = conn.getresponse()
    text = answer.read()
    return time.perf_counter() - start, answer.status, text

def medians_ms(path, make_body):
    # Known and unknown tries alternate, so the load of this shared machine weighs on both alike.
    times = {"known": [], "unknown": []}
    answers = {"known": set(), "unknown": set()}
    for i in range(1, tries + 1):
        for who in ("known", "unknown"):
            t, status, text = timed(path, make_body(f"{who}{i}@example.com"))
            times[who].append(t)
            answers[who].add((status, text))
    known, unknown = (statistics.median(times[w]) * 1000 for w in ("known", "unknown"))
    return known, unknown, answers["known"] == answers["unknown"]

for name, path, make_body in [
    ("login, wrong password", "/api/v1/public/auth/login", lambda e: {"email": e, "password": "WrongPassw0rd"}),
    ("forgot-password", "/api/v1/public/auth/forgot-password", lambda e: {"email": e}),
]:
    timed(path, make_body("warmup@example.com"))
    known, unknown, same = medians_ms(path, make_body)
    print(f"{name}: known {known:.2f} ms, unknown {unknown:.2f} ms, ratio {known / unknown:.2f} (goal <= 1.2); "
          + ("same answers" if same else "answers differ"))
PY
