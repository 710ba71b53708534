#!/usr/bin/env bash
# Keeps the Windows build from rotting where no Qt for Windows can be installed:
#  1. every source of the GUI programs and of firmware-cli is compiled for Windows with the
#     mingw-w64 cross compiler (-fsyntax-only, against the Qt 5 headers; the form headers and
#     the cipher key header come from a Linux build in BUILD_DIR);
#  2. the icon resource script is compiled with the cross tool chain's windres;
#  3. a console program built from the Windows HID layer (no Qt) runs under wine: it loads
#     HID.DLL, enumerates, registers for device notices and lets go of everything.
#   scripts/windows-check.sh [BUILD_DIR]   (default: build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
cxx=x86_64-w64-mingw32-g++-posix
windres=x86_64-w64-mingw32-windres
qt=/usr/include/x86_64-linux-gnu/qt5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

flags=(-std=c++17 -Wall -Wextra -pedantic -Wold-style-cast -Wnon-virtual-dtor -Wcast-qual
  -Woverloaded-virtual -Werror -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN)
qtflags=(-DQT_NO_CAST_FROM_ASCII -DQT_NO_CAST_TO_ASCII -DQT_STRICT_ITERATORS
  -DQT_NO_NARROWING_CONVERSIONS_IN_CONNECT -DAPP_EDITION=EncoderUploader
  -Iclock -Ifirmware -Inet -Iusb -Iupload -Iapp -Icli
  -I"$build/firmware/generated" -I"$build/app/app_autogen/include"
  -I"$build/firmware/firmware_dialog_autogen/include"
  -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" -isystem "$qt/QtWidgets"
  -isystem "$qt/QtNetwork")

echo "== Windows compile check (mingw-w64, -fsyntax-only)"
sources=()
for f in clock/*.cpp firmware/*.cpp net/*.cpp usb/*.cpp upload/*.cpp app/*.cpp cli/*.cpp; do
  case "$f" in
    *_unix.cpp|*_none.cpp) continue ;; # the other platform's variants
  esac
  sources+=("$f")
done
for f in "${sources[@]}"; do
  "$cxx" "${flags[@]}" "${qtflags[@]}" -fsyntax-only "$f"
done
echo "${#sources[@]} sources compile for Windows"

echo "== Windows icon resource (windres)"
"$windres" app/app.rc -O coff -o "$work/app.res.o"
x86_64-w64-mingw32-objdump -h "$work/app.res.o" | grep -q '\.rsrc' && echo "app.rc compiles (IDI_ICON1)"

echo "== Windows HID layer under wine"
"$cxx" "${flags[@]}" -O1 -Iusb -static usb/HidWin32.cpp usb/HidLogic.cpp tools/hid_probe_win.cpp \
  -lsetupapi -luser32 -o "$work/hid-probe.exe"
wine=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  [ -n "$candidate" ] && [ -x "$candidate" ] && { wine=$candidate; break; }
done
if [ -z "$wine" ]; then
  echo "SKIPPED: no wine here (hid-probe.exe was built)"
  exit 0
fi
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
status=0
output=$(timeout 300 "$wine" "$work/hid-probe.exe" 2>&1) || status=$?
output=$(printf '%s\n' "$output" | tr -d '\r') # a Windows program ends its lines with CR LF
printf '%s\n' "$output" | grep -v '^wine:' || true
if [ "$status" -ne 0 ] || ! printf '%s\n' "$output" | grep -q '^done$'; then
  echo "the HID probe failed under wine (exit status $status)" >&2
  exit 1
fi
