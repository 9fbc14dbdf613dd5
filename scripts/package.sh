#!/usr/bin/env bash
# Builds the Debian package of the server: a release build of kelvo-server, then `cpack -G DEB`
# (cmake/package.cmake). Prints the package's path on the last line:
#   build/release/package/kelvo-server_<version>_amd64.deb
# KELVO_JOBS sets how many compile jobs run at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
ensure_packages $BUILD_PACKAGES $PACKAGE_PACKAGES
ensure_npm
cmake --preset release >/dev/null
cmake --build --preset release --target kelvo-server -j "${KELVO_JOBS:-$(nproc)}" >/dev/null
rm -f build/release/package/kelvo-server_*.deb
(cd build/release && cpack -G DEB >/dev/null 2>&1) || (cd build/release && cpack -G DEB)
ls build/release/package/kelvo-server_*_amd64.deb
