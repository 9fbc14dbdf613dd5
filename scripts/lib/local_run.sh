# Pieces of the local run (scripts/run.sh) that the test command exercises too. Source it.
#   valid_port N                     1..65535
#   port_taken PORT                  something accepts connections on 127.0.0.1:PORT
#   refuse_taken_port PORT WHAT HOW  one line and exit 1 when PORT is taken
#   env_is_generated FILE            FILE was written by scripts/run.sh
#   env_value FILE KEY DEFAULT       the value of KEY=... in FILE, else DEFAULT
#   write_generated_env FILE PORT DB_PORT DB_PASSWORD SMTP_PORT
#   install_demo_backoffice SRC DIST install the demo back office unless another build is there
#   wait_for_line FILE TEXT PID SECONDS
#   wait_for_health HOST PORT PID LOG SECONDS

readonly KELVO_ENV_MARK="# Written by scripts/run.sh"
readonly KELVO_DEMO_MARK=".kelvo-demo-backoffice"

valid_port() {
  [[ $1 =~ ^[0-9]{1,5}$ ]] && [ "$1" -ge 1 ] && [ "$1" -le 65535 ]
}

port_taken() {
  timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null
}

refuse_taken_port() {
  local port=$1 what=$2 how=$3
  if port_taken "$port"; then
    echo "Port $port is already in use, so $what cannot listen there; pick another with $how." >&2
    exit 1
  fi
}

env_is_generated() {
  [[ $(head -n 1 "$1") == "$KELVO_ENV_MARK"* ]]
}

env_value() {
  local file=$1 key=$2 default=$3 line
  line=$(grep -E "^[[:space:]]*(export[[:space:]]+)?$key[[:space:]]*=" "$file" | tail -n 1 || true)
  if [ -z "$line" ]; then
    echo "$default"
    return
  fi
  line=${line#*=}
  line=${line#"${line%%[![:space:]]*}"}
  line=${line%"${line##*[![:space:]]}"}
  line=${line#\"}; line=${line%\"}; line=${line#\'}; line=${line%\'}
  echo "$line"
}

# Rewritten on every run so the ports follow the options; the signing secret is kept, so
# sessions survive a restart.
write_generated_env() {
  local file=$1 port=$2 db_port=$3 db_pass=$4 smtp_port=$5 secret=""
  [ -f "$file" ] && secret=$(env_value "$file" AUTH_JWT_SECRET "")
  [ -n "$secret" ] || secret=$(openssl rand -hex 32)
  cat >"$file.tmp" <<ENV
$KELVO_ENV_MARK for the private MariaDB and the mail capture under .local/.
# It is rewritten on every run; to keep your own settings, remove the first line.
CONFIG_STRICT=true
API_DOCS=true
SERVER_HOST=127.0.0.1
SERVER_PORT=$port
DB_HOST=127.0.0.1
DB_PORT=$db_port
DB_USER=kelvo
DB_PASSWORD=$db_pass
DB_NAME=kelvo
AUTH_JWT_SECRET=$secret
AUTH_JWT_EXPIRATION=900
AUTH_REFRESH_EXPIRATION=604800
APP_BASE_URL=http://127.0.0.1:$port
EMAIL_ENABLED=true
EMAIL_SMTP_HOST=localhost
EMAIL_SMTP_PORT=$smtp_port
EMAIL_FROM=noreply@kelvo.local
EMAIL_ADMIN=admin@kelvo.local
PRODUCT_TEXT_HISTORY=true
ENV
  chmod 600 "$file.tmp"
  mv "$file.tmp" "$file"
}

# Another front-end build in DIST is left alone; the demo (marked by a file of its own) is
# replaced whole, so files it no longer has go away.
install_demo_backoffice() {
  local src=$1 dist=$2
  if [ -f "$dist/index.html" ] && [ ! -f "$dist/$KELVO_DEMO_MARK" ]; then
    echo "== back office: keeping the build in $dist"
    return 0
  fi
  rm -rf "$dist"
  mkdir -p "$dist"
  cp -R "$src/." "$dist/"
  echo "Installed from $src by scripts/run.sh; remove this folder to install another build." >"$dist/$KELVO_DEMO_MARK"
  echo "== back office: the demo from $src installed in $dist"
}

wait_for_line() {
  local file=$1 text=$2 pid=$3 seconds=$4 i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -q "$text" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Ready when /health answers and the server has not reported a failed listen (the server
# keeps running after one, so another program could be the one answering).
wait_for_health() {
  local host=$1 port=$2 pid=$3 log=$4 seconds=$5 i
  [ "$host" = "0.0.0.0" ] && host=127.0.0.1
  for ((i = 0; i < seconds * 5; i++)); do
    kill -0 "$pid" 2>/dev/null || return 1
    grep -q "Server stopped" "$log" 2>/dev/null && return 1
    if curl -fsS --max-time 2 -o /dev/null "http://$host:$port/health" 2>/dev/null; then
      grep -q "Server stopped" "$log" 2>/dev/null && return 1
      return 0
    fi
    sleep 0.2
  done
  return 1
}
