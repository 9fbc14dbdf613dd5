# Debian packages the scripts need, installed only when missing (so a second run is quick).
#   ensure_packages pkg...
BUILD_PACKAGES="cmake ninja-build g++ pkg-config git libboost1.81-dev libboost-url1.81-dev
  libboost-json1.81-dev libboost-context1.81-dev libmariadb-dev libssl-dev libcrypt-dev libpcre2-dev libexpat1-dev
  libgit2-dev libcurl4-openssl-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  liboath-dev libqrencode-dev"
PEER_PACKAGES="mariadb-server mariadb-client python3 python3-aiosmtpd openssl ca-certificates curl"
TEST_PACKAGES="python3-jsonschema python3-jwt python3-bcrypt python3-pyotp oathtool libxml2-utils clang-14 libclang-rt-14-dev clang-format
  chromium chromium-driver python3-selenium nginx-light systemd prometheus"
# The Debian package (scripts/package.sh) and its test in a bare Debian 12 root.
PACKAGE_PACKAGES="dpkg-dev debootstrap"
BENCH_PACKAGES="wrk nginx-light"
# The deployment of tests/cluster: Galera nodes (state transfer by rsync), HAProxy, nginx.
CLUSTER_PACKAGES="galera-4 mariadb-server mariadb-client rsync lsof haproxy nginx-light curl python3-bcrypt"

# npm fetches the API documentation page's viewer at build time; Debian's npm unless another
# one is installed already.
ensure_npm() {
  command -v npm >/dev/null || ensure_packages npm
}

ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
