#!/usr/bin/env bash
# The cluster test: starts the whole deployment of cluster.sh on loopback with three
# instances of BINARY, runs scenarios.py through nginx, and stops everything it started.
#   tests/cluster/run.sh BINARY [SCENARIO...]
# Any piece that cannot start fails the test. KELVO_CLUSTER_KEEP=1 keeps the directory
# (logs, data) for a look afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "$1")
shift
source "$here/cluster.sh"
ensure_packages $PEER_PACKAGES $CLUSTER_PACKAGES

dir=$(mktemp -d /tmp/kelvo-cluster.XXXXXX)
cleanup() {
  cluster_stop "$dir"
  if [ "${KELVO_CLUSTER_KEEP:-0}" = 1 ]; then echo "cluster directory kept: $dir"; else rm -rf "$dir"; fi
}
trap cleanup EXIT

echo "== starting: three Galera nodes, HAProxy, three instances, nginx ($dir)"
start=$SECONDS
cluster_start "$dir" "$bin" 3 I18N_RELOAD_INTERVAL=2s
echo "   up in $((SECONDS - start))s"
/usr/bin/python3 "$here/scenarios.py" "$dir" "$@"
