# A whole deployment on loopback: a three-node MariaDB Galera cluster, HAProxy in front of
# it, N kelvo-server instances, nginx round robin in front of them, the capturing SMTP server
# and the Google stand-in. Every process is started here and ended by its PID.
# Source this file, then:
#   cluster_start DIR BINARY INSTANCES [NAME=VALUE...]   everything, in dependency order;
#                        the NAME=VALUE settings go to every instance's environment (and
#                        to cluster.env)
#   cluster_stop DIR                                      everything cluster_start started
#   galera_kill DIR K / galera_restart DIR K              SIGKILL node K / start it again (IST)
#   instance_kill DIR K                                   SIGKILL instance K
# cluster_start writes DIR/cluster.env: the ports, PIDs and credentials, one NAME=VALUE a
# line (NODE1_PORT, NODE1_SOCKET, INSTANCE1_PORT, INSTANCE1_PID, NGINX_PORT, ...).
#
# Database fail-over is HAProxy's: instance K talks to its own HAProxy port, whose first
# choice is Galera node ((K-1) mod 3)+1 and whose backups are the other two in turn, each
# checked every 500 ms with MariaDB's health check user (a login without privileges). So
# with three instances every node takes writes, and a dead node's instance moves to the next
# live node on its next connection, with no change in the server.

CLUSTER_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$CLUSTER_LIB_DIR/../../scripts/lib/packages.sh"

CLUSTER_NODES=3
# The nodes run as the mysql user when started by root: the state transfer's rsync daemon,
# started by root, would otherwise write as nobody.
if [ "$(id -u)" -eq 0 ]; then GALERA_USER=mysql; else GALERA_USER=$(id -un); fi

cluster_fail() {
  echo "cluster: $*" >&2
  return 1
}

# cluster_env DIR NAME VALUE: records one value in DIR/cluster.env (and in this shell).
cluster_env() {
  echo "$2=$3" >>"$1/cluster.env"
  printf -v "$2" '%s' "$3"
}

cluster_get() { sed -n "s/^$2=//p" "$1/cluster.env" | tail -n 1; }

node_sql() {
  local dir=$1 k=$2
  shift 2
  mariadb --no-defaults --default-character-set=utf8mb4 --socket="$dir/node$k/mysqld.sock" -uroot "$@"
}

# The node's configuration; every node lists all three for gcomm.
galera_config() {
  local dir=$1 k=$2 members="" j
  for j in $(seq 1 $CLUSTER_NODES); do
    members+="${members:+,}127.0.0.1:$(cluster_get "$dir" NODE${j}_GCOMM_PORT)"
  done
  local n="$dir/node$k"
  mkdir -p "$n/tmp"  # its own: a starting server deletes every "#sql*" file of its tmpdir
  cat >"$n/my.cnf" <<EOF
[mariadbd]
user=$GALERA_USER
datadir=$n/data
tmpdir=$n/tmp
socket=$n/mysqld.sock
pid-file=$n/mysqld.pid
log-error=$n/error.log
port=$(cluster_get "$dir" NODE${k}_PORT)
bind-address=127.0.0.1
skip-name-resolve
max-connections=2000
max-connect-errors=1000000
character-set-server=utf8mb4
collation-server=utf8mb4_unicode_ci
innodb_buffer_pool_size=64M
innodb_flush_log_at_trx_commit=2
binlog_format=ROW
default_storage_engine=InnoDB
innodb_autoinc_lock_mode=2
wsrep_on=ON
wsrep_provider=/usr/lib/galera/libgalera_smm.so
wsrep_cluster_name=kelvo
wsrep_cluster_address=gcomm://$members
wsrep_node_name=node$k
wsrep_node_address=127.0.0.1
wsrep_node_incoming_address=127.0.0.1:$(cluster_get "$dir" NODE${k}_PORT)
wsrep_provider_options=gmcast.listen_addr=tcp://127.0.0.1:$(cluster_get "$dir" NODE${k}_GCOMM_PORT);ist.recv_addr=127.0.0.1:$(cluster_get "$dir" NODE${k}_IST_PORT);gcache.size=128M
wsrep_sst_method=rsync
wsrep_sst_receive_address=127.0.0.1:$(cluster_get "$dir" NODE${k}_SST_PORT)
# A step that lands on another node sees what the previous step committed
# (GALERA_SYNC_WAIT=0 turns it off, to measure what it costs).
wsrep_sync_wait=${GALERA_SYNC_WAIT:-1}
EOF
}

# Waits until node K is a synced member of the primary component.
galera_wait_synced() {
  local dir=$1 k=$2 i state
  for i in $(seq 1 300); do
    state=$(node_sql "$dir" "$k" -N -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2)
    [ "$state" = "Synced" ] && return 0
    if [ -n "${GALERA_PID:-}" ] && ! kill -0 "$GALERA_PID" 2>/dev/null; then break; fi
    sleep 0.2
  done
  tail -n 30 "$dir/node$k/error.log" >&2
  cluster_fail "Galera node $k did not reach Synced (state: ${state:-none})"
}

# galera_run DIR K [extra mariadbd options]: starts node K in the background.
galera_run() {
  local dir=$1 k=$2
  shift 2
  mariadbd --defaults-file="$dir/node$k/my.cnf" "$@" >>"$dir/node$k/stdout.log" 2>&1 &
  GALERA_PID=$!
  cluster_env "$dir" NODE${k}_PID "$GALERA_PID"
}

galera_start_all() {
  local dir=$1 k
  for k in $(seq 1 $CLUSTER_NODES); do
    mkdir -p "$dir/node$k"
    cluster_env "$dir" NODE${k}_PORT "$(free_port)"
    cluster_env "$dir" NODE${k}_GCOMM_PORT "$(free_port)"
    cluster_env "$dir" NODE${k}_IST_PORT "$(free_port)"
    cluster_env "$dir" NODE${k}_SST_PORT "$(free_port)"
    cluster_env "$dir" NODE${k}_SOCKET "$dir/node$k/mysqld.sock"
  done
  for k in $(seq 1 $CLUSTER_NODES); do
    galera_config "$dir" "$k"
    mkdir -p "$dir/node$k/data"
  done
  chmod a+x "$dir"
  chown -R "$GALERA_USER" "$dir"/node*
  mariadb-install-db --defaults-file="$dir/node1/my.cnf" --auth-root-authentication-method=socket \
    --skip-test-db >"$dir/node1/install.log" 2>&1 || { cat "$dir/node1/install.log" >&2; cluster_fail "install-db failed"; }
  galera_run "$dir" 1 --wsrep-new-cluster
  galera_wait_synced "$dir" 1 || return 1
  # The joiners receive everything from the first node by rsync (state snapshot transfer).
  for k in $(seq 2 $CLUSTER_NODES); do
    galera_run "$dir" "$k"
    galera_wait_synced "$dir" "$k" || return 1
  done
  local size
  size=$(node_sql "$dir" 1 -N -e "SHOW STATUS LIKE 'wsrep_cluster_size'" | cut -f2)
  [ "$size" = "$CLUSTER_NODES" ] || cluster_fail "Galera cluster has $size nodes, not $CLUSTER_NODES"
}

# The application's database, its user and HAProxy's check user, created once on node 1
# (Galera replicates the statements to the others).
cluster_database() {
  local dir=$1 password
  password=$(openssl rand -hex 12)
  cluster_env "$dir" DB_NAME kelvo
  cluster_env "$dir" DB_USER kelvo
  cluster_env "$dir" DB_PASSWORD "$password"
  node_sql "$dir" 1 -e "CREATE DATABASE kelvo CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
    CREATE USER 'kelvo'@'127.0.0.1' IDENTIFIED BY '$password';
    GRANT ALL PRIVILEGES ON kelvo.* TO 'kelvo'@'127.0.0.1';
    CREATE USER 'haproxy_check'@'127.0.0.1';" || cluster_fail "cannot create the database"
  node_sql "$dir" 1 kelvo <"$CLUSTER_LIB_DIR/../../deploy/schema.sql" || cluster_fail "cannot load the schema"
  node_sql "$dir" 1 kelvo <"$CLUSTER_LIB_DIR/../../deploy/required/10-languages.sql" || cluster_fail "cannot load the languages"
  # Frontend texts for the translation scenario: the demo back office's labels.
  node_sql "$dir" 1 kelvo <"$CLUSTER_LIB_DIR/../../deploy/demo/30-demo-backoffice-labels.sql" || cluster_fail "cannot load the labels"
}

# Waits until something accepts connections on 127.0.0.1:PORT while PID lives.
wait_port() {
  local port=$1 pid=$2 what=$3 i
  for i in $(seq 1 150); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cluster_fail "$what did not start on port $port"
}

haproxy_start() {
  local dir=$1 instances=$2 k j node
  local cfg="$dir/haproxy.cfg"
  cat >"$cfg" <<EOF
global
  maxconn 8000
defaults
  mode tcp
  timeout connect 2s
  # Pooled connections idle for long; the server ends them itself.
  timeout client 2h
  timeout server 2h
EOF
  for k in $(seq 1 "$instances"); do
    cluster_env "$dir" HAPROXY${k}_PORT "$(free_port)"
    cat >>"$cfg" <<EOF
listen db$k
  bind 127.0.0.1:$(cluster_get "$dir" HAPROXY${k}_PORT)
  option mysql-check user haproxy_check post-41
  default-server inter 500ms fall 2 rise 4 on-marked-down shutdown-sessions
EOF
    for j in $(seq 0 $((CLUSTER_NODES - 1))); do
      node=$(( (k - 1 + j) % CLUSTER_NODES + 1 ))
      echo "  server node$node 127.0.0.1:$(cluster_get "$dir" NODE${node}_PORT) check$([ "$j" -gt 0 ] && echo ' backup')" >>"$cfg"
    done
  done
  haproxy -f "$cfg" -db >"$dir/haproxy.log" 2>&1 &
  cluster_env "$dir" HAPROXY_PID $!
  for k in $(seq 1 "$instances"); do
    wait_port "$(cluster_get "$dir" HAPROXY${k}_PORT)" "$HAPROXY_PID" "HAProxy" || { cat "$dir/haproxy.log" >&2; return 1; }
  done
}

peers_start() {
  local dir=$1 line
  mkdir -p "$dir/mail"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$dir/smtp.key" -out "$dir/smtp.crt" >/dev/null 2>&1 || cluster_fail "openssl failed"
  cluster_env "$dir" SMTP_PORT "$(free_port)"
  cluster_env "$dir" MAILDIR "$dir/mail"
  /usr/bin/python3 "$CLUSTER_LIB_DIR/../../scripts/smtp_server.py" --host 127.0.0.1 --port "$SMTP_PORT" \
    --maildir "$dir/mail" --user kelvo_smtp --password kelvo_smtp_pw --cert "$dir/smtp.crt" --key "$dir/smtp.key" \
    >"$dir/smtp.log" 2>&1 &
  cluster_env "$dir" SMTP_PID $!
  cluster_env "$dir" GOOGLE_PORT "$(free_port)"
  /usr/bin/python3 "$CLUSTER_LIB_DIR/../e2e/google/fake_google.py" --port "$GOOGLE_PORT" >"$dir/google.log" 2>&1 &
  cluster_env "$dir" GOOGLE_PID $!
  wait_port "$SMTP_PORT" "$SMTP_PID" "the SMTP server" || { cat "$dir/smtp.log" >&2; return 1; }
  wait_port "$GOOGLE_PORT" "$GOOGLE_PID" "the Google stand-in" || { cat "$dir/google.log" >&2; return 1; }
}

# instance_start DIR K BINARY [NAME=VALUE...]: instance K on its own port and HAProxy port.
instance_start() {
  local dir=$1 k=$2 bin=$3
  shift 3
  local w="$dir/instance$k"
  mkdir -p "$w/assets/public/dist"
  echo '<!doctype html><html><body>Kelvo back office</body></html>' >"$w/assets/public/dist/index.html"
  [ -n "$(cluster_get "$dir" INSTANCE${k}_PORT)" ] || cluster_env "$dir" INSTANCE${k}_PORT "$(free_port)"
  local port
  port=$(cluster_get "$dir" INSTANCE${k}_PORT)
  local nginx_port
  nginx_port=$(cluster_get "$dir" NGINX_PORT)
  (cd "$w" && exec env -i PATH="$PATH" HOME="$HOME" TZ="${TZ:-UTC}" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    SERVER_HOST=127.0.0.1 SERVER_PORT="$port" \
    DB_HOST=127.0.0.1 DB_PORT="$(cluster_get "$dir" HAPROXY${k}_PORT)" DB_NAME="$(cluster_get "$dir" DB_NAME)" \
    DB_USER="$(cluster_get "$dir" DB_USER)" DB_PASSWORD="$(cluster_get "$dir" DB_PASSWORD)" \
    AUTH_JWT_SECRET="$(cluster_get "$dir" JWT_SECRET)" AUTH_JWT_EXPIRATION=900 AUTH_REFRESH_EXPIRATION=3600 \
    APP_BASE_URL=http://front.test \
    EMAIL_ENABLED=true EMAIL_SMTP_HOST=localhost EMAIL_SMTP_PORT="$(cluster_get "$dir" SMTP_PORT)" \
    EMAIL_SMTP_USER=kelvo_smtp EMAIL_SMTP_PASSWORD=kelvo_smtp_pw EMAIL_FROM=noreply@kelvo.test \
    EMAIL_ADMIN=admin@kelvo.test SSL_CERT_FILE="$dir/smtp.crt" \
    OAUTH_GOOGLE_CLIENT_ID=cluster-client OAUTH_GOOGLE_CLIENT_SECRET=cluster-secret \
    OAUTH_GOOGLE_REDIRECT_URL="http://127.0.0.1:$nginx_port/api/v1/public/auth/google/callback" \
    OAUTH_GOOGLE_AUTH_URL="http://127.0.0.1:$(cluster_get "$dir" GOOGLE_PORT)/auth" \
    OAUTH_GOOGLE_TOKEN_URL="http://127.0.0.1:$(cluster_get "$dir" GOOGLE_PORT)/token" \
    OAUTH_GOOGLE_USERINFO_URL="http://127.0.0.1:$(cluster_get "$dir" GOOGLE_PORT)/userinfo" \
    "$@" "$bin" >>"$w/stdout.log" 2>>"$w/stderr.log") &
  cluster_env "$dir" INSTANCE${k}_PID $!
  local i
  for i in $(seq 1 200); do
    curl -fs -o /dev/null "http://127.0.0.1:$port/health" && return 0
    kill -0 "$(cluster_get "$dir" INSTANCE${k}_PID)" 2>/dev/null || break
    sleep 0.1
  done
  tail -n 30 "$w/stderr.log" >&2
  cluster_fail "kelvo-server instance $k did not answer /health on port $port"
}

# nginx_start DIR NAME FRONT... : one nginx (its files in DIR/NAME, its PID as NAME_PID) with
# one front per FRONT "PORT:K,K,...": round robin over those instances. Each front also
# answers /nginx-alone itself, without an instance (what the proxy alone can do).
nginx_start() {
  local dir=$1 name=$2 front port list k
  shift 2
  local n="$dir/$name" blocks=""
  mkdir -p "$n"
  for front in "$@"; do
    port=${front%%:*}
    list=${front#*:}
    # The zone shares the rotation between the workers.
    blocks+="  upstream kelvo_$port {
    zone kelvo_$port 64k;
"
    for k in ${list//,/ }; do
      blocks+="    server 127.0.0.1:$(cluster_get "$dir" INSTANCE${k}_PORT);
"
    done
    blocks+="    keepalive 128;
  }
  server {
    listen 127.0.0.1:$port backlog=4096;
    location = /nginx-alone { default_type application/json; return 200 '{\"status\":\"ok\"}'; }
    location / {
      proxy_pass http://kelvo_$port;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
      proxy_set_header Host \$host;
      proxy_set_header X-Forwarded-For \$remote_addr;
      # Which instance answered, for the tests and the benchmark.
      add_header X-Kelvo-Upstream \$upstream_addr always;
    }
  }
"
  done
  cat >"$n/nginx.conf" <<EOF
worker_processes ${NGINX_WORKERS:-2};
daemon off;
pid $n/nginx.pid;
error_log $n/error.log warn;
events { worker_connections 8192; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $n/body;
  proxy_temp_path $n/proxy;
  fastcgi_temp_path $n/fastcgi;
  uwsgi_temp_path $n/uwsgi;
  scgi_temp_path $n/scgi;
$blocks}
EOF
  nginx -c "$n/nginx.conf" -p "$n" >"$n/stdout.log" 2>&1 &
  local pid=$!
  cluster_env "$dir" "${name^^}_PID" "$pid"
  for front in "$@"; do
    wait_port "${front%%:*}" "$pid" "nginx" || { cat "$n/error.log" >&2; return 1; }
  done
}

cluster_start() {
  local dir=$1 bin=$2 instances=$3
  shift 3
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  : >"$dir/cluster.env"
  cluster_env "$dir" INSTANCES "$instances"
  cluster_env "$dir" JWT_SECRET "$(openssl rand -hex 24)"
  cluster_env "$dir" NGINX_PORT "$(free_port)"
  galera_start_all "$dir" || return 1
  cluster_database "$dir" || return 1
  haproxy_start "$dir" "$instances" || return 1
  peers_start "$dir" || return 1
  local k setting
  for setting in "$@"; do cluster_env "$dir" "${setting%%=*}" "${setting#*=}"; done
  for k in $(seq 1 "$instances"); do instance_start "$dir" "$k" "$bin" "$@" || return 1; done
  nginx_start "$dir" nginx "$NGINX_PORT:$(seq -s, 1 "$instances")" || return 1
}

galera_kill() {
  local dir=$1 k=$2
  kill -9 "$(cluster_get "$dir" NODE${k}_PID)" 2>/dev/null || true
  wait "$(cluster_get "$dir" NODE${k}_PID)" 2>/dev/null || true
}

# Starts node K again after a crash: first the position it had reached is read from its
# InnoDB logs, so it asks for the missing write sets only (incremental state transfer).
galera_restart() {
  local dir=$1 k=$2 pos
  mariadbd --defaults-file="$dir/node$k/my.cnf" --wsrep-recover --log-error="$dir/node$k/recover.log" >/dev/null 2>&1 || true
  pos=$(sed -n 's/.*WSREP: Recovered position: *//p' "$dir/node$k/recover.log" | tail -n 1)
  [ -n "$pos" ] || cluster_fail "node $k: no recovered position" || return 1
  galera_run "$dir" "$k" --wsrep-start-position="$pos"
  galera_wait_synced "$dir" "$k"
}

instance_kill() {
  local dir=$1 k=$2
  kill -9 "$(cluster_get "$dir" INSTANCE${k}_PID)" 2>/dev/null || true
}

# Ends what cluster_start started (the latest PID of each), then waits for the nodes.
cluster_stop() {
  local dir=$1 name pid
  [ -f "$dir/cluster.env" ] || return 0
  for name in $(grep -o '^[A-Z_]*NGINX_PID' "$dir/cluster.env" | sort -u) \
    $(grep -o '^INSTANCE[0-9]*_PID' "$dir/cluster.env" | sort -u) HAPROXY_PID SMTP_PID GOOGLE_PID; do
    pid=$(cluster_get "$dir" "$name")
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for name in $(grep -o '^NODE[0-9]*_PID' "$dir/cluster.env" | sort -u); do
    pid=$(cluster_get "$dir" "$name")
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  local i
  for name in $(grep -o '^NODE[0-9]*_PID' "$dir/cluster.env" | sort -u); do
    pid=$(cluster_get "$dir" "$name")
    for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}
