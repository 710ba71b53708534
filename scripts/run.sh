#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the full edition.
# Start the upload-only edition with: build/release/app/firmware-uploader
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/release
if [ -x build/release/app/firmware-encoder-uploader ]; then
  exec build/release/app/firmware-encoder-uploader "$@"
fi
exec build/release/cli/firmware-cli --help
