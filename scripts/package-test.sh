#!/usr/bin/env bash
# Builds the Debian package of BUILD_DIR, unpacks it into a scratch root and checks what a
# user gets: firmware-cli runs, the manual pages read, the desktop files validate, lintian
# finds no error, and the installed full edition starts offscreen in the test network and
# closes cleanly when the session ends it (SIGTERM).
#   scripts/package-test.sh [BUILD_DIR]   (default: build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

rm -f "$build"/fixture-firmware-tools_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/fixture-firmware-tools_*.deb)
echo "package: $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb -f "$deb" Depends | tee "$root/depends"
grep -q libqt5core5a "$root/depends" # computed by dpkg-shlibdeps
dpkg-deb -x "$deb" "$root/fs"

"$root/fs/usr/bin/firmware-cli" --help | grep -q "upload FILE.EHEX"
for page in firmware-cli fixture-sim firmware-encoder-uploader firmware-uploader; do
  MANWIDTH=80 man -l "$root/fs/usr/share/man/man1/$page.1.gz" | grep -q "^NAME"
done
desktop-file-validate "$root"/fs/usr/share/applications/*.desktop
lintian --fail-on error --suppress-tags no-manual-page "$deb" 2>&1 | grep -v "running with root" || true
lintian --fail-on error "$deb" >/dev/null 2>&1
echo "lintian: no errors"

cat > "$root/start.sh" <<'SH'
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$ROOT/config" XDG_RUNTIME_DIR="$ROOT/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$ROOT/fs/usr/bin/firmware-encoder-uploader" > "$ROOT/gui.log" 2>&1 &
pid=$!
sleep 2
kill -TERM "$pid"
wait "$pid"
SH
status=0
ROOT=$root scripts/netns-run -- bash "$root/start.sh" || status=$?
if [ "$status" -eq 77 ]; then
  echo "SKIPPED: the installed window (no test network here)"
  exit 0
fi
cat "$root/gui.log" | grep -v "Data sent" || true
[ "$status" -eq 0 ] && grep -q "Class Ethernet destroyed." "$root/gui.log"
echo "the installed full edition started and closed cleanly"
