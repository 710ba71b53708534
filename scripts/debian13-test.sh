#!/usr/bin/env bash
# Builds and tests this tree in a Debian 13 root: against its Qt 6 with every suite (those that
# need the network in the private test network, made inside the root), against its Qt 5 with
# the suites that need none. The root is made with debootstrap once per machine and kept in
# the cache under a name made from its package set; a finished root holds .complete and is
# used as it is.
#   scripts/debian13-test.sh [CACHE_DIR]   (as root; default /var/cache/fixture-firmware-tools)
# FIXTURE_DEBIAN_MIRROR names another Debian mirror.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=${1:-${FIXTURE_CACHE:-/var/cache/fixture-firmware-tools}}
mirror=${FIXTURE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qtbase5-dev
  qtbase5-dev-tools libssl-dev iproute2 fonts-dejavu-core procps ccache)
key=$(printf '%s\n' trixie "${packages[@]}" | sha256sum | cut -c1-12)
root="$cache/debian13-$key"

if [ ! -f "$root/.complete" ]; then
  bash scripts/deps.sh debootstrap
  mkdir -p "$cache"
  rm -rf "$root.part"
  echo "== making the Debian 13 root (once per machine): $root"
  if ! debootstrap --variant=minbase --include="$(IFS=,; echo "${packages[*]}")" trixie \
      "$root.part" "$mirror" > "$cache/debian13-$key.log" 2>&1; then
    tail -20 "$cache/debian13-$key.log"
    echo "FAILED: debootstrap of Debian 13" >&2
    exit 1
  fi
  rm -f "$root.part"/var/cache/apt/archives/*.deb
  touch "$root.part/.complete"
  mv "$root.part" "$root"
fi

src=$PWD
shared=$(cd .. && pwd)/shared # the shared test data beside the tree, where it is
# The root's compilers keep a cache of their own beside the root.
ccache_dir="$cache/ccache-debian13"
mkdir -p "$ccache_dir"
# In a mount namespace of its own, so that every mount ends with it.
unshare --mount --propagation private bash -euo pipefail -s "$root" "$src" "$shared" "$(nproc)" \
  "$ccache_dir" <<'INSIDE'
root=$1; src=$2; shared=$3; jobs=$4; ccache_dir=$5
# The root a mount point of its own, so that the tests can make namespaces in it.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
# The tree (and the test data beside it) at the same paths as outside: after /tmp, which
# they may be under.
mkdir -p "$root$src"
mount --bind "$src" "$root$src"
if [ -d "$shared" ]; then
  mkdir -p "$root$shared"
  mount --bind "$shared" "$root$shared"
fi
mkdir -p "$root/var/cache/ccache"
mount --bind "$ccache_dir" "$root/var/cache/ccache"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime CTEST_OUTPUT_ON_FAILURE=1 \
  CCACHE_DIR=/var/cache/ccache CCACHE_BASEDIR="$src" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=4G \
  CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache \
  bash -euo pipefail -c '
    mkdir -p -m 700 /tmp/runtime
    cd "$1"
    jobs=$2
    echo "== Debian 13 ($(cat /etc/debian_version)), Qt 6: build (-Werror) and every suite"
    cmake -S . -B build/debian13-qt6 -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DWARNINGS_AS_ERRORS=ON -DFIXTURE_QT_MAJOR=6 > /dev/null
    cmake --build build/debian13-qt6 -j "$jobs"
    (cd build/debian13-qt6 && ctest -j "$jobs" --timeout 600)
    echo "== Debian 13, Qt 5: build (-Werror) and the suites that need no network"
    cmake -S . -B build/debian13-qt5 -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DWARNINGS_AS_ERRORS=ON -DFIXTURE_QT_MAJOR=5 > /dev/null
    cmake --build build/debian13-qt5 -j "$jobs"
    (cd build/debian13-qt5 && ctest -j "$jobs" --timeout 600 -LE network)
  ' debian13 "$src" "$jobs"
INSIDE
