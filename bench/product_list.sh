#!/usr/bin/env bash
# The product list on 100,000 products in two languages (200,000 rows of ps_product_lang, with
# only the shop's own keys): p99 and rate of a page (keyset paging by product id, from a random
# place) and of a search (a name substring that matches few rows, so the whole table is read),
# each at BENCH_LIST_CONNECTIONS connections and the search also alone (1 connection),
# alternating in rounds with the reference, a read of one product's texts by its key
# (get-product-description). Prints the statement's plan for both forms, then every figure as
# median [min–max] and the ratios to the reference.
#   BENCH_LIST_PRODUCTS   products (default 100000)
#   BENCH_LIST_CONNECTIONS wrk connections (default 16)
source "$(dirname "$0")/bench_lib.sh"

products=${BENCH_LIST_PRODUCTS:-100000}
c=${BENCH_LIST_CONNECTIONS:-16}

bench_setup kelvo-server
for f in deploy/required/*.sql; do bench_sql <"$f"; done
echo "== filling ps_product_lang: $products products x 2 languages"
bench_sql -e "INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name, description)
  SELECT seq, 1, l.id, CONCAT(IF(l.id = 1, 'Product ', 'Produkt '), seq, IF(seq % 10000 = 7, ' Thermo kettle', '')),
    '<p>text</p>' FROM seq_1_to_$products CROSS JOIN (SELECT 1 AS id UNION ALL SELECT 2) l;
  ANALYZE TABLE ps_product_lang;" >/dev/null
echo "   $(bench_sql -N -e 'SELECT COUNT(*) FROM ps_product_lang') rows"

bench_start_server AUTH_JWT_SECRET="$(openssl rand -hex 32)" AUTH_JWT_EXPIRATION=3600 AUTH_REFRESH_EXPIRATION=86400
base="http://127.0.0.1:$SERVER_PORT"
email=list@example.com
password=ListPassw0rd1
hash=$(/usr/bin/python3 -c "import bcrypt,sys; print(bcrypt.hashpw(sys.argv[1].encode(), bcrypt.gensalt(10, prefix=b'2a')).decode())" "$password")
bench_sql -e "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified,
  created_at, updated_at) VALUES ('$email', '$hash', 'List', 'Bench', 1, 1, NOW(), NOW());"
token=$(curl -fs -H 'Content-Type: application/json' -d "{\"email\":\"$email\",\"password\":\"$password\"}" \
  "$base/api/v1/public/auth/login" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')
[ -n "$token" ] || { echo "login failed" >&2; exit 1; }
auth="Authorization: Bearer $token"
route="$base/api/v1/restricted/product-description"

# The statements the server runs for a page and for a search, as captured, and their plans.
declare -a page_sql search_sql
bench_capture_statements page_sql -H "$auth" "$route/list?productShopID=1&productLangID=2&after=50000&limit=50"
bench_capture_statements search_sql -H "$auth" "$route/list?productShopID=1&productLangID=2&q=kettle&limit=50"
for form in page search; do
  declare -n stmts=${form}_sql
  for s in "${stmts[@]}"; do
    case "$s" in *ps_product_lang*LIKE*|*ps_product_lang*ORDER*) ;; *) continue ;; esac
    echo "== the statement of a $form and its plan"
    echo "   $s"
    bench_sql -t -e "EXPLAIN $s" | sed 's/^/   /'
  done
done
bench_restart_server
base="http://127.0.0.1:$SERVER_PORT"
route="$base/api/v1/restricted/product-description"
# A page from a random place on each request; the same search each time (it reads every row
# of the language whatever the text).
lua="$bench_dir/page.lua"
cat >"$lua" <<EOF
math.randomseed(os.time())
request = function()
  return wrk.format("GET", "/api/v1/restricted/product-description/list?productShopID=1&productLangID=2&limit=50&after=" .. math.random(0, $products - 50))
end
EOF

echo "== product list vs a read by key, $c connections ($(bench_mode))"
echo "$BENCH_ROUNDS rounds of ${BENCH_SECONDS}s per contender; wrk threads <= $BENCH_THREADS"
bench_load
page=() page_p99=() search=() search_p99=() alone=() alone_p99=() key=() key_p99=()
run_page() { bench_into page "$c" "$base/" -H "$auth" -s "$lua"; }
run_search() { bench_into search "$c" "$route/list?productShopID=1&productLangID=2&q=kettle&limit=50" -H "$auth"; }
run_alone() { bench_into alone 1 "$route/list?productShopID=1&productLangID=2&q=kettle&limit=50" -H "$auth"; }
run_key() { bench_into key "$c" "$route/get-product-description?productID=50000&productShopID=1&productLangID=2" -H "$auth"; }
bench_alternate run_key run_page run_search run_alone

bench_detail "read by key req/s" "${key[@]}"
bench_detail "read by key p99 ms" "${key_p99[@]}"
bench_detail "list page req/s" "${page[@]}"
bench_detail "list page p99 ms" "${page_p99[@]}"
bench_detail "list search req/s" "${search[@]}"
bench_detail "list search p99 ms" "${search_p99[@]}"
bench_detail "list search alone req/s" "${alone[@]}"
bench_detail "list search alone p99 ms" "${alone_p99[@]}"
declare -a ratio
bench_ratios ratio page key
bench_report "list page / read by key, req/s" - "${ratio[@]}"
bench_ratios ratio search key
bench_report "list search / read by key, req/s" - "${ratio[@]}"
bench_ratios ratio page_p99 key_p99
bench_report "list page / read by key, p99" - "${ratio[@]}"
bench_ratios ratio search_p99 key_p99
bench_report "list search / read by key, p99" - "${ratio[@]}"
