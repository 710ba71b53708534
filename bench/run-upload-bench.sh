#!/usr/bin/env bash
# Runs bench_upload against simulated devices in the private test network.
#   bench/run-upload-bench.sh [BUILD_DIR]   (as root; default build dir: build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
scenario=$(mktemp)
trap 'rm -f "$scenario"' EXIT
{
  echo '{"devices": ['
  echo '{"address": "192.168.1.50", "deviceId": 50, "typeId": 1234, "partId": 5, "inBootloader": true},'
  echo '{"address": "192.168.1.51", "deviceId": 51, "typeId": 1234, "partId": 5, "inBootloader": true, "faults": {"silentOn": "READ_BOOT_INFO"}}'
  for i in $(seq 0 9); do
    printf ',{"address": "192.168.1.%d", "deviceId": %d, "typeId": 1234, "partId": 5, "appPort": %d, "faults": {"programDelayMs": 2}}\n' \
      $((60 + i)) $((60 + i)) $((7060 + i))
  done
  echo ']}'
} > "$scenario"
scripts/netns-run --sim "$build/sim/fixture-sim" --scenario "$scenario" -- env ${BENCH_ENV:-} ${BENCH:-$build/bench/bench_upload}
