#!/usr/bin/env bash
# Every benchmark of the request road in sequence on the release build, then one summary
# table: metric, median [min–max] over the rounds, goal, met or not, and the hypervisor's
# steal time over the rounds of that figure (from /proc/stat, in CPUs). Each script's own output
# comes first. About 15 minutes with the defaults; the settings of bench_lib.sh apply
# (BENCH_SECONDS, BENCH_ROUNDS, ...). A script that fails is named in the summary and the
# others still run.
#   bench/road.sh [LOG]   LOG: also write the whole output to this file
set -uo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] && exec > >(tee "$1") 2>&1

summary=$(mktemp /tmp/kelvo-road-XXXXXX)
trap 'rm -f "$summary"' EXIT
export BENCH_SUMMARY=$summary
commit="$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!bench' || echo '+changes')"
started=$(date -u '+%Y-%m-%d %H:%M UTC')
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

failed=()
run() {
  echo
  echo "######## $*"
  env "$@" || failed+=("$*")
}
run bench/health_db.sh
run BENCH_PIN=1 bench/health_db.sh
run bench/http_health.sh
run BENCH_PIN=1 bench/http_health.sh
run bench/reads.sh
run bench/login.sh
run bench/cost.sh
run bench/translations.sh
run bench/metrics.sh

echo
echo "======== summary: commit $commit, started $started, $(nproc) CPUs"
echo "rounds: ${BENCH_ROUNDS:-3} of ${BENCH_SECONDS:-5}s per contender; load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-66s  %-28s  %-8s  %-8s  %s\n' metric "median [min–max]" goal verdict "steal, CPUs: median [min–max] of the rounds"
while IFS=$'\t' read -r metric med min max goal verdict steal; do
  printf '%-66s  %-28s  %-8s  %-8s  %s\n' "$metric" "$med [$min–$max]" "$goal" "$verdict" "$steal"
done <"$summary"
for f in "${failed[@]}"; do echo "FAILED: $f (see its output above)"; done
[ ${#failed[@]} -eq 0 ]
