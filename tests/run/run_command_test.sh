#!/usr/bin/env bash
# scripts/run.sh before it builds anything: a taken port is refused at once in one line, bad
# options are refused, and the pieces it shares with the test command (scripts/lib/local_run.sh)
# write the .env and install the demo back office as promised. Prints "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/local_run.sh
source tests/lib/checks.sh
work=$(mktemp -d /tmp/kelvo-run-test.XXXXXX)
listener=""
trap '[ -n "$listener" ] && kill "$listener" 2>/dev/null; rm -rf "$work"' EXIT

# Something else answers on a port: the run command names it and the way out, and stops
# before the build.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 -c "import socket,time; s=socket.socket(); s.bind(('127.0.0.1',$port)); s.listen(); print('up',flush=True); time.sleep(120)" >"$work/listener.out" &
listener=$!
for _ in $(seq 1 50); do grep -q up "$work/listener.out" && break; sleep 0.1; done
for how in "--port $port" "KELVO_PORT=$port"; do
  start=$(date +%s%N)
  if [ "$how" = "--port $port" ]; then scripts/run.sh --port "$port" >"$work/out" 2>&1; else KELVO_PORT=$port scripts/run.sh >"$work/out" 2>&1; fi
  rc=$?
  ms=$((($(date +%s%N) - start) / 1000000))
  check "taken port ($how) exits 1" test "$rc" -eq 1
  check "taken port ($how) one line" test "$(wc -l <"$work/out")" -eq 1
  check "taken port ($how) names the port and --port" \
    grep -q "Port $port is already in use.*--port N" "$work/out"
  check "taken port ($how) at once (${ms} ms)" test "$ms" -lt 5000
done
kill "$listener"; listener=""

scripts/run.sh --port 70000 >"$work/out" 2>&1
check "port out of range exits 2" test $? -eq 2
scripts/run.sh --nothing >"$work/out" 2>&1
check "unknown option exits 2" test $? -eq 2
check "unknown option shows the usage" grep -q "usage: scripts/run.sh \[--port N\]" "$work/out"

# The generated .env follows the port and keeps the signing secret; APP_BASE_URL is the server.
write_generated_env "$work/env" 3100 3307 dbpw 2525
secret=$(env_value "$work/env" AUTH_JWT_SECRET "")
check "secret written" test ${#secret} -eq 64
write_generated_env "$work/env" 3200 3307 dbpw 2525
check "secret kept" test "$(env_value "$work/env" AUTH_JWT_SECRET "")" = "$secret"
check "port follows" test "$(env_value "$work/env" SERVER_PORT "")" = 3200
check "base URL is the server" test "$(env_value "$work/env" APP_BASE_URL "")" = "http://127.0.0.1:3200"
check "generated is recognised" env_is_generated "$work/env"
check "generated turns the strict check on" test "$(env_value "$work/env" CONFIG_STRICT "")" = true
check "generated turns the API documentation on" test "$(env_value "$work/env" API_DOCS "")" = true
printf 'SERVER_PORT = "4000"\nexport SERVER_HOST=10.1.2.3\n' >"$work/own"
check "own .env is not generated" bash -c "source scripts/lib/local_run.sh; ! env_is_generated '$work/own'"
check "quoted value read" test "$(env_value "$work/own" SERVER_PORT 3000)" = 4000
check "exported value read" test "$(env_value "$work/own" SERVER_HOST x)" = 10.1.2.3
check "missing value defaults" test "$(env_value "$work/own" DB_PORT 3307)" = 3307

# The demo back office goes into an empty folder, replaces itself whole, and leaves another
# build alone.
install_demo_backoffice deploy/demo/backoffice "$work/dist" >/dev/null
check "demo installed" test -f "$work/dist/index.html" -a -f "$work/dist/js/main.js"
touch "$work/dist/stale.js"
install_demo_backoffice deploy/demo/backoffice "$work/dist" >/dev/null
check "demo replaced whole" test ! -e "$work/dist/stale.js"
mkdir -p "$work/other" && echo "<p>another build</p>" >"$work/other/index.html"
install_demo_backoffice deploy/demo/backoffice "$work/other" >/dev/null
check "another build kept" grep -q "another build" "$work/other/index.html"

checks_done "run command"
