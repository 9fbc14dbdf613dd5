# A minimal Debian 12 root for installing the package as on a bare machine. Source it, then:
#   debian_root_cached          prints the cached pristine root, making it on first use
#                               (debootstrap --variant=minbase; a few minutes, then reused)
#   debian_root_copy DIR        a fresh copy of it in DIR
#   debian_root_mount DIR       /proc, /dev and /dev/pts of DIR (the host's), apt's cache shared
#   debian_root_umount DIR      undoes debian_root_mount
# KELVO_DEBIAN_ROOT_CACHE (default /var/cache/kelvo-test) holds the root and the downloaded
# packages, so later runs neither debootstrap nor download again.
readonly KELVO_DEBIAN_SUITE=bookworm
readonly KELVO_DEBIAN_MIRROR=${KELVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}

debian_root_cache_dir() { echo "${KELVO_DEBIAN_ROOT_CACHE:-/var/cache/kelvo-test}"; }

debian_root_cached() {
  local cache root tmp
  cache=$(debian_root_cache_dir)
  root=$cache/$KELVO_DEBIAN_SUITE-minbase
  if [ ! -f "$root/.complete" ]; then
    mkdir -p "$cache/archives/partial"
    tmp=$(mktemp -d "$cache/root.XXXXXX")
    echo "debootstrap --variant=minbase $KELVO_DEBIAN_SUITE (once; cached in $root)" >&2
    if ! debootstrap --variant=minbase --cache-dir="$cache/archives" "$KELVO_DEBIAN_SUITE" "$tmp" \
      "$KELVO_DEBIAN_MIRROR" >"$cache/debootstrap.log" 2>&1; then
      tail -n 20 "$cache/debootstrap.log" >&2
      rm -rf "$tmp"
      return 1
    fi
    # Security updates as a real machine has them, so the package's dependencies resolve the same.
    echo "deb http://deb.debian.org/debian-security $KELVO_DEBIAN_SUITE-security main" >>"$tmp/etc/apt/sources.list"
    echo "deb $KELVO_DEBIAN_MIRROR $KELVO_DEBIAN_SUITE-updates main" >>"$tmp/etc/apt/sources.list"
    chroot "$tmp" apt-get update -qq >>"$cache/debootstrap.log" 2>&1 || true
    rm -rf "$root"
    touch "$tmp/.complete"
    mv "$tmp" "$root"
  fi
  echo "$root"
}

debian_root_copy() {
  local dir=$1 root
  root=$(debian_root_cached) || return 1
  mkdir -p "$dir"
  cp -a "$root/." "$dir/"
}

debian_root_mount() {
  local dir=$1 cache
  cache=$(debian_root_cache_dir)
  mount -t proc proc "$dir/proc"
  mount --bind /dev "$dir/dev"
  mount --bind /dev/pts "$dir/dev/pts"
  mount --bind "$cache/archives" "$dir/var/cache/apt/archives"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
}

debian_root_umount() {
  local dir=$1 m
  for m in var/cache/apt/archives dev/pts dev proc; do
    mountpoint -q "$dir/$m" && umount -l "$dir/$m"
  done
  return 0
}
