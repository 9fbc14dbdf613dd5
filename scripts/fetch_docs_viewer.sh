#!/usr/bin/env bash
# Fetches the API documentation page's viewer at build time: the npm package swagger-ui-dist
# 5.11.0 (with `npm pack`, so npm's cache serves later builds), its three files checked against
# pinned SHA-384 digests, and its licence and notice, into OUTDIR. The server embeds them; it
# never fetches anything at run time.
#   scripts/fetch_docs_viewer.sh OUTDIR
set -euo pipefail
out=$1
readonly version=5.11.0
declare -A digest=(
  [swagger-ui.css]=+yyzNgM3K92sROwsXxYCxaiLWxWJ0G+v/9A+qIZ2rgefKgkdcmJI+L601cqPD/Ut
  [swagger-ui-bundle.js]=qn5tagrAjZi8cSmvZ+k3zk4+eDEEUcP9myuR2J6V+/H6rne++v6ChO7EeHAEzqxQ
  [swagger-ui-standalone-preset.js]=SiLF+uYBf9lVQW98s/XUYP14enXJN31bn0zu3BS1WFqr5hvnMF+w132WkE/v0uJw
)
command -v npm >/dev/null || { echo "npm is needed to fetch the documentation viewer (apt-get install npm)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent "swagger-ui-dist@$version" >/dev/null)
files=("${!digest[@]}")
tar -xzf "$tmp/swagger-ui-dist-$version.tgz" -C "$tmp" package/LICENSE package/NOTICE "${files[@]/#/package/}"
for f in "${!digest[@]}"; do
  got=$(openssl dgst -sha384 -binary "$tmp/package/$f" | base64 -w0)
  [ "$got" = "${digest[$f]}" ] || { echo "swagger-ui-dist $version: $f has digest $got, not ${digest[$f]}" >&2; exit 1; }
done
mkdir -p "$out"
cp "$tmp/package/LICENSE" "$tmp/package/NOTICE" "${files[@]/#/$tmp/package/}" "$out/"
