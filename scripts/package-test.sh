#!/usr/bin/env bash
# Builds the Debian packages into BUILD_DIR (scripts/package.sh), unpacks them into a scratch root and
# checks what a user gets: the command-line package needs no graphical library, firmware-cli
# runs, the manual pages read and name every option of every command, the desktop files and
# the AppStream metadata validate, lintian finds no error and no hardening tag, the manual
# pages' examples run as written with the packages alone, and the
# installed full edition starts offscreen in the test network and closes cleanly when the
# session ends it (SIGTERM).
#   scripts/package-test.sh [BUILD_DIR]   (default: build/deb)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/deb}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

echo "== the packages, built as Debian builds (scripts/package.sh)"
bash scripts/package.sh "$build" >/dev/null
cli=$(ls "$build"/fixture-firmware-tools-cli_*.deb)
gui=$(ls "$build"/fixture-firmware-tools_*.deb)
for deb in "$cli" "$gui"; do
  echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
  echo "  Depends: $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -x "$deb" "$root/fs"
done
dpkg-deb -f "$cli" Depends | grep -q libqt5core5a # computed by dpkg-shlibdeps
if dpkg-deb -f "$cli" Depends | grep -Eq 'libqt5(gui|widgets)'; then
  echo "FAILED: the command-line package depends on graphical libraries" >&2
  exit 1
fi
dpkg-deb -f "$gui" Depends | grep -q "fixture-firmware-tools-cli (= "

fcli="$root/fs/usr/bin/firmware-cli"
"$fcli" --help | grep -q "upload FILE.EHEX"
for page in firmware-cli fixture-sim fixture-netns-run firmware-encoder-uploader firmware-uploader; do
  MANWIDTH=80 man -l "$root/fs/usr/share/man/man1/$page.1.gz" > "$root/$page.txt"
  grep -q "^NAME" "$root/$page.txt"
done
# Every option of every command, as its help lists it, is in the manual page.
for command in info encode discover upload history; do
  for option in $("$fcli" help "$command" | grep -oE '^  (-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    grep -q -- "$option" "$root/firmware-cli.txt" ||
      { echo "FAILED: firmware-cli(1) does not name $command $option" >&2; exit 1; }
  done
done
# The examples that fixture-sim(1) names are where it says.
for example in $(grep -oE '/usr/share/doc/[a-z-]+/examples/[a-z-]+\.(json|hex)' "$root/fixture-sim.txt" | sort -u); do
  [ -f "$root/fs$example" ] || { echo "FAILED: fixture-sim(1) names $example, not installed" >&2; exit 1; }
done
desktop-file-validate "$root"/fs/usr/share/applications/*.desktop
appstreamcli validate --no-net "$root"/fs/usr/share/metainfo/*.metainfo.xml >/dev/null
for deb in "$cli" "$gui"; do
  lintian -I --fail-on error,warning --suppress-tags no-manual-page "$deb" > "$root/lintian.txt" 2>&1 ||
    { cat "$root/lintian.txt"; echo "FAILED: lintian on $(basename "$deb")" >&2; exit 1; }
  if grep -E 'hardening-|binary-has-unneeded-section' "$root/lintian.txt"; then
    echo "FAILED: $(basename "$deb") is not built as Debian builds" >&2
    exit 1
  fi
done
echo "lintian: no error, warning or hardening tag"

# Every manual page's examples run as written, with the packages alone: the commands come from
# the unpacked packages, and the files the examples name are read where they were unpacked.
if [ "$(id -u)" -eq 0 ]; then
  for page in firmware-cli fixture-sim fixture-netns-run; do
    zcat "$root/fs/usr/share/man/man1/$page.1.gz" |
      awk '/^\.SH EXAMPLES/ { e = 1 } e && /^\.fi/ { exit } e && n { print } e && /^\.nf/ { n = 1 }' |
      sed -e 's/\\-/-/g' -e "s|/usr/share/doc/|$root/fs/usr/share/doc/|g" > "$root/$page-examples.sh"
    [ -s "$root/$page-examples.sh" ] || { echo "FAILED: $page(1) has no examples" >&2; exit 1; }
    mkdir "$root/state-$page"
    if ! PATH="$root/fs/usr/bin:$PATH" XDG_STATE_HOME="$root/state-$page" \
        bash -euo pipefail -x "$root/$page-examples.sh" > "$root/$page-examples.log" 2>&1; then
      cat "$root/$page-examples.log"
      echo "FAILED: the examples of $page(1)" >&2
      exit 1
    fi
    echo "$page(1): every example ran as written"
  done
else
  echo "SKIPPED: the manual pages' examples (the private test network needs root)"
fi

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
