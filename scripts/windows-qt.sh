#!/usr/bin/env bash
# Builds Qt 5 for Windows x86-64 from Debian's own qtbase source package with Debian's
# mingw-w64 (posix threads: Qt needs std::thread), once per machine, and prints its prefix.
#   scripts/windows-qt.sh [CACHE_DIR]   (as root; default /var/cache/fixture-firmware-tools)
# The prefix is a folder of CACHE_DIR named after the Qt version, the compiler version and the
# configure line, so that a change of any of them builds anew; a finished prefix holds the
# file .complete and is used as it is. Nothing of the machine's own apt configuration changes:
# the source package is fetched through a private source list. About 20 minutes on two cores.
set -euo pipefail

cache=${1:-${FIXTURE_QT_CACHE:-/var/cache/fixture-firmware-tools}}
configure_args=(-opensource -confirm-license
  -xplatform win32-g++-posix -device-option CROSS_COMPILE=x86_64-w64-mingw32-
  -release -shared -nomake examples -nomake tests -no-opengl -no-feature-vulkan -no-dbus
  -no-icu -qt-zlib -qt-pcre -qt-libpng -qt-freetype -qt-harfbuzz -qt-doubleconversion
  -no-libjpeg -no-direct2d -no-feature-sql -no-feature-printer -no-feature-concurrent
  -no-feature-xml -no-feature-tabletevent)

bash "$(dirname "$0")/deps.sh" dpkg-dev g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 python3 perl make >&2

# The version of Qt that this Debian release ships (its source package has the same version;
# Debian 13 renamed the library package for its 64-bit time_t).
qt_version=""
for library in libqt5core5a libqt5core5t64; do
  qt_version=$(apt-cache policy "$library" | sed -n 's/^ *Candidate: *//p')
  [ -n "$qt_version" ] && [ "$qt_version" != "(none)" ] && break
  qt_version=""
done
[ -n "$qt_version" ] || { echo "windows-qt: apt knows no Qt 5 core library" >&2; exit 1; }
gcc_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
key=$(printf '%s\n' "$qt_version" "$gcc_version" "${configure_args[*]}" | sha256sum | cut -c1-12)
prefix="$cache/qt-${qt_version%%+*}-mingw64-gcc${gcc_version%%.*}-$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
echo "windows-qt: building Qt $qt_version for Windows into $prefix (once per machine)" >&2

work=$(mktemp -d /var/tmp/qt-mingw.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The machine's Debian sources, as source entries, in a list of our own.
mkdir -p "$work/apt/parts" "$work/apt/lists/partial"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  grep -q "debian" "$f" || continue
  sed 's/^Types: *deb$/Types: deb-src/' "$f" > "$work/apt/parts/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$work/apt/parts/list.list" || true
fi
apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/apt/parts"
          -o "Dir::State::Lists=$work/apt/lists")
apt-get "${apt_opts[@]}" update -qq >&2
(cd "$work" && apt-get "${apt_opts[@]}" source -qq "qtbase-opensource-src=$qt_version" >&2)
src=$(find "$work" -maxdepth 1 -type d -name 'qtbase-opensource-src-*' | head -n 1)
[ -n "$src" ] || { echo "windows-qt: no qtbase source unpacked" >&2; exit 1; }

# win32-g++ with the -posix compilers, without touching the machine's alternatives.
platform_dir="$src/mkspecs/win32-g++-posix"
cp -r "$src/mkspecs/win32-g++" "$platform_dir"
cat >> "$platform_dir/qmake.conf" <<'EOF'

QMAKE_CC         = $${CROSS_COMPILE}gcc-posix
QMAKE_CXX        = $${CROSS_COMPILE}g++-posix
QMAKE_LINK_C     = $${CROSS_COMPILE}gcc-posix
QMAKE_LINK       = $${CROSS_COMPILE}g++-posix
EOF

mkdir -p "$work/build"
cd "$work/build"
rm -rf "$prefix"
"$src/configure" -prefix "$prefix" "${configure_args[@]}" >&2
make -j "$(nproc)" >&2
make install >&2
touch "$prefix/.complete"
echo "$prefix"
