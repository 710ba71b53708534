#!/usr/bin/env bash
# Builds the Windows programs (scripts/windows-build.sh) and runs them and their tests under
# wine, everything inside the private test network (scripts/netns-run) with the Linux
# fixture-sim of LINUX_BUILD as the devices:
#  - every Qt Test suite built for Windows; the window tests on a virtual X display (Xvfb)
#    with the Windows platform plugin; the tests reach the simulator and `ip` through
#    scripts/host-command-bridge;
#  - each edition started as a user starts it: its window, title and size;
#  - the installer: silent install, the installed programs start, silent uninstall.
#   scripts/windows-test.sh [LINUX_BUILD] [SUITE...]   (default build/ci, every suite)
# With --screenshots OUTPUT_DIR [LINUX_BUILD] it renders the window's pictures under wine
# instead (scripts/screenshots --windows), at 96 dpi into OUTPUT_DIR and 144 dpi into
# OUTPUT_DIR/150.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" = "--screenshots" ]; then
  shots=$(realpath -m "$2")
  linux=${3:-build/ci}
  bash scripts/deps.sh wine64 fonts-wine xvfb xauth xdotool
  bash scripts/windows-build.sh --werror
  exec scripts/netns-run --sim "$linux/sim/fixture-sim" --scenario scripts/screenshot-devices.json \
    -- bash "$0" --inside --screenshots "$shots"
fi

if [ "${1:-}" != "--inside" ]; then
  linux=${1:-build/ci}
  [ $# -gt 0 ] && shift
  [ -x "$linux/sim/fixture-sim" ] || { echo "windows-test: no $linux/sim/fixture-sim" >&2; exit 2; }
  bash scripts/deps.sh wine64 fonts-wine xvfb xauth xdotool
  bash scripts/windows-build.sh --werror
  suites=("$@")
  if [ ${#suites[@]} -eq 0 ]; then
    for t in build/windows/tests/Test*.exe; do suites+=("$(basename "$t" .exe)"); done
  fi
  # Three lanes, each in a network and a wine prefix of its own: the window suites (slow under
  # wine, so they run beside the rest), the rest with the installer, and the suite that needs
  # two links. Each lane's report is shown when it ends.
  windows=(); rest=(); two=()
  for s in "${suites[@]}"; do
    case "$s" in
      TestTwoLinks) two+=("$s") ;;
      TestMainWindow|TestWindowUsb) windows+=("$s") ;;
      *) rest+=("$s") ;;
    esac
  done
  lanes=$(mktemp -d)
  lane() { # NAME DISPLAY [--two-links] -- ARGS...
    local name=$1 display=$2 links=()
    shift 2
    [ "$1" = --two-links ] && { links=(--two-links); shift; }
    shift
    local status=0
    WINDOWS_TEST_DISPLAY=$display scripts/netns-run --sim "$linux/sim/fixture-sim" "${links[@]}" \
      -- bash "$0" --inside "$@" > "$lanes/$name.log" 2>&1 || status=$?
    echo "$status" > "$lanes/$name.status"
  }
  lane rest 99 -- --installer "${rest[@]}" &
  rest_lane=$!
  [ ${#windows[@]} -gt 0 ] && lane windows 120 -- "${windows[@]}"
  [ ${#two[@]} -gt 0 ] && lane two 140 --two-links -- "${two[@]}"
  wait "$rest_lane"
  rc=0
  for name in rest windows two; do
    [ -f "$lanes/$name.status" ] || continue
    cat "$lanes/$name.log"
    status=$(cat "$lanes/$name.status")
    [ "$status" -eq 0 ] || [ "$rc" -ne 0 ] || rc=$status
  done
  rm -rf "$lanes"
  if [ $rc -eq 77 ]; then
    echo "SKIPPED: the Windows tests (the private test network cannot be made here)"
    exit 0
  fi
  [ $rc -eq 0 ] && echo "Windows tests passed."
  exit $rc
fi
shift
installer=""; shots=""
if [ "${1:-}" = "--screenshots" ]; then
  shots=$2
  shift 2
fi
if [ "${1:-}" = "--installer" ]; then
  installer=1
  shift
fi

# --- inside the test network ---
build=build/windows
qt=$(sed -n 's/^QT_MINGW_PREFIX:PATH=//p' "$build/CMakeCache.txt")
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
work=$(mktemp -d /tmp/windows-test.XXXXXX)
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
export WINEPATH="Z:$qt/bin;Z:$gcc_dir;Z:/usr/x86_64-w64-mingw32/lib"
export QT_PLUGIN_PATH="$qt/plugins"
export FIXTURE_HOST_BRIDGE="$work/bridge"
wine=/usr/lib/wine/wine64
xvfb=""; bridge=""
cleanup() {
  local status=$?
  set +e
  touch "$FIXTURE_HOST_BRIDGE/quit" 2>/dev/null
  [ -n "$bridge" ] && wait "$bridge" 2>/dev/null
  WINEPREFIX="$work/wine" /usr/lib/wine/wineserver -k 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
  exit "$status" # what the tests decided, whatever the tidying up returned
}
trap cleanup EXIT

mkdir -p "$FIXTURE_HOST_BRIDGE"
scripts/host-command-bridge "$FIXTURE_HOST_BRIDGE" &
bridge=$!

# A display of our own.
display=${WINDOWS_TEST_DISPLAY:-99}
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$display"
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

echo "== wine: a private prefix"
$wine wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w
# Windows' own fonts, from fonts-wine, where a program finds them (wine's font folder is not
# searched by this wine), and Windows' mapping of its dialog font to Tahoma.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
for dialog_font in "MS Shell Dlg" "MS Shell Dlg 2"; do
  $wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
    /v "$dialog_font" /t REG_SZ /d Tahoma /f >/dev/null 2>&1
done
/usr/lib/wine/wineserver -w

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

if [ -n "$installer" ]; then
  echo "== the Windows HID layer on its own"
  probe=$(timeout 300 $wine "$build/tools/hid-probe.exe" 2>&1 | tr -d '\r' || true)
  printf '%s\n' "$probe" | grep -v '^wine:' || true
  printf '%s\n' "$probe" | grep -q '^done$' || fail "the HID probe under wine"
fi

# A Qt Test suite under wine: QtTest writes to a file there (wine hands it no usable pipe).
#   run_suite NAME PLATFORM [LABEL]
run_suite() {
  local name=$1 platform=$2 label=${3:-$1}
  local out="$work/$label.txt"
  local started=$SECONDS
  local rc=0
  QT_QPA_PLATFORM=$platform timeout 900 $wine "$build/tests/$name.exe" -o "Z:$out,txt" \
    >/dev/null 2>"$work/$name.err" || rc=$?
  local totals
  totals=$(grep -E '^Totals:' "$out" 2>/dev/null || echo "no totals")
  echo "$label: $totals ($((SECONDS - started)) s)"
  # What the display and its fonts were, where the suite says so.
  grep -m1 -E '^QINFO .*scale' "$out" 2>/dev/null | sed 's/^/  /' || true
  if [ $rc -ne 0 ] || ! grep -qE '^Totals: [0-9]+ passed, 0 failed' "$out" 2>/dev/null; then
    grep -E '^(FAIL|   |Loc|QFATAL|QWARN)' "$out" 2>/dev/null | head -40 || true
    tail -5 "$work/$name.err" 2>/dev/null || true
    fail "$label under wine (exit $rc)"
  fi
}

# The display's scale as Windows sets it (LogPixels: 120 is 125 %, 144 150 %, 192 200 %).
set_dpi() {
  $wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
}

if [ -n "$shots" ]; then
  for dpi in 96 144; do
    dir=$shots
    [ "$dpi" = 96 ] || dir="$shots/150"
    mkdir -p "$dir"
    set_dpi "$dpi"
    QT_QPA_PLATFORM=windows timeout 600 $wine "$build/tools/window-screenshots.exe" "Z:$dir" |
      tr -d '\r' || fail "window-screenshots at $dpi dpi"
  done
  exit $((failures > 0))
fi

echo "== Qt Test suites under wine"
for name in "$@"; do
  case "$name" in
    TestWindowScaling)
      run_suite "$name" windows
      for dpi in 120 144 192; do
        set_dpi "$dpi"
        run_suite "$name" windows "$name at $dpi dpi"
      done
      set_dpi 96
      ;;
    TestMainWindow|TestWindow*) run_suite "$name" windows ;;
    *) run_suite "$name" offscreen ;;
  esac
done

# A program as a user starts it: from where it is installed, with nothing of ours on the
# wine path, so that a library missing beside it shows.
run_installed() {
  WINEPATH="" QT_PLUGIN_PATH="" QT_QPA_PLATFORM=windows $wine "$@"
}

# An edition's window: up within 60 s, with its title, at 700x500. Leaves the program running
# as $window_pid; stop_window ends it as a session's end does.
start_window() {
  local exe=$1 title=$2 wid geometry
  run_installed "$exe" >/dev/null 2>&1 &
  window_pid=$!
  wid=""
  for _ in $(seq 600); do
    wid=$(xdotool search --onlyvisible --name "^${title//./\\.}\$" 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
    kill -0 "$window_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$wid" ]; then
    fail "no window titled '$title' from $(basename "$exe")"
  else
    geometry=$(xdotool getwindowgeometry "$wid" | sed -n 's/^ *Geometry: //p')
    echo "$(basename "$exe"): window '$title', $geometry"
    [ "$geometry" = "700x500" ] || fail "$(basename "$exe"): window of $geometry, not 700x500"
  fi
}
stop_window() {
  kill -TERM "$window_pid" 2>/dev/null
  wait "$window_pid" 2>/dev/null || true
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
}

if [ -z "$installer" ]; then
  [ $failures -eq 0 ] || { echo "windows-test: $failures failure(s)"; exit 1; }
  exit 0
fi

echo "== installer: silent install, the installed programs, silent uninstall"
setup=$(ls "$build"/*-win64-setup.exe | head -n 1)
# Wine has no firewall: a netsh that records what it is asked stands in for Windows' own.
cp "$build/tools/netsh-record.exe" "$WINEPREFIX/drive_c/windows/system32/netsh.exe"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;netsh.exe=n"
netsh_log="$work/netsh.log"
: > "$netsh_log"
NETSH_RECORD=$($wine winepath -w "$netsh_log" 2>/dev/null | tr -d '\r')
export NETSH_RECORD
$wine "$setup" /S /ADDTOPATH >/dev/null 2>&1 || fail "the installer ended with an error"
/usr/lib/wine/wineserver -w
installed="$WINEPREFIX/drive_c/Program Files/Fixture Firmware Tools"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Fixture Firmware Tools"
environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\fixture-firmware-tools'
for f in firmware-encoder-uploader.exe firmware-uploader.exe firmware-cli.exe fixture-sim.exe \
         uninstall.exe platforms/qwindows.dll LICENSE.txt THIRD-PARTY.txt licenses/LGPL-3.0.txt \
         licenses/GPL-3.0.txt licenses/GCC-runtime.txt licenses/MinGW-w64.txt; do
  [ -f "$installed/$f" ] || fail "the installer left no $f"
done
for f in "Firmware Encoder and Uploader.lnk" "Firmware Uploader.lnk" "Uninstall.lnk"; do
  [ -f "$menu/$f" ] || fail "no Start-menu entry $f"
done
# The editions start in the install folder.
for f in "Firmware Encoder and Uploader.lnk" "Firmware Uploader.lnk"; do
  # (strings shows the UTF-16 length before each of the link's strings as one character)
  strings -el "$menu/$f" | grep -qE '^.?C:\\Program Files\\Fixture Firmware Tools$' ||
    fail "$f does not start in the install folder: $(strings -el "$menu/$f" | tr '\n' ' ')"
done
$wine reg query "$environment" /v Path 2>/dev/null | grep -qi 'Program Files\\Fixture Firmware Tools' ||
  fail "/ADDTOPATH put nothing on the PATH"
apps=$($wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r')
for value in 'DisplayName +REG_SZ +Fixture Firmware Tools$' \
             'Publisher +REG_SZ +The fixture firmware tools team$' 'EstimatedSize +REG_DWORD +0x[0-9a-f]{4,}$' \
             'FirewallRules +REG_SZ +Fixture Firmware Tools: firmware-encoder-uploader.exe\|'; do
  printf '%s\n' "$apps" | grep -qE "$value" || fail "the Apps entry lacks $value: $apps"
done
# Inbound UDP on the port, for each program that waits for devices, on every profile; an
# earlier rule of the same name is taken away first.
for exe in firmware-encoder-uploader.exe firmware-uploader.exe firmware-cli.exe; do
  rule="name=\"Fixture Firmware Tools: $exe\""
  grep -qF "advfirewall firewall delete rule $rule" "$netsh_log" ||
    fail "the installer does not replace an earlier firewall rule for $exe"
  grep -qF "advfirewall firewall add rule $rule dir=in action=allow protocol=UDP localport=6234 program=\"C:\\Program Files\\Fixture Firmware Tools\\$exe\" profile=any enable=yes" "$netsh_log" ||
    fail "no firewall rule for $exe: $(cat "$netsh_log")"
done
[ "$(grep -c 'add rule' "$netsh_log")" -eq 3 ] || fail "firewall rules other than three: $(cat "$netsh_log")"
info=$(run_installed "$installed/firmware-cli.exe" info "$root/examples/three-devices.json" 2>&1 |
  tr -d '\r' || true)
echo "$info" | grep -q "^Valid: *no" || fail "the installed firmware-cli does not run: $info"
# Letters beyond ASCII read right in a console (wine's, on a terminal of its own) and in a
# pipe.
printf ';Manufacturer: M\xc3\xbcller \xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\r\n:020000041D00DD\r\n:00000001FF\r\n' \
  > "$work/umlaut.hex"
console=$(LANG=C.UTF-8 script -qec "WINEPATH= QT_PLUGIN_PATH= $wine '$installed/firmware-cli.exe' info '$work/umlaut.hex'" /dev/null |
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r')
for word in 'Müller' 'äöüß'; do
  printf '%s\n' "$console" | grep -q "$word" || fail "a console shows '$word' wrong: $console"
done
piped=$(run_installed "$installed/firmware-cli.exe" info "$work/umlaut.hex" 2>&1 | tr -d '\r' || true)
printf '%s\n' "$piped" | grep -q 'Manufacturer: *Müller äöüß$' || fail "a pipe takes '$piped'"
start_window "$installed/firmware-encoder-uploader.exe" "Orvin PIC32 Firmware Encoder/Uploader - V1.1"
stop_window
start_window "$installed/firmware-uploader.exe" "Dozozudeduri Vadazede - V1.1"
# While a program runs, neither the installer nor the uninstaller changes anything. (The
# uninstaller goes on from a copy of itself; _?= keeps it in place, so its exit code shows.)
: > "$netsh_log"
rc=0; $wine "$setup" /S >/dev/null 2>&1 || rc=$?
[ $rc -eq 3 ] || fail "the installer, while a program runs, ended with $rc, not 3"
# (_?= takes the folder unquoted, to the end of the line: its short name has no blanks)
short=$($wine winepath -s 'C:\Program Files\Fixture Firmware Tools' 2>/dev/null | tr -d '\r')
rc=0; $wine "$installed/uninstall.exe" /S "_?=$short" >/dev/null 2>&1 || rc=$?
[ $rc -eq 3 ] || fail "the uninstaller, while a program runs, ended with $rc, not 3"
[ -s "$netsh_log" ] && fail "the firewall was changed while a program ran: $(cat "$netsh_log")"
[ -f "$installed/Qt5Core.dll" ] && [ -f "$installed/uninstall.exe" ] ||
  fail "files went while a program ran"
$wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the Apps entry went while a program ran"
stop_window
$wine "$installed/uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller ended with an error"
/usr/lib/wine/wineserver -w
[ ! -e "$installed" ] || fail "the uninstaller left $(ls "$installed" | tr '\n' ' ')"
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu folder"
$wine reg query "$environment" /v Path 2>/dev/null | grep -qi 'Fixture Firmware Tools' &&
  fail "the uninstaller left firmware-cli on the PATH"
$wine reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstaller left the Apps entry"
for exe in firmware-encoder-uploader.exe firmware-uploader.exe firmware-cli.exe; do
  grep -qF "advfirewall firewall delete rule name=\"Fixture Firmware Tools: $exe\"" "$netsh_log" ||
    fail "the uninstaller left the firewall rule for $exe"
done
echo "installer: installed, opened the firewall, refused while a program ran, uninstalled"

[ $failures -eq 0 ] || { echo "windows-test: $failures failure(s)"; exit 1; }
