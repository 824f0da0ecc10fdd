#!/usr/bin/env bash
# Builds libjpeg-turbo from Debian's own source package as a static 32-bit
# Windows library with the libjpeg 6b API (library version 62), and installs it
# under PREFIX (lib/libjpeg.a, include/j*.h). Does nothing when PREFIX already
# holds a finished build.
#   usage: build-libjpeg-turbo.sh PREFIX
set -euo pipefail
prefix=$1
here=$(cd "$(dirname "$0")" && pwd)
stamp="$prefix/.built"
[ -f "$stamp" ] && [ -f "$prefix/lib/libjpeg.a" ] && exit 0

work="$prefix.work"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
echo "building libjpeg-turbo for i686 Windows in $work"
apt-get source --download-only -qq libjpeg-turbo >/dev/null
dpkg-source -x --no-check ./libjpeg-turbo_*.dsc src >/dev/null
cmake -S src -B build -DCMAKE_TOOLCHAIN_FILE="$here/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_JPEG7=OFF -DWITH_JPEG8=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=OFF >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
cmake --install build >/dev/null
grep -q 'define JPEG_LIB_VERSION  *62' "$prefix/include/jconfig.h"
touch "$stamp"
cd /
rm -rf "$work"
