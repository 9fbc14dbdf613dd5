#!/usr/bin/env bash
# Builds the server and runs it locally against a private MariaDB kept under .local/ (schema,
# required data and demo data loaded on the first run, reused afterwards), with every mail
# captured to .local/mail/ and the demo back office served at the server's own address.
#   scripts/run.sh [--port N]     port of the server (default 3000; or KELVO_PORT=N)
# KELVO_DB_PORT (3307), KELVO_SMTP_PORT (2525) and KELVO_INBOX_PORT (2580) move the database,
# the mail capture and its inbox page;
# KELVO_JOBS sets how many compile jobs run at once (default: one per core).
# Ctrl-C stops the server and the peers it started.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/mariadb.sh
source scripts/lib/local_run.sh

usage() { echo "usage: scripts/run.sh [--port N]   (or KELVO_PORT=N scripts/run.sh)"; }
port=${KELVO_PORT:-}
while [ $# -gt 0 ]; do
  case $1 in
    --port) [ $# -ge 2 ] || { usage >&2; exit 2; }; port=$2; shift 2 ;;
    --port=*) port=${1#--port=}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
done

# A .env written by hand is the operator's: it is read, never rewritten.
own_env=false
if [ -f .env ] && ! env_is_generated .env; then own_env=true; fi
host=127.0.0.1
if $own_env; then
  host=$(env_value .env SERVER_HOST 127.0.0.1)
  [ -n "$port" ] || port=$(env_value .env SERVER_PORT 3000)
fi
port=${port:-3000}
valid_port "$port" || { echo "Not a port number: '$port' (use 1 to 65535)." >&2; exit 2; }
db_port=${KELVO_DB_PORT:-3307}
smtp_port=${KELVO_SMTP_PORT:-2525}
inbox_port=${KELVO_INBOX_PORT:-2580}
local_dir=$(pwd)/.local

# Refuse at once, before any build, when someone else answers on a port this run needs.
refuse_taken_port "$port" "the server" "scripts/run.sh --port N (or KELVO_PORT=N)"
refuse_taken_port "$smtp_port" "the mail capture" "KELVO_SMTP_PORT=N scripts/run.sh"
refuse_taken_port "$inbox_port" "the mail inbox page" "KELVO_INBOX_PORT=N scripts/run.sh"
mariadb_running "$local_dir/mariadb" ||
  refuse_taken_port "$db_port" "the database" "KELVO_DB_PORT=N scripts/run.sh"

ensure_packages $BUILD_PACKAGES $PEER_PACKAGES
ensure_npm
mkdir -p "$local_dir/mail"

echo "== build kelvo-server (release; its output in .local/build.log)"
if ! { cmake --preset release && cmake --build --preset release --target kelvo-server -j "${KELVO_JOBS:-$(nproc)}"; } \
  >"$local_dir/build.log" 2>&1; then
  echo "The build failed. Last lines of .local/build.log:" >&2
  tail -n 40 "$local_dir/build.log" >&2
  exit 1
fi

smtp_pid="" server_pid="" tail_pid=""
cleanup() {
  [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$smtp_pid" ] && kill "$smtp_pid" 2>/dev/null || true
  mariadb_stop "$local_dir/mariadb" || true
}
trap cleanup EXIT

echo "== MariaDB on 127.0.0.1:$db_port (data in .local/mariadb)"
mariadb_start "$local_dir/mariadb" "$db_port"
if [ ! -f "$local_dir/mariadb/.loaded" ]; then
  db_pass=$(openssl rand -hex 16)
  mariadb_sql "$local_dir/mariadb" -e "CREATE DATABASE IF NOT EXISTS kelvo CHARACTER SET utf8mb4;
    CREATE USER IF NOT EXISTS 'kelvo'@'127.0.0.1' IDENTIFIED BY '$db_pass';
    ALTER USER 'kelvo'@'127.0.0.1' IDENTIFIED BY '$db_pass';
    GRANT ALL PRIVILEGES ON kelvo.* TO 'kelvo'@'127.0.0.1'; FLUSH PRIVILEGES;"
  mariadb_load_kelvo "$local_dir/mariadb" kelvo
  echo "$db_pass" >"$local_dir/mariadb/.loaded"
fi
db_pass=$(cat "$local_dir/mariadb/.loaded")

echo "== mail capture on 127.0.0.1:$smtp_port (messages in .local/mail)"
/usr/bin/python3 scripts/smtp_server.py --host 127.0.0.1 --port "$smtp_port" --maildir "$local_dir/mail" \
  --inbox-port "$inbox_port" >"$local_dir/smtp.log" 2>&1 &
smtp_pid=$!
wait_for_line "$local_dir/smtp.log" ready "$smtp_pid" 10 ||
  { echo "The mail capture did not start:" >&2; tail -n 20 "$local_dir/smtp.log" >&2; exit 1; }

# The server reads .env from its working directory; the environment wins over it.
if $own_env; then
  export SERVER_PORT=$port
else
  write_generated_env .env "$port" "$db_port" "$db_pass" "$smtp_port"
fi
install_demo_backoffice deploy/demo/backoffice assets/public/dist

log=$local_dir/server.log
: >"$log"
build/release/kelvo-server >>"$log" 2>&1 &
server_pid=$!
if ! wait_for_health "$host" "$port" "$server_pid" "$log" 30; then
  echo "kelvo-server did not answer http://$host:$port/health within 30 s. Last lines of .local/server.log:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi

base="http://$host:$port"
cat <<BANNER

Kelvo Manager is running at $base
  back office (demo)   $base/
  API documentation    $base/api/v1/docs/ (every route, generated; works offline)
  OpenAPI document     $base/api/v1/docs/openapi.json (the fixed one: $base/openapi.json)
  health               $base/health
  mail inbox           http://127.0.0.1:$inbox_port/ (every mail the server sent, newest first)
  mail files           .local/mail/ (one .eml file per mail, its envelope in the .json beside it)
  database             127.0.0.1:$db_port, database kelvo (data in .local/mariadb)
  server log           .local/server.log (shown below)
  first administrator  build/release/kelvo-server -create-admin you@example.com
                       (in another terminal, from this folder; it asks for the password, then exits)
Ctrl-C stops the server, the mail capture and the database.

BANNER
tail -n +1 -f --pid="$server_pid" "$log" &
tail_pid=$!
trap 'kill -TERM $server_pid 2>/dev/null || true' INT TERM
wait "$server_pid" || true
wait "$server_pid" 2>/dev/null || true
server_pid=""
