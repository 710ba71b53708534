#!/usr/bin/env bash
# Installs the Debian 12 or 13 packages that building and testing need (no argument), those
# that building and running need (--run, and the PACKAGEs given after it), or only the
# PACKAGEs given.
# Safe to run again: it asks apt only for what is missing.
#   scripts/deps.sh [--run] [PACKAGE...]
set -euo pipefail

# The names that differ between the releases: the sanitizer runtime goes with clang's version.
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
# Debian 13 renamed the Qt 5 libraries for its 64-bit time_t.
case "$codename" in
  trixie) clang_runtime=libclang-rt-19-dev; t64=t64 ;;
  *) clang_runtime=libclang-rt-14-dev; t64="" ;; # bookworm
esac

run=(
  cmake ninja-build g++ pkg-config
  qtbase5-dev qtbase5-dev-tools "libqt5network5$t64" fonts-dejavu-core
  iproute2            # the private test network, to try the programs without hardware
)
tests=(
  binutils "libqt5test5$t64"
  ccache              # one compiler cache per machine for the test command's builds
  libssl-dev          # libcrypto as the AES oracle
  clang "$clang_runtime"  # sanitizer and fuzzing build
  qt6-base-dev qt6-base-dev-tools  # the build against Qt 6
  debootstrap         # the Debian 13 root the tests build in (scripts/debian13-test.sh)
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64  # the Windows programs
  nsis zip            # the Windows installer and portable zip
  wine64 xvfb xauth xdotool  # the Windows programs run under wine
  dpkg-dev file man-db desktop-file-utils lintian appstream  # the Debian packages and their checks
  python3 perl make   # building Qt for Windows (scripts/windows-qt.sh)
)

if [ "${1:-}" = "--run" ]; then
  shift
  packages=("${run[@]}" "$@")
elif [ $# -gt 0 ]; then
  packages=("$@")
else
  packages=("${run[@]}" "${tests[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Run this command as root (for example with sudo) so that it can install them." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
