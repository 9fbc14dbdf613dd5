#!/usr/bin/env bash
# Builds everything with ASan+UBSan and runs every test against real peers that this script
# starts itself: a throwaway MariaDB and an SMTP server with STARTTLS and AUTH. Then runs each
# fuzz target for a short fixed time over its committed corpus.
#   scripts/test.sh            everything
#   scripts/test.sh -L unit    only tests with that CTest label (unit, db, e2e, cluster); no fuzzing
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/mariadb.sh

ensure_packages $BUILD_PACKAGES $PEER_PACKAGES $TEST_PACKAGES $CLUSTER_PACKAGES $PACKAGE_PACKAGES
ensure_npm

jobs=${KELVO_JOBS:-$(nproc)}  # builds and test runs at once; lower it on a shared machine
# Memory-backed when the machine has it: the throwaway database then never waits for a disk
# shared with other work (its flushes stalled every commit for a second at a time here).
peers=$(mktemp -d /dev/shm/kelvo-test-peers.XXXXXX 2>/dev/null || mktemp -d /tmp/kelvo-test-peers.XXXXXX)
smtp_pid=""
cleanup() {
  [ -n "$smtp_pid" ] && kill "$smtp_pid" 2>/dev/null || true
  mariadb_stop "$peers/mariadb" || true
  rm -rf "$peers"
}
trap cleanup EXIT

# watch_shared_db DB_PID CTEST_PID FILE: while ctest runs, notes in FILE when the MariaDB
# DB_PID is gone (or a zombie) and which test programs ctest was running then.
watch_shared_db() {
  local db=$1 ctest=$2 file=$3 p stat fields cmd running
  while kill -0 "$ctest" 2>/dev/null; do
    stat=""
    read -r stat 2>/dev/null <"/proc/$db/stat" || true
    fields=(${stat##*) })
    if [ -z "$stat" ] || [ "${fields[0]}" = Z ]; then
      running=""
      for p in /proc/[0-9]*; do
        read -r stat 2>/dev/null <"$p/stat" || continue
        fields=(${stat##*) })
        [ "${fields[1]}" = "$ctest" ] || continue
        cmd=$(tr '\0' ' ' <"$p/cmdline")
        cmd=${cmd% }
        cmd=${cmd##*/}
        running+=" ${cmd/ --test_file=/:}"
      done
      echo "at $(date +%H:%M:%S) while these ran:${running:- (none)}" >"$file"
      return
    fi
    sleep 1
  done
}

echo "== peers"
db_port=$(free_port)
mariadb_start "$peers/mariadb" "$db_port"
mariadb_user "$peers/mariadb" kelvo_test kelvo_test_pw
export KELVO_TEST_DB_HOST=127.0.0.1 KELVO_TEST_DB_PORT=$db_port
export KELVO_TEST_DB_USER=kelvo_test KELVO_TEST_DB_PASSWORD=kelvo_test_pw
# The servers under test connect as this account; each test database grants it exactly
# deploy/grants.sql (kelvo_grants), so a missing privilege fails a test.
mariadb_sql "$peers/mariadb" -e "CREATE USER 'kelvo_app'@'127.0.0.1' IDENTIFIED BY 'kelvo_app_pw'"
export KELVO_TEST_DB_APP_USER=kelvo_app KELVO_TEST_DB_APP_PASSWORD=kelvo_app_pw
shared_db_pid=$MARIADB_PID

mkdir -p "$peers/mail"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$peers/smtp.key" -out "$peers/smtp.crt" >/dev/null 2>&1
smtp_port=$(free_port)
/usr/bin/python3 scripts/smtp_server.py --host 127.0.0.1 --port "$smtp_port" --maildir "$peers/mail" \
  --user kelvo_smtp --password kelvo_smtp_pw --cert "$peers/smtp.crt" --key "$peers/smtp.key" \
  >"$peers/smtp.log" 2>&1 &
smtp_pid=$!
for _ in $(seq 1 100); do grep -q ready "$peers/smtp.log" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$peers/smtp.log" || { cat "$peers/smtp.log" >&2; exit 1; }
export KELVO_TEST_SMTP_PORT=$smtp_port KELVO_TEST_SMTP_USER=kelvo_smtp KELVO_TEST_SMTP_PASSWORD=kelvo_smtp_pw
export KELVO_TEST_MAILDIR=$peers/mail KELVO_TEST_SMTP_CA=$peers/smtp.crt

echo "== build (debug: ASan+UBSan, warnings are errors)"
cmake --preset debug -DKELVO_WERROR=ON >/dev/null
cmake --build --preset debug -j "$jobs"
if [ $# -eq 0 ]; then
  # The package test's release build, made here so that it does not compete with the tests.
  echo "== build (release package)"
  KELVO_JOBS=$jobs scripts/package.sh >/dev/null
fi

echo "== tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
# Every test after the shared MariaDB's death would fail for want of it: a watch notes when it
# died and which tests ran then, and the run ends with that instead of their failures.
ctest --test-dir build/debug --output-on-failure -j "$jobs" "$@" &
ctest_pid=$!
watch_shared_db "$shared_db_pid" "$ctest_pid" "$peers/shared-db-died" &
watch_pid=$!
status=0
wait "$ctest_pid" || status=$?
kill "$watch_pid" 2>/dev/null || true
wait "$watch_pid" 2>/dev/null || true
if [ -f "$peers/shared-db-died" ]; then
  mkdir -p build/debug/artifacts
  cp "$peers/mariadb/error.log" build/debug/artifacts/shared-mariadb-error.log
  {
    echo
    echo "== the test command's shared MariaDB died $(cat "$peers/shared-db-died")"
    echo "   Tests that failed after that failed for want of it. Its error log"
    echo "   (all of it: build/debug/artifacts/shared-mariadb-error.log) ends:"
    log=$(grep -v "Aborted connection" "$peers/mariadb/error.log")
    crash=$(grep -n "got signal" <<<"$log" | tail -n 1 | cut -d: -f1)
    # From its crash report (the signal, the stack, the statement) when it wrote one.
    if [ -n "$crash" ]; then sed -n "${crash},$((crash + 30))p" <<<"$log"; else tail -n 30 <<<"$log"; fi | sed 's/^/   /'
  } >&2
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"

if [ $# -eq 0 ]; then
  scripts/fuzz.sh 10
fi
echo "== all tests passed"
