#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, or only the PACKAGEs given.
# Safe to run again: it asks apt only for what is missing.
#   scripts/deps.sh [PACKAGE...]
set -euo pipefail

packages=("$@")
[ $# -gt 0 ] || packages=(
  cmake ninja-build g++ pkg-config binutils
  qtbase5-dev qtbase5-dev-tools libqt5network5 libqt5test5 fonts-dejavu-core
  libssl-dev          # tests only: libcrypto as the AES oracle
  iproute2            # tests only: the private test network
  clang libclang-rt-14-dev  # tests only: sanitizer and fuzzing build
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64  # the Windows programs
  nsis zip            # the Windows installer and portable zip
  wine64 xvfb xauth xdotool  # tests only: the Windows programs run under wine
  dpkg-dev man-db desktop-file-utils lintian  # the Debian package and its checks
  python3 perl make   # building Qt for Windows (scripts/windows-qt.sh)
)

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
