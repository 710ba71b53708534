#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: a normal build with warnings as
# errors; a build against Qt 6; the tree in a Debian 13 root against its Qt 6 and Qt 5 (the
# root made once per machine); the README's first command without a display and its
# examples; the Windows programs cross-built (Qt for Windows is built once per machine, about
# 20 minutes the first time), packaged and tested under wine; the Debian packages; a clang
# build with AddressSanitizer and UndefinedBehaviorSanitizer that also runs the fuzz targets
# for a bounded time. Every build goes through one compiler cache kept per machine beside the
# other caches, so that a second run costs little; a table of each stage's time ends the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

# The times of the stages, printed however the run ends.
timings=()
stage_name=""
stage_start=$SECONDS
stage() { # stage [NAME]: ends the stage that runs and starts NAME
  if [ -n "$stage_name" ]; then
    timings+=("$(printf '%6d s  %s' $((SECONDS - stage_start)) "$stage_name")")
  fi
  stage_name=${1:-}
  stage_start=$SECONDS
  [ -z "$stage_name" ] || echo "== $stage_name"
}
print_timings() {
  stage
  echo "== time of each stage"
  printf '%s\n' "${timings[@]}"
  printf '%6d s  in all\n' "$SECONDS"
}
trap print_timings EXIT

# One compiler cache for every build (CMake takes the launcher from the environment); paths
# are cached relative to the tree, so that another clone of it hits the same entries.
cache=${FIXTURE_CACHE:-/var/cache/fixture-firmware-tools}
mkdir -p "$cache/ccache"
export CCACHE_DIR="$cache/ccache" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=8G
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
ccache --zero-stats > /dev/null

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
export CTEST_OUTPUT_ON_FAILURE=1

stage "build (gcc, -Werror)"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON
cmake --build build/ci -j "$jobs"
(cd build/ci && ctest -j "$jobs" --timeout 600)

stage "build against Qt 6 (gcc, -Werror), the suites that need no network"
cmake -S . -B build/qt6 -G Ninja -DCMAKE_BUILD_TYPE=Release -DWARNINGS_AS_ERRORS=ON \
  -DFIXTURE_QT_MAJOR=6
cmake --build build/qt6 -j "$jobs"
(cd build/qt6 && ctest -j "$jobs" --timeout 600 -LE network)

stage "Debian 13: against its Qt 6 every suite, against its Qt 5 those that need no network"
bash scripts/debian13-test.sh

stage "the README's first command where there is no display: it builds and starts nothing"
said=$(env -u DISPLAY -u WAYLAND_DISPLAY bash scripts/run.sh 2>&1 | tail -4)
grep -q "The window was not started: there is no display" <<< "$said" ||
  { echo "$said"; echo "FAILED: run.sh without a display"; exit 1; }

stage "the README's examples, as written"
bash scripts/readme-examples.sh build/release

stage "Windows: cross build, installer, tests under wine"
bash scripts/windows-test.sh build/ci

stage "the Debian packages"
bash scripts/package-test.sh build/deb

stage "build (clang, ASan+UBSan, fuzzers)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp"
CC=clang CXX=clang++ cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DWARNINGS_AS_ERRORS=ON -DENABLE_SANITIZERS=ON -DENABLE_FUZZING=ON
cmake --build build/asan -j "$jobs"
(cd build/asan && ctest -j "$jobs" --timeout 900)

stage "fuzzing (bounded)"
for fuzzer in build/asan/fuzz/fuzz_*; do
  [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
  corpus=$(mktemp -d)
  "$fuzzer" -max_total_time=30 -rss_limit_mb=2048 "$corpus" "fuzz/corpus/$(basename "$fuzzer")" \
    2>&1 | tail -3
  rm -rf "$corpus"
done
ccache --show-stats | sed -n '/[Hh]its\|[Mm]isses/p' | head -6
echo "All tests passed."
