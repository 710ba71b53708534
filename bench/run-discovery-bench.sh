#!/usr/bin/env bash
# Runs bench_discovery_cpu against 20 simulated devices in the private test network.
#   bench/run-discovery-bench.sh [BUILD_DIR]   (as root; default build dir: build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
scenario=$(mktemp)
trap 'rm -f "$scenario"' EXIT
{
  echo '{"devices": ['
  for i in $(seq 0 19); do
    [ "$i" -gt 0 ] && echo ','
    printf '{"address": "192.168.1.%d", "deviceId": %d, "name": "Device %d", "typeId": 1234, "partId": 5, "version": "1.%d", "appPort": %d}' \
      $((50 + i)) $((1000 + i)) "$i" "$i" $((7000 + i))
  done
  echo ']}'
} > "$scenario"
scripts/netns-run --sim "$build/sim/fixture-sim" --scenario "$scenario" -- \
  "$build/bench/bench_discovery_cpu" "${2:-15000}"
