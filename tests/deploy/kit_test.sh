#!/usr/bin/env bash
# The production kit of deploy/: `cmake --install` lays out the server, the schema, the
# required data, the grants, the nginx site and the unit (the demo only as its component);
# the installed unit passes `systemd-analyze verify`; and nginx running deploy/nginx.conf with a
# throwaway certificate in front of a real server (APP_ENVIRONMENT=production, the database
# account of deploy/grants.sql) carries a registration, its mail link and a sign-in, with
# Secure cookies. Needs the environment of scripts/test.sh; fails, never skips, without it.
#   tests/deploy/kit_test.sh BUILD_DIR SERVER_BINARY
set -uo pipefail
build=$1 server_bin=$2
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
source scripts/lib/mariadb.sh
source tests/lib/checks.sh
for v in KELVO_TEST_DB_HOST KELVO_TEST_DB_PORT KELVO_TEST_DB_USER KELVO_TEST_DB_PASSWORD KELVO_TEST_DB_APP_USER \
  KELVO_TEST_DB_APP_PASSWORD KELVO_TEST_SMTP_PORT KELVO_TEST_SMTP_USER KELVO_TEST_SMTP_PASSWORD \
  KELVO_TEST_SMTP_CA KELVO_TEST_MAILDIR; do
  [ -n "${!v:-}" ] || { echo "$v is not set; run the tests through scripts/test.sh" >&2; exit 1; }
done

work=$(mktemp -d /tmp/kelvo-kit-test.XXXXXX)
db=kelvo_t_kit_$(openssl rand -hex 6)
server_pid="" nginx_pid=""
admin_sql() {
  mariadb --no-defaults --protocol=TCP -h "$KELVO_TEST_DB_HOST" -P "$KELVO_TEST_DB_PORT" \
    -u "$KELVO_TEST_DB_USER" -p"$KELVO_TEST_DB_PASSWORD" --default-character-set=utf8mb4 "$@"
}
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wait 2>/dev/null
  admin_sql -e "DROP DATABASE IF EXISTS \`$db\`" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# ---- cmake --install
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1
check "cmake --install succeeds" test $? -eq 0
for f in bin/kelvo-server share/kelvo/schema.sql share/kelvo/grants.sql share/kelvo/nginx.conf \
  share/kelvo/required/10-languages.sql share/doc/kelvo/operations.md lib/systemd/system/kelvo-server.service; do
  check "installed $f" test -s "$prefix/$f"
done
check "the server is executable" test -x "$prefix/bin/kelvo-server"
check "no demo data without its component" test ! -e "$prefix/share/kelvo/demo"
unit=$prefix/lib/systemd/system/kelvo-server.service
check "the unit starts the installed binary" grep -qx "ExecStart=$prefix/bin/kelvo-server" "$unit"
cmake --install "$build" --prefix "$work/demo" --component demo >>"$work/install.log" 2>&1
check "the demo component" test -s "$work/demo/share/kelvo/demo/20-demo-product.sql" \
  -a -s "$work/demo/share/kelvo/demo/backoffice/index.html"

# ---- the unit
systemd-analyze verify "$unit" >"$work/verify.log" 2>&1
rc=$?
check "systemd-analyze verify the unit (rc $rc)" test $rc -eq 0
check "systemd-analyze has nothing to say about it" bash -c "! grep kelvo-server '$work/verify.log'"
[ $rc -eq 0 ] && ! grep -q kelvo-server "$work/verify.log" || cat "$work/verify.log" >&2
for want in User=kelvo WorkingDirectory=/var/lib/kelvo Restart=on-failure NoNewPrivileges=yes \
  ProtectSystem=strict PrivateTmp=yes Environment=CONFIG_STRICT=true EnvironmentFile=-/etc/kelvo/kelvo.env; do
  check "the unit has $want" grep -qx "$want" "$unit"
done

# ---- a server behind nginx with TLS
admin_sql -e "CREATE DATABASE \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci" &&
  admin_sql "$db" <deploy/schema.sql && admin_sql "$db" <deploy/required/10-languages.sql &&
  kelvo_grants "$db" "'$KELVO_TEST_DB_APP_USER'@'127.0.0.1'" | admin_sql ||
  { echo "cannot prepare the database" >&2; exit 1; }

host=kelvo.example.com
server_port=$(free_port) https_port=$(free_port) http_port=$(free_port)
base=https://$host:$https_port
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$host" -addext "subjectAltName=DNS:$host" \
  -keyout "$work/tls.key" -out "$work/tls.crt" >/dev/null 2>&1

# The site as shipped, with only its addresses and certificate paths moved onto this test.
sed -e "s|server 127.0.0.1:3000;|server 127.0.0.1:$server_port;|" \
  -e "s|listen 80;|listen 127.0.0.1:$http_port;|" -e "s|listen 443 ssl;|listen 127.0.0.1:$https_port ssl;|" \
  -e "/listen \[::\]/d" -e "s|/etc/ssl/kelvo/fullchain.pem|$work/tls.crt|" -e "s|/etc/ssl/kelvo/privkey.pem|$work/tls.key|" \
  deploy/nginx.conf >"$work/site.conf"
for moved in "127.0.0.1:$server_port" "listen 127.0.0.1:$http_port" "listen 127.0.0.1:$https_port ssl" \
  "$work/tls.crt" "$work/tls.key"; do
  check "deploy/nginx.conf has the line to move ($moved)" grep -qF "$moved" "$work/site.conf"
done
mkdir -p "$work/nginx"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$work/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  include $work/site.conf;
}
CONF
nginx -t -q -p "$work/nginx" -c "$work/nginx.conf" 2>"$work/nginx-t.log"
check "nginx accepts deploy/nginx.conf" test $? -eq 0 || cat "$work/nginx-t.log" >&2
nginx -p "$work/nginx" -c "$work/nginx.conf" >"$work/nginx/out.log" 2>&1 &
nginx_pid=$!

mkdir -p "$work/run"
(cd "$work/run" && exec env -i PATH="$PATH" HOME="$work/run" TZ=UTC ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
  SERVER_HOST=127.0.0.1 SERVER_PORT="$server_port" APP_ENVIRONMENT=production APP_BASE_URL="$base" \
  DB_HOST="$KELVO_TEST_DB_HOST" DB_PORT="$KELVO_TEST_DB_PORT" DB_NAME="$db" \
  DB_USER="$KELVO_TEST_DB_APP_USER" DB_PASSWORD="$KELVO_TEST_DB_APP_PASSWORD" \
  AUTH_JWT_SECRET="$(openssl rand -hex 32)" AUTH_JWT_EXPIRATION=900 AUTH_REFRESH_EXPIRATION=3600 \
  EMAIL_ENABLED=true EMAIL_SMTP_HOST=localhost EMAIL_SMTP_PORT="$KELVO_TEST_SMTP_PORT" \
  EMAIL_SMTP_USER="$KELVO_TEST_SMTP_USER" EMAIL_SMTP_PASSWORD="$KELVO_TEST_SMTP_PASSWORD" \
  SSL_CERT_FILE="$KELVO_TEST_SMTP_CA" EMAIL_FROM=noreply@kelvo.test EMAIL_ADMIN= \
  "$server_bin") >"$work/server.log" 2>&1 &
server_pid=$!

tls() { curl -sS --max-time 10 --resolve "$host:$https_port:127.0.0.1" --cacert "$work/tls.crt" "$@"; }
ready=false
for _ in $(seq 1 150); do
  tls -o /dev/null -f "$base/health" 2>/dev/null && { ready=true; break; }
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.2
done
check "the server answers /health through nginx" $ready || { tail -20 "$work/server.log" "$work/nginx/error.log" >&2; }

person="kit-$(openssl rand -hex 4)@example.com"
json='Content-Type: application/json'
status=$(tls -o "$work/register.json" -w '%{http_code}' -H "$json" "$base/api/v1/public/auth/register" \
  -d "{\"first_name\":\"Kit\",\"last_name\":\"Test\",\"email\":\"$person\",\"password\":\"Deploy2026pass\",\"confirm_password\":\"Deploy2026pass\",\"lang\":\"en\"}")
check "register through nginx (status $status)" test "$status" = 201

link=""
for _ in $(seq 1 100); do
  envelope=$(grep -l "\"$person\"" "$KELVO_TEST_MAILDIR"/*.json 2>/dev/null | sort | tail -n 1)
  if [ -n "$envelope" ] && [ -f "${envelope%.json}.eml" ]; then
    link=$(grep -o "https://[^\"]*/verify-email?token=[0-9a-f]\{64\}" "${envelope%.json}.eml" | head -n 1)
    [ -n "$link" ] && break
  fi
  sleep 0.1
done
check "the mail links to the site behind nginx ($link)" bash -c "[[ '$link' == '$base/en/verify-email?token='* ]]"

# Every authentication cookie that is set carries Secure, and the tokens HttpOnly as well
# (attribute names in any letter case, as browsers read them).
cookies_secure() {  # FILE: the header block of one answer
  local file=$1 line n=0
  while IFS= read -r line; do
    line=${line%$'\r'}
    line=${line,,}
    [[ $line == set-cookie:* ]] || continue
    n=$((n + 1))
    [[ $line == *"; secure"* && $line == *"; samesite=lax"* ]] || return 1
    [[ $line == *"is_authenticated="* || $line == *"; httponly"* ]] || return 1
  done <"$file"
  [ "$n" -eq 3 ]
}
status=$(tls -D "$work/complete.head" -o "$work/complete.json" -w '%{http_code}' -H "$json" \
  "$base/api/v1/public/auth/complete-registration" -d "{\"token\":\"${link##*token=}\"}")
check "the mail's token completes the registration (status $status)" test "$status" = 201
check "its three cookies are Secure" cookies_secure "$work/complete.head"

status=$(tls -D "$work/login.head" -c "$work/jar" -o "$work/login.json" -w '%{http_code}' -H "$json" \
  "$base/api/v1/public/auth/login" -d "{\"email\":\"$person\",\"password\":\"Deploy2026pass\"}")
check "sign in through nginx (status $status)" test "$status" = 200
check "the sign-in's three cookies are Secure" cookies_secure "$work/login.head"
check "the access token cookie reads Secure; HttpOnly; SameSite=Lax" \
  grep -qi "^set-cookie: access_token=[^;]*; expires=[^;]*; path=/; HttpOnly; Secure; SameSite=Lax" "$work/login.head"
me=$(tls -b "$work/jar" "$base/api/v1/public/auth/me")
check "who am I through nginx" bash -c "[[ '$me' == *'\"email\":\"$person\"'* ]]"

location=$(curl -sS --max-time 10 -o /dev/null -w '%{http_code} %{redirect_url}' \
  --resolve "$host:$http_port:127.0.0.1" "http://$host:$http_port/api/v1/langs")
check "plain HTTP is sent to HTTPS ($location)" test "$location" = "301 https://$host/api/v1/langs"

head -c $((5 * 1024 * 1024)) /dev/zero | tr '\0' 'a' >"$work/big"
status=$(tls -o /dev/null -w '%{http_code}' -H "$json" --data-binary @"$work/big" "$base/api/v1/public/auth/login")
check "a 5 MiB body is refused at nginx (status $status)" test "$status" = 413
check "the refused body never reached the server" test "$(grep -c 'POST *| /api/v1/public/auth/login' "$work/server.log")" -eq 1

checks_done "deploy kit"
