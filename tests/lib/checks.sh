# Checks for the shell tests: `check NAME COMMAND...` counts a pass or prints the failure;
# `checks_done WHAT` prints "WHAT: N passed, N failed" and returns non-zero after a failure.
checks_passed=0
checks_failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    checks_passed=$((checks_passed + 1))
  else
    checks_failed=$((checks_failed + 1))
    echo "FAILED: $name" >&2
  fi
}
checks_done() {
  echo "$1: $checks_passed passed, $checks_failed failed"
  [ "$checks_failed" -eq 0 ]
}
