# Private MariaDB servers for development and tests: own data directory, loopback port,
# never the system service. Source this file, then:
#   mariadb_start DIR PORT       starts (initialising DIR on first use); sets MARIADB_PID
#   mariadb_sql DIR [args...]    runs the mariadb client as root over the socket
#   mariadb_load_kelvo DIR DB    loads deploy/schema.sql, the required data, then the demo data
#   kelvo_grants DB ACCOUNT      prints deploy/grants.sql for database DB and ACCOUNT ('u'@'h')
#   mariadb_running DIR          the server whose pid file is in DIR is running
#   mariadb_stop DIR             stops the server whose pid file is in DIR
# The server listens on 127.0.0.1:PORT and on the socket DIR/mysqld.sock.

mariadb_start() {
  local dir=$1 port=$2
  # Temporary tables in a folder of its own: a starting server deletes every "#sql*" file of
  # its tmpdir, and in a /tmp shared by several servers those are the on-disk temporary tables of
  # the others' running queries (an information_schema read, say), which then crash (SIGSEGV).
  mkdir -p "$dir/tmp"
  dir=$(cd "$dir" && pwd)
  if [ ! -d "$dir/data/mysql" ]; then
    mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$dir/data" --tmpdir="$dir/tmp" \
      --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve \
      >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; return 1; }
  fi
  if mariadb_running "$dir"; then
    MARIADB_PID=$(cat "$dir/mysqld.pid")
    return 0
  fi
  mariadbd --no-defaults --user="$(id -un)" --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$dir/mysqld.sock" \
    --port="$port" --bind-address=127.0.0.1 --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" \
    --skip-name-resolve --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --skip-log-bin --max-connections=2000 >/dev/null 2>&1 &
  MARIADB_PID=$!
  local i
  for i in $(seq 1 100); do
    if mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping >/dev/null 2>&1; then
      return 0
    fi
    kill -0 "$MARIADB_PID" 2>/dev/null || break
    sleep 0.2
  done
  echo "MariaDB did not start; see $dir/error.log" >&2
  tail -n 20 "$dir/error.log" >&2
  return 1
}

mariadb_sql() {
  local dir=$1
  shift
  mariadb --no-defaults --default-character-set=utf8mb4 --socket="$dir/mysqld.sock" -uroot "$@"
}

# mariadb_user DIR USER PASSWORD: a password user on 127.0.0.1 with every privilege
# (tests create a database per fixture).
mariadb_user() {
  local dir=$1 user=$2 pass=$3
  mariadb_sql "$dir" -e "CREATE USER IF NOT EXISTS '$user'@'127.0.0.1' IDENTIFIED BY '$pass';
    CREATE USER IF NOT EXISTS '$user'@'localhost' IDENTIFIED BY '$pass';
    GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1' WITH GRANT OPTION;
    GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost' WITH GRANT OPTION; FLUSH PRIVILEGES;"
}

# Run from the source tree. Each file in deploy/required and deploy/demo, in name order.
mariadb_load_kelvo() {
  local dir=$1 db=$2 f
  mariadb_sql "$dir" "$db" <deploy/schema.sql || return 1
  for f in deploy/required/*.sql deploy/demo/*.sql; do
    mariadb_sql "$dir" "$db" <"$f" || { echo "loading $f failed" >&2; return 1; }
  done
}

# The grants name the database `kelvo` and the account 'kelvo'@'localhost'; here both are
# replaced, so tests run the server with exactly the privileges a deployment gives it.
kelvo_grants() {
  local db=$1 account=$2
  sed -e "s/\`kelvo\`\./\`$db\`./g" -e "s/'kelvo'@'localhost'/$account/g" deploy/grants.sql
}

mariadb_running() {
  [ -f "$1/mysqld.pid" ] && kill -0 "$(cat "$1/mysqld.pid")" 2>/dev/null
}

mariadb_stop() {
  local dir=$1 pid
  [ -f "$dir/mysqld.pid" ] || return 0
  pid=$(cat "$dir/mysqld.pid")
  kill "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
}
