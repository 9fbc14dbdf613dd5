#!/usr/bin/env bash
# Every C++ file of the repository is formatted as .clang-format says. Prints the name of each
# file that differs (and how to fix it) and exits 1; prints nothing and exits 0 when all agree.
#   scripts/check_format.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
command -v clang-format >/dev/null || { echo "clang-format is not installed" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.cc')
else
  mapfile -t files < <(find app platform tests bench fuzz -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) | sort)
fi
[ ${#files[@]} -gt 0 ] || { echo "no C++ files found in $(pwd)" >&2; exit 1; }
# A file deleted in the work tree but still in the index is skipped.
mapfile -t differ < <(printf '%s\0' "${files[@]}" | xargs -0 -P "${KELVO_JOBS:-4}" -n 16 sh -c \
  'for f; do [ -f "$f" ] || continue; clang-format --style=file "$f" | cmp -s - "$f" || echo "$f"; done' sh | sort)
if [ ${#differ[@]} -gt 0 ]; then
  echo "${#differ[@]} of ${#files[@]} C++ files differ from .clang-format:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  echo "Fix them with: clang-format -i ${differ[*]}" >&2
  exit 1
fi
