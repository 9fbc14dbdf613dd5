#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, ASan+UBSan) and runs each for SECONDS (default 20)
# over its committed seed corpus. New inputs go to a scratch folder, not into the repository.
# The seed is fixed (FUZZ_SEED, default 1) so that a run repeats: a slower machine walks a
# prefix of the same inputs. Set FUZZ_SEED=0 for a fresh random walk when exploring.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${KELVO_JOBS:-$(nproc)}" --target fuzzers
scratch=$(mktemp -d /tmp/kelvo-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
status=0
for bin in build/fuzz/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  mkdir -p "$scratch/$name"
  echo "== fuzz $name (${seconds}s)"
  if ! "$bin" -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$scratch/" "$scratch/$name" "fuzz/corpus/$name" >"$scratch/$name.log" 2>&1; then
    tail -n 40 "$scratch/$name.log" >&2
    ls "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* 2>/dev/null >&2 || true
    status=1
  fi
done
exit $status
