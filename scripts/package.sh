#!/usr/bin/env bash
# Builds the Debian package of the release build: build/release/fixture-firmware-tools_*.deb.
#   bash scripts/package.sh      then, as root: apt install ./build/release/fixture-firmware-tools_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/release -j "$(nproc)"
(cd build/release && cpack -G DEB)
ls -l build/release/fixture-firmware-tools_*.deb
