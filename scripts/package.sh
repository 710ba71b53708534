#!/usr/bin/env bash
# Builds the Debian packages as Debian builds its own (dpkg-buildflags with every hardening
# feature; stripped, without the compiler's .comment section) into BUILD_DIR:
#   fixture-firmware-tools-cli_*.deb   firmware-cli and fixture-sim (Qt Core and Network only)
#   fixture-firmware-tools_*.deb       both windows (depends on the first)
#   bash scripts/package.sh [BUILD_DIR]   (default build/deb)
# then, as root: apt install ./build/deb/fixture-firmware-tools*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/deb}
bash scripts/deps.sh --run dpkg-dev file
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
CXXFLAGS="$CXXFLAGS $CPPFLAGS" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DBUILD_TESTING=OFF -DCMAKE_STRIP="$PWD/packaging/deb-strip" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -f "$build"/fixture-firmware-tools*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/fixture-firmware-tools*.deb
