#!/usr/bin/env bash
# The Debian package on a bare Debian 12: scripts/package.sh builds it; `apt-get install ./…deb`
# puts it into a fresh copy of a minimal root (debootstrap --variant=minbase, cached between
# runs, see scripts/lib/debian_root.sh), which must pull every library the binary needs from
# the package's Depends alone. There: the system user, the settings file as a configuration
# file readable by root and kelvo only, the files under /usr/share/kelvo; -version shows the
# commit without a database; the settings as shipped stop the start (strict check); filled in,
# the installed server runs as the unit would run it (user kelvo, /var/lib/kelvo,
# /etc/kelvo/kelvo.env) against the test command's MariaDB loaded from the installed schema,
# required data and grants, and answers /health and /api/v1/langs. A purge removes the
# settings. Needs root and the environment of scripts/test.sh; fails, never skips, without them.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
source scripts/lib/mariadb.sh
source scripts/lib/debian_root.sh
source tests/lib/checks.sh
[ "$(id -u)" -eq 0 ] || { echo "the package test needs root (chroot, mount)" >&2; exit 1; }
for v in KELVO_TEST_DB_HOST KELVO_TEST_DB_PORT KELVO_TEST_DB_USER KELVO_TEST_DB_PASSWORD KELVO_TEST_DB_APP_USER \
  KELVO_TEST_DB_APP_PASSWORD; do
  [ -n "${!v:-}" ] || { echo "$v is not set; run the tests through scripts/test.sh" >&2; exit 1; }
done

deb=$(scripts/package.sh | tail -n 1)
[ -f "$deb" ] || { echo "scripts/package.sh made no package" >&2; exit 1; }
check "the package is named kelvo-server_<version>_amd64.deb ($(basename "$deb"))" \
  bash -c "[[ '$(basename "$deb")' =~ ^kelvo-server_[0-9][^_]*_amd64\.deb$ ]]"
commit=$(git rev-parse --short=7 HEAD 2>/dev/null || true)

root=$(mktemp -d /var/tmp/kelvo-package-root.XXXXXX)
db=kelvo_t_pkg_$(openssl rand -hex 6)
server_pid=""
admin_sql() {
  mariadb --no-defaults --protocol=TCP -h "$KELVO_TEST_DB_HOST" -P "$KELVO_TEST_DB_PORT" \
    -u "$KELVO_TEST_DB_USER" -p"$KELVO_TEST_DB_PASSWORD" --default-character-set=utf8mb4 "$@"
}
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  debian_root_umount "$root"
  admin_sql -e "DROP DATABASE IF EXISTS \`$db\`" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
in_root() { chroot "$root" "$@"; }
has() { grep -q -- "$2" <<<"$1"; }        # TEXT PATTERN
has_line() { grep -qx -- "$2" <<<"$1"; }  # TEXT LINE
lacks() { ! grep -q -- "$2" <<<"$1"; }    # TEXT PATTERN

debian_root_copy "$root" || { echo "no Debian 12 root" >&2; exit 1; }
chmod 0755 "$root"  # its / as in any root, not mktemp's 0700
debian_root_mount "$root"
check "the root is a bare one: no kelvo-server, no libmariadb3" \
  bash -c "! chroot '$root' dpkg-query -W -f='\${Status}' libmariadb3 2>/dev/null | grep -q installed"
cp "$deb" "$root/tmp/"
in_root apt-get update -qq >"$root/tmp/apt.log" 2>&1
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "./tmp/$(basename "$deb")" >>"$root/tmp/apt.log" 2>&1
rc=$?
check "apt-get install ./$(basename "$deb") in a bare Debian 12 (rc $rc)" test $rc -eq 0 || tail -n 30 "$root/tmp/apt.log" >&2

check "the package is installed" bash -c "chroot '$root' dpkg-query -W -f='\${Status}' kelvo-server | grep -q 'install ok installed'"
check "a system user kelvo" bash -c "chroot '$root' getent passwd kelvo | grep -q ':/var/lib/kelvo:/usr/sbin/nologin$'"
check "its working folder" test "$(in_root stat -c '%U:%G %a' /var/lib/kelvo)" = "root:kelvo 750"
check "/etc/kelvo/kelvo.env is a configuration file" \
  bash -c "chroot '$root' dpkg-query -W -f='\${Conffiles}' kelvo-server | grep -q '/etc/kelvo/kelvo.env '"
check "/etc/kelvo/kelvo.env readable by root and kelvo only" \
  test "$(in_root stat -c '%U:%G %a' /etc/kelvo/kelvo.env)" = "root:kelvo 640"
for f in usr/bin/kelvo-server usr/share/kelvo/schema.sql usr/share/kelvo/grants.sql usr/share/kelvo/nginx.conf \
  usr/share/kelvo/required/10-languages.sql usr/lib/systemd/system/kelvo-server.service; do
  check "installed /$f" test -s "$root/$f"
done
check "the unit reads /etc/kelvo/kelvo.env" grep -qx "EnvironmentFile=-/etc/kelvo/kelvo.env" \
  "$root/usr/lib/systemd/system/kelvo-server.service"
check "the unit starts /usr/bin/kelvo-server" grep -qx "ExecStart=/usr/bin/kelvo-server" \
  "$root/usr/lib/systemd/system/kelvo-server.service"
missing=$(in_root ldd /usr/bin/kelvo-server 2>&1 | grep 'not found')
check "every library of the binary is there ($missing)" test -z "$missing"

# -version: the commit of the source it was built from, and no database is tried.
version=$(in_root /bin/sh -c 'cd /var/lib/kelvo && /usr/bin/kelvo-server -version' 2>&1)
check "-version of the installed binary exits 0" test $? -eq 0
check "-version shows the commit $commit" has_line "$version" "Commit: $commit"
check "-version touches no database" lacks "$version" database

# The settings as shipped lack the signing key and the database password: the unit's strict
# check stops the start and names what is missing.
# The root's own user kelvo, by number: chroot looks names up on the host.
kelvo_ids="$(in_root id -u kelvo):$(in_root id -g kelvo)"
run_as_unit() {  # (in a subshell) the unit's User=, WorkingDirectory=, Environment= and EnvironmentFile=
  exec chroot --userspec="$kelvo_ids" "$root" /bin/sh -c \
    'cd /var/lib/kelvo && export CONFIG_STRICT=true && set -a && . /etc/kelvo/kelvo.env && set +a && exec /usr/bin/kelvo-server'
}
out=$(run_as_unit 2>&1)
rc=$?
check "the shipped settings stop the start with status 2 (rc $rc)" test $rc -eq 2
check "and name the signing key" has "$out" '^AUTH_JWT_SECRET: "" is shorter than 32 bytes'

# Filled in: the server runs against a database loaded from the installed files.
admin_sql -e "CREATE DATABASE \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci" &&
  admin_sql "$db" <"$root/usr/share/kelvo/schema.sql" &&
  admin_sql "$db" <"$root/usr/share/kelvo/required/10-languages.sql" &&
  sed -e "s/\`kelvo\`\./\`$db\`./g" -e "s/'kelvo'@'localhost'/'$KELVO_TEST_DB_APP_USER'@'127.0.0.1'/g" \
    "$root/usr/share/kelvo/grants.sql" | admin_sql ||
  { echo "cannot prepare the database from the installed files" >&2; exit 1; }
port=$(free_port)
sed -i -e "s/^SERVER_PORT=.*/SERVER_PORT=$port/" -e "s/^DB_HOST=.*/DB_HOST=$KELVO_TEST_DB_HOST/" \
  -e "s/^DB_PORT=.*/DB_PORT=$KELVO_TEST_DB_PORT/" -e "s/^DB_USER=.*/DB_USER=$KELVO_TEST_DB_APP_USER/" \
  -e "s/^DB_PASSWORD=.*/DB_PASSWORD=$KELVO_TEST_DB_APP_PASSWORD/" -e "s/^DB_NAME=.*/DB_NAME=$db/" \
  -e "s/^AUTH_JWT_SECRET=.*/AUTH_JWT_SECRET=$(openssl rand -hex 32)/" "$root/etc/kelvo/kelvo.env"
run_as_unit >"$root/tmp/server.log" 2>&1 &
server_pid=$!
ready=false
for _ in $(seq 1 150); do
  curl -fsS --max-time 2 -o /dev/null "http://127.0.0.1:$port/health" 2>/dev/null && { ready=true; break; }
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.2
done
check "the installed server answers /health" $ready || tail -n 20 "$root/tmp/server.log" >&2
langs=$(curl -sS --max-time 5 -w ' %{http_code}' "http://127.0.0.1:$port/api/v1/langs")
check "and reads its database (/api/v1/langs: ${langs: -3})" has "$langs" '"iso_code":"pl".* 200$'
settings=$(curl -sS --max-time 5 "http://127.0.0.1:$port/api/v1/settings")
check "/api/v1/settings shows the commit" has "$settings" "\"commit\":\"$commit\""
kill "$server_pid"
wait "$server_pid"
check "it stops cleanly on SIGTERM" test $? -eq 0
server_pid=""

in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y kelvo-server >>"$root/tmp/apt.log" 2>&1
check "apt-get purge removes it and its settings" test ! -e "$root/etc/kelvo/kelvo.env" -a ! -e "$root/usr/bin/kelvo-server"

checks_done "Debian package"
