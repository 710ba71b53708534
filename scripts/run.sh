#!/usr/bin/env bash
# Installs what is needed, builds everything into build/release and starts the full edition
# where there is a display to show it on; elsewhere (over SSH, on a headless machine) it only
# builds and says how to start it. The window searches the local network for devices by UDP
# broadcast as soon as it starts.
#   bash scripts/run.sh [--build-only] [ARGUMENTS FOR THE WINDOW...]
# The upload-only edition: build/release/app/firmware-uploader
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=""
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi
bash scripts/deps.sh --run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/release
window=build/release/app/firmware-encoder-uploader
if [ ! -x "$window" ]; then
  exec build/release/cli/firmware-cli --help # a build without the windows
fi
how="Start the window with: $window
It searches the local network for devices (UDP broadcasts) as soon as it starts; to try it
without devices, see \"Trying it without hardware\" in README.md."
if [ -n "$build_only" ]; then
  printf 'Built in build/release.\n%s\n' "$how"
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  printf 'Built in build/release. The window was not started: there is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set).\n%s\n' "$how"
  exit 0
fi
exec "$window" "$@"
