#!/usr/bin/env bash
# Installs what the Windows cross build and its Wine test need on a Debian
# machine: the MinGW-w64 i686 toolchain, 32-bit Wine, a zh_CN.UTF-8 locale (so
# Wine's ANSI code page is 936), the tools to build libjpeg-turbo from Debian's
# source package, and a deb-src entry for the Debian archive when none exists.
# With --screenshot it also installs the X server and fonts for the dialog shot.
set -euo pipefail

packages=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools
          wine wine32 locales dpkg-dev nasm cmake make)
if [ "${1:-}" = "--screenshot" ]; then
  packages+=(xvfb x11-apps x11-utils imagemagick fonts-wqy-microhei fonts-wine)
fi

as_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "this step needs root: $*" >&2
    exit 1
  fi
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

need_update=0

# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root "dpkg --add-architecture i386"
  dpkg --add-architecture i386
  need_update=1
fi

# apt-get source needs a deb-src entry for the Debian archive.
if ! grep -rqsE '^\s*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  as_root "adding a deb-src entry"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -i -E 's/^Types:\s*deb\s*$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^\s*deb\s' /etc/apt/sources.list | sed -E 's/^\s*deb\s/deb-src /' >> /etc/apt/sources.list
  fi
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  as_root "apt-get install ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

if ! locale -a 2>/dev/null | grep -qiE '^zh_CN\.utf-?8$'; then
  as_root "locale-gen zh_CN.UTF-8"
  sed -i -E 's/^#\s*(zh_CN\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  grep -qE '^zh_CN\.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
