#!/usr/bin/env bash
# GET /api/v1/translations over 20,000 keys in each of two languages, against nginx serving
# the very same bytes from a file, in alternating rounds at BENCH_CONNECTIONS: both rates and
# the ratio per round (goal: at least 1.2); then the same requests with an If-None-Match that
# matches (ours: our ETag, nginx: its own), answered 304, and their rates, ours also with
# LANGS_CACHE=true (the language stage's query per request is most of a 304's cost). The
# CPU per request of each contender's processes is printed beside the first rates.
source "$(dirname "$0")/bench_lib.sh"

bench_setup kelvo-server
bench_sql <deploy/required/10-languages.sql
# 20,000 keys per language in 20 components of the Frontend scope.
bench_sql -e "
  INSERT INTO qel_components (name) SELECT CONCAT('bench_', seq) FROM seq_0_to_19;
  INSERT INTO qel_translations (lang_id, scope_id, component_id, \`key\`, data)
    SELECT l.id, 2, c.id, CONCAT('key_', s.seq), CONCAT(l.name, ' text number ', s.seq, ' & <more>')
    FROM seq_0_to_19999 s
    JOIN qel_components c ON c.name = CONCAT('bench_', s.seq MOD 20)
    JOIN qel_language l ON l.id IN (1, 2);"
bench_start_server
ours_pid=$SERVER_PID

url_path=/api/v1/translations
curl -fs -o "$bench_dir/translations.json" "http://127.0.0.1:$SERVER_PORT$url_path"
bytes=$(stat -c %s "$bench_dir/translations.json")
ours_url="http://127.0.0.1:$SERVER_PORT$url_path"

# nginx answers the same path with the same file and content type.
mkdir -p "$bench_dir/root/api/v1"
cp "$bench_dir/translations.json" "$bench_dir/root/api/v1/translations"
bench_nginx "$bench_dir/root"
nginx_pids=$(bench_family "${bench_pids[-1]}")
nginx_url="http://127.0.0.1:$NGINX_PORT$url_path"
curl -fs -o "$bench_dir/nginx.json" "$nginx_url" && cmp -s "$bench_dir/translations.json" "$bench_dir/nginx.json" ||
  { echo "nginx does not serve the same bytes" >&2; exit 1; }

echo "== GET $url_path ($bytes bytes) vs nginx, $BENCH_CONNECTIONS connections ($(bench_mode))"
echo "$BENCH_ROUNDS rounds of ${BENCH_SECONDS}s per contender; wrk threads <= $BENCH_THREADS"
bench_load
c=$BENCH_CONNECTIONS
ours=(); ours_p99=(); nginx=(); nginx_p99=(); ours_cpu=(); nginx_cpu=()
# Each contender's CPU per request beside its rate: at the same rate, the one that spends less
# leaves the rest of the machine (the client, the kernel's copies) the bound.
run_ours() {
  local t0; t0=$(bench_cpu_ticks $ours_pid)
  bench_into ours "$c" "$ours_url"
  bench_cpu_into ours_cpu "$ours_pid" "$t0" "${ours[-1]}"
}
run_nginx() {
  local t0; t0=$(bench_cpu_ticks $nginx_pids)
  bench_into nginx "$c" "$nginx_url"
  bench_cpu_into nginx_cpu "$nginx_pids" "$t0" "${nginx[-1]}"
}
bench_alternate run_ours run_nginx
bench_detail "translations req/s, $c conns" "${ours[@]}"
bench_detail "nginx same bytes req/s, $c conns" "${nginx[@]}"
bench_detail "translations server CPU us per request, $c conns" "${ours_cpu[@]}"
bench_detail "nginx CPU us per request, $c conns" "${nginx_cpu[@]}"
bench_ratios ratios ours nginx
bench_report "/api/v1/translations (2x20,000 keys) / nginx, $c conns" ">= 1.2" "${ratios[@]}"

etag() { curl -fsS -o /dev/null -D - "$1" | awk -F': ' 'tolower($1) == "etag" { sub(/\r$/, "", $2); print $2 }'; }
ours_tag=$(etag "$ours_url") nginx_tag=$(etag "$nginx_url")
for u in "$ours_url $ours_tag" "$nginx_url $nginx_tag"; do
  read -r url tag <<<"$u"
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: $tag" "$url")" = 304 ] ||
    { echo "no 304 from $url for If-None-Match: $tag" >&2; exit 1; }
done
bench_start_server LANGS_CACHE=true
cache_url="http://127.0.0.1:$SERVER_PORT$url_path"
[ "$(etag "$cache_url")" = "$ours_tag" ] || { echo "another instance gives another ETag" >&2; exit 1; }
echo "-- the same with a matching If-None-Match (ours $ours_tag, nginx $nginx_tag)"
ours304=(); ours304_p99=(); cache304=(); cache304_p99=(); nginx304=(); nginx304_p99=()
run_ours304() { BENCH_NOT_MODIFIED=1 bench_into ours304 "$c" "$ours_url" -H "If-None-Match: $ours_tag"; }
run_cache304() { BENCH_NOT_MODIFIED=1 bench_into cache304 "$c" "$cache_url" -H "If-None-Match: $ours_tag"; }
run_nginx304() { BENCH_NOT_MODIFIED=1 bench_into nginx304 "$c" "$nginx_url" -H "If-None-Match: $nginx_tag"; }
bench_alternate run_ours304 run_cache304 run_nginx304
bench_detail "translations 304 req/s, $c conns" "${ours304[@]}"
bench_detail "translations 304 req/s with LANGS_CACHE, $c conns" "${cache304[@]}"
bench_detail "nginx 304 req/s, $c conns" "${nginx304[@]}"
bench_ratios ratios304 ours304 nginx304
bench_report "/api/v1/translations 304 / nginx 304, $c conns" - "${ratios304[@]}"
bench_ratios ratios304 cache304 nginx304
bench_report "/api/v1/translations 304 with LANGS_CACHE / nginx 304, $c conns" - "${ratios304[@]}"
bench_ratios gain ours304 ours
bench_report "/api/v1/translations 304 / its 200, $c conns" - "${gain[@]}"
bench_load
