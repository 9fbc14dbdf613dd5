#!/usr/bin/env bash
# Builds the server and runs it locally on port 3000 against a private MariaDB kept under
# .local/ (schema and demo data loaded on the first run, reused afterwards) with every mail
# captured to .local/mail/. Ctrl-C stops the server and the peers it started.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/mariadb.sh

ensure_packages $BUILD_PACKAGES $PEER_PACKAGES

local_dir=$(pwd)/.local
db_port=${KELVO_DB_PORT:-3307}
smtp_port=${KELVO_SMTP_PORT:-2525}
mkdir -p "$local_dir/mail"

echo "== build (release)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

smtp_pid=""
cleanup() {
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
  mariadb_sql "$local_dir/mariadb" kelvo <deploy/schema.sql
  for f in deploy/demo/*.sql; do
    [ -f "$f" ] && mariadb_sql "$local_dir/mariadb" kelvo <"$f"
  done
  echo "$db_pass" >"$local_dir/mariadb/.loaded"
fi
db_pass=$(cat "$local_dir/mariadb/.loaded")

echo "== mail capture on 127.0.0.1:$smtp_port (messages in .local/mail)"
/usr/bin/python3 scripts/smtp_server.py --host 127.0.0.1 --port "$smtp_port" --maildir "$local_dir/mail" \
  >"$local_dir/smtp.log" 2>&1 &
smtp_pid=$!

# The server reads .env from its working directory; the environment wins over it.
if [ ! -f .env ]; then
  cat >.env <<ENV
# Written by scripts/run.sh for the private MariaDB and the mail capture under .local/.
SERVER_HOST=127.0.0.1
SERVER_PORT=3000
DB_HOST=127.0.0.1
DB_PORT=$db_port
DB_USER=kelvo
DB_PASSWORD=$db_pass
DB_NAME=kelvo
AUTH_JWT_SECRET=$(openssl rand -hex 32)
AUTH_JWT_EXPIRATION=900
AUTH_REFRESH_EXPIRATION=604800
APP_BASE_URL=http://localhost:5173
EMAIL_ENABLED=true
EMAIL_SMTP_HOST=localhost
EMAIL_SMTP_PORT=$smtp_port
EMAIL_FROM=noreply@kelvo.local
EMAIL_ADMIN=admin@kelvo.local
ENV
fi

# A stand-in page until the back-office build puts its files into assets/public/dist.
if [ ! -f assets/public/dist/index.html ]; then
  mkdir -p assets/public/dist
  printf '<!doctype html><html><head><meta charset="utf-8"><title>Kelvo Manager</title></head><body><p>The back-office build is not installed in assets/public/dist.</p></body></html>\n' \
    >assets/public/dist/index.html
fi

echo "== kelvo-server on http://127.0.0.1:3000 (Ctrl-C stops)"
build/release/kelvo-server &
server_pid=$!
trap 'kill -TERM $server_pid 2>/dev/null || true' INT TERM
wait "$server_pid" || true
wait "$server_pid" 2>/dev/null || true
