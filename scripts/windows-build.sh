#!/usr/bin/env bash
# Builds the Windows programs: Qt for Windows once per machine (scripts/windows-qt.sh), then
# the project cross-built into build/windows, and leaves
#   build/windows/dist/                                   both editions, firmware-cli.exe,
#                                                         fixture-sim.exe and what they load
#   build/windows/<package>-<version>-win64-setup.exe     the installer (NSIS)
#   build/windows/<package>-<version>-win64-portable.zip  dist/ as a zip
#   scripts/windows-build.sh [--werror]   (as root the first time: it installs what it needs)
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${1:-}" = "--werror" ] && werror=ON

bash scripts/deps.sh cmake ninja-build nsis zip g++-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64

qt=$(bash scripts/windows-qt.sh)
build=build/windows
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DQT_MINGW_PREFIX="$qt" -DCMAKE_BUILD_TYPE=Release -DWARNINGS_AS_ERRORS="$werror" >/dev/null
cmake --build "$build" -j "$(nproc)"

package=$(sed -n 's/^CMAKE_PROJECT_NAME:STATIC=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

echo "== $build/dist"
dist="$build/dist"
rm -rf "$dist"
mkdir -p "$dist/platforms" "$dist/styles" "$dist/imageformats"
cp "$build/app/firmware-encoder-uploader.exe" "$build/app/firmware-uploader.exe" \
  "$build/cli/firmware-cli.exe" "$build/sim/fixture-sim.exe" "$dist/"
cp "$qt"/bin/Qt5{Core,Gui,Widgets,Network}.dll "$dist/"
cp "$qt/plugins/platforms/qwindows.dll" "$dist/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$dist/styles/"
cp "$qt/plugins/imageformats/qico.dll" "$dist/imageformats/"
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
cp "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" \
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$dist/"
x86_64-w64-mingw32-strip --strip-unneeded "$dist"/*.exe "$dist"/*.dll "$dist"/*/*.dll
# Our licence and those of the libraries beside the programs.
mkdir -p "$dist/licenses"
sed 's/$/\r/' LICENSE > "$dist/LICENSE.txt"
sed 's/$/\r/' packaging/windows/THIRD-PARTY.txt > "$dist/THIRD-PARTY.txt"
cp /usr/share/common-licenses/LGPL-3 "$dist/licenses/LGPL-3.0.txt"
cp /usr/share/common-licenses/GPL-3 "$dist/licenses/GPL-3.0.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dist/licenses/GCC-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$dist/licenses/MinGW-w64.txt"

# Every library that a program or plugin loads is either beside it or part of Windows.
system_dlls=" kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll
  msvcrt.dll ws2_32.dll setupapi.dll comdlg32.dll imm32.dll winmm.dll uxtheme.dll dwmapi.dll
  version.dll mpr.dll netapi32.dll d3d11.dll dxgi.dll userenv.dll iphlpapi.dll dnsapi.dll crypt32.dll wtsapi32.dll
  uuid.dll comctl32.dll shlwapi.dll winspool.drv"
system_dlls=" $(echo $system_dlls) "
for f in "$dist"/*.exe "$dist"/*.dll "$dist"/*/*.dll; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/.*DLL Name: //p'); do
    lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
    case "$system_dlls" in *" $lower "*) continue ;; esac
    [ -f "$dist/$dll" ] || { echo "windows-build: $f needs $dll, which dist/ lacks" >&2; exit 1; }
  done
done

# The programs' icon holds every size Windows draws it at, 16 to 256 px (256 written as 0).
sizes=$(count=$(od -An -tu2 -j4 -N2 app/images/app.ico | tr -d ' ')
  for i in $(seq 0 $((count - 1))); do od -An -tu1 -j$((6 + 16 * i)) -N1 app/images/app.ico; done |
  tr -d ' ' | tr '\n' ' ')
for size in 16 32 48 0; do
  case " $sizes" in *" $size "*) ;; *) echo "windows-build: app/images/app.ico has no ${size/#0/256} px image" >&2; exit 1 ;; esac
done

# Every program carries its manifest (see cmake/app.manifest).
for f in "$dist"/*.exe; do
  for setting in supportedOS dpiAwareness longPathAware activeCodePage; do
    grep -q "$setting" "$f" ||
      { echo "windows-build: $f has no manifest with $setting" >&2; exit 1; }
  done
done

echo "== installer and portable zip"
# The installer's file list, from what dist/ holds.
(cd "$dist" && find . -type f | sed 's|^\./||' | sort) > "$build/dist-files.txt"
{
  while read -r f; do
    dir=$(dirname "$f")
    [ "$dir" = "." ] && dir="" || dir="\\${dir//\//\\}"
    printf 'SetOutPath "$INSTDIR%s"\nFile "dist\\%s"\n' "$dir" "${f//\//\\}"
  done < "$build/dist-files.txt"
} > "$build/install-files.nsh"
{
  while read -r f; do printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"; done < "$build/dist-files.txt"
  (cd "$dist" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r) |
    while read -r d; do printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"; done
} > "$build/uninstall-files.nsh"
setup="$package-$version-win64-setup.exe"
(cd "$build" && makensis -V2 -NOCD -DVERSION="$version" -DPACKAGE="$package" \
  -DOUTFILE="$setup" "$OLDPWD/packaging/windows/installer.nsi")
portable="$package-$version-win64-portable.zip"
rm -rf "$build/portable" "$build/$portable"
mkdir -p "$build/portable"
cp -r "$dist" "$build/portable/$package-$version"
(cd "$build/portable" && zip -qr "../$portable" "$package-$version")
rm -rf "$build/portable"
ls -l "$build/$setup" "$build/$portable"
