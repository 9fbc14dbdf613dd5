#!/usr/bin/env bash
# GET /api/v1/translations over 20,000 keys in each of two languages, against nginx serving
# the very same bytes from a file. Prints both rates and their ratio (goal: at least 0.5).
source "$(dirname "$0")/bench_lib.sh"

bench_setup kelvo-server
bench_sql <deploy/demo/10-languages.sql
# 20,000 keys per language in 20 components of the Frontend scope.
bench_sql -e "
  INSERT INTO qel_components (name) SELECT CONCAT('bench_', seq) FROM seq_0_to_19;
  INSERT INTO qel_translations (lang_id, scope_id, component_id, \`key\`, data)
    SELECT l.id, 2, c.id, CONCAT('key_', s.seq), CONCAT(l.name, ' text number ', s.seq, ' & <more>')
    FROM seq_0_to_19999 s
    JOIN qel_components c ON c.name = CONCAT('bench_', s.seq MOD 20)
    JOIN qel_language l ON l.id IN (1, 2);"
bench_start_server

url_path=/api/v1/translations
curl -fs -o "$bench_dir/translations.json" "http://127.0.0.1:$SERVER_PORT$url_path"
bytes=$(stat -c %s "$bench_dir/translations.json")

# nginx answers the same path with the same file and content type.
nginx_port=$(free_port)
mkdir -p "$bench_dir/nginx/root/api/v1" "$bench_dir/nginx/tmp"
cp "$bench_dir/translations.json" "$bench_dir/nginx/root/api/v1/translations"
cat >"$bench_dir/nginx/nginx.conf" <<CONF
user $(id -un);
worker_processes auto;
pid $bench_dir/nginx/nginx.pid;
error_log $bench_dir/nginx/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $bench_dir/nginx/tmp;
  proxy_temp_path $bench_dir/nginx/tmp;
  fastcgi_temp_path $bench_dir/nginx/tmp;
  uwsgi_temp_path $bench_dir/nginx/tmp;
  scgi_temp_path $bench_dir/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $bench_dir/nginx/root;
    default_type "application/json; charset=utf-8";
  }
}
CONF
nginx -c "$bench_dir/nginx/nginx.conf" -p "$bench_dir/nginx" &
bench_pids+=($!)
for i in $(seq 1 50); do curl -fs -o /dev/null "http://127.0.0.1:$nginx_port$url_path" && break; sleep 0.1; done
curl -fs -o "$bench_dir/nginx.json" "http://127.0.0.1:$nginx_port$url_path" && cmp -s "$bench_dir/translations.json" "$bench_dir/nginx.json" ||
  { echo "nginx does not serve the same bytes" >&2; cat "$bench_dir/nginx/error.log" >&2; exit 1; }

echo "body: $bytes bytes, wrk -t$BENCH_THREADS -c$BENCH_CONNECTIONS -d${BENCH_SECONDS}s"
server_rps=$(bench_wrk "http://127.0.0.1:$SERVER_PORT$url_path")
nginx_rps=$(bench_wrk "http://127.0.0.1:$nginx_port$url_path")
echo "kelvo-server: $server_rps requests/s"
echo "nginx:        $nginx_rps requests/s"
bench_load
echo "ratio:        $(bench_ratio "$server_rps" "$nginx_rps") (goal >= 0.5)"
