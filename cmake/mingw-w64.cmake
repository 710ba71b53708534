# Cross-builds for Windows x86-64 with Debian's mingw-w64 (posix threads) against the Qt 5 that
# scripts/windows-qt.sh builds (it prints its prefix); scripts/windows-build.sh does this:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DQT_MINGW_PREFIX=$(bash scripts/windows-qt.sh)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(QT_MINGW_PREFIX "" CACHE PATH "Qt 5 built for mingw-w64 (scripts/windows-qt.sh prints it)")
if(NOT EXISTS "${QT_MINGW_PREFIX}/lib/cmake/Qt5")
  message(FATAL_ERROR "QT_MINGW_PREFIX='${QT_MINGW_PREFIX}' holds no Qt 5; "
                      "pass -DQT_MINGW_PREFIX=$(bash scripts/windows-qt.sh)")
endif()
# The compiler checks' projects read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QT_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${QT_MINGW_PREFIX})
set(CMAKE_PREFIX_PATH ${QT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Never the build machine's own libraries (its libcrypto, say).
set(ENV{PKG_CONFIG_LIBDIR} /usr/${triple}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

find_program(WINE_PROGRAM NAMES wine64 wine)
if(WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()
