#!/usr/bin/env bash
# Runs the README's examples as they stand: the shell block after the marker line in
# "Trying it without hardware", in a scratch folder that holds this tree's examples/ and
# scripts/, with build/release standing for BUILD. Every command must succeed.
#   scripts/readme-examples.sh [BUILD]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build/release}" && pwd)
block=$(awk '/<!-- The block below is run as it stands by scripts\/readme-examples.sh/ { found = 1; next }
             found && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside { print }' README.md)
[ -n "$block" ] || { echo "readme-examples: no examples block in README.md" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the README examples (the private test network needs root)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$root/examples" "$work/examples"
ln -s "$root/scripts" "$work/scripts"
mkdir "$work/build"
ln -s "$build" "$work/build/release"
printf '%s\n' "$block" > "$work/examples.sh"
# The uploads' history and the logs go to the scratch folder, not the user's.
mkdir "$work/state"
if ! (cd "$work" && XDG_STATE_HOME="$work/state" bash -euo pipefail -x examples.sh > log 2>&1); then
  cat "$work/log"
  echo "FAILED: the README examples"
  exit 1
fi
# What they write in the repository's folder must not show up as a change there.
for f in "$work"/*; do
  name=$(basename "$f")
  case "$name" in examples|scripts|build|state|log|examples.sh) continue ;; esac
  git check-ignore -q "$name" ||
    { echo "FAILED: the README examples leave $name in the repository's folder, not ignored"; exit 1; }
done
echo "README examples passed."
