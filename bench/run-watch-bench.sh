#!/usr/bin/env bash
# Watch mode under load, in the private test network (as root):
#  1. 50 devices that appear one by one over 60 s, watched with --parallel 10 until all 50
#     passed: how many passed, whether any was uploaded twice, and the CPU time of
#     firmware-cli over the wall time.
#  2. A soak: 500 uploads in one watch process (50 benches, 10 devices after one another on
#     each), --parallel 10: the resident memory after 50 and after 500 uploads, and whether the
#     history holds 500 whole records.
#   bench/run-watch-bench.sh [BUILD_DIR]   (default build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/ci}" && pwd)
cli="$build/cli/firmware-cli"

if [ "${WATCH_BENCH_INNER:-}" = appear ]; then
  # In the test network: part 1.
  TIMEFORMAT='%R %U %S'
  { time "$cli" upload "$WORK/app.EHEX" --watch --parallel 10 --count 50 --json-lines \
      --history "$WORK/appear.jsonl" > "$WORK/appear.out" 2>&1; } 2> "$WORK/appear.time"
  read -r wall user sys < "$WORK/appear.time"
  passed=$(grep -c '"result":"passed"' "$WORK/appear.out" || true)
  started=$(grep '"event":"started"' "$WORK/appear.out" | grep -o '"deviceId":[0-9]*' | sort | uniq -d | wc -l)
  awk -v w="$wall" -v u="$user" -v s="$sys" -v p="$passed" -v d="$started" 'BEGIN {
    printf "watch, 50 devices appearing over 60 s, --parallel 10: %d passed, %d uploaded twice, %.1f s wall, %.2f s CPU, CPU share %.3f\n", p, d, w, u + s, (u + s) / w }'
  exit 0
fi

if [ "${WATCH_BENCH_INNER:-}" = soak ]; then
  # In the test network: part 2. The watch's events go through a pipe to this loop, which
  # reads the process's resident memory after the 50th and the 500th upload, then ends it.
  fifo="$WORK/events"
  mkfifo "$fifo"
  "$cli" upload "$WORK/app.EHEX" --watch --parallel 10 --json-lines \
    --history "$WORK/soak.jsonl" > "$fifo" 2> "$WORK/soak.err" &
  pid=$!
  n=0; rss50=0; rss500=0
  start=$(date +%s)
  exec 3< "$fifo"
  while :; do
    if ! read -r -t 60 line <&3; then
      [ "$n" -lt 500 ] && echo "soak: no event for 60 s, or the watch ended, after $n uploads"
      kill -INT "$pid" 2> /dev/null
      break
    fi
    case "$line" in *'"result":"passed"'*) n=$((n + 1)) ;; *'"result":"failed"'*) echo "failed: $line" ;; esac
    if [ "$n" -eq 50 ] && [ "$rss50" -eq 0 ]; then rss50=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status"); fi
    if [ "$n" -eq 500 ]; then
      rss500=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status")
      kill -INT "$pid"
      break
    fi
  done
  cat <&3 > /dev/null
  wait "$pid" || true
  records=$("$cli" history --history "$WORK/soak.jsonl" --json 2> "$WORK/history.err" | grep -o '"result":"passed"' | wc -l)
  broken=$(grep -c . "$WORK/history.err" || true)
  awk -v a="$rss50" -v b="$rss500" -v n="$n" -v r="$records" -v k="$broken" -v t="$(( $(date +%s) - start ))" 'BEGIN {
    pct = 0; if (a > 0) pct = (b - a) * 100 / a
    printf "soak, one watch process: %d uploads passed in %d s; RSS %.1f MiB after 50, %.1f MiB after 500 (%+.1f %%); history: %d passed records, %d warnings\n", n, t, a / 1024, b / 1024, pct, r, k }'
  exit 0
fi

WORK=$(mktemp -d)
export WORK
trap 'rm -rf "$WORK"' EXIT
"$cli" encode examples/app.hex -o "$WORK/app.EHEX" > /dev/null

# 50 devices at .50 to .99, one every 1.2 s.
{
  echo '{"devices": ['
  for i in $(seq 0 49); do
    [ "$i" -gt 0 ] && echo ','
    printf '{"address": "192.168.1.%d", "deviceId": %d, "name": "Unit %d", "typeId": 1234, "partId": 5, "version": "2.0", "appPort": 7001, "appearAfterMs": %d, "afterUpload": {"version": "2.1", "restartMs": 300}}' \
      $((50 + i)) $((1000 + i)) "$i" $((i * 1200))
  done
  echo ']}'
} > "$WORK/appear.json"
WATCH_BENCH_INNER=appear scripts/netns-run --sim "$build/sim/fixture-sim" \
  --scenario "$WORK/appear.json" -- bash "$0" "$build"

# 50 benches with 10 devices each.
{
  echo '{"devices": ['
  for i in $(seq 0 49); do
    [ "$i" -gt 0 ] && echo ','
    printf '{"address": "192.168.1.%d", "deviceId": %d, "name": "Bench %d", "typeId": 1234, "partId": 5, "version": "2.0", "appPort": 7001, "series": 10, "afterUpload": {"version": "2.1", "restartMs": 100}}' \
      $((50 + i)) $((100000 * (i + 1))) "$i"
  done
  echo ']}'
} > "$WORK/soak.json"
WATCH_BENCH_INNER=soak scripts/netns-run --sim "$build/sim/fixture-sim" \
  --scenario "$WORK/soak.json" -- bash "$0" "$build"
