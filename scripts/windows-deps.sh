#!/usr/bin/env bash
# Builds the libraries the Windows cross build needs and Debian does not ship for MinGW-w64:
# libsodium, from Debian's own source package (the .dsc is pinned by its SHA-256; dpkg-source
# checks the tarballs against it). The result is cached, so a machine builds it once. Prints the
# install prefix on its last line.
set -euo pipefail
cache="${PNX_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/palinor}/mingw-x86_64"
jobs="${PNX_JOBS:-$(nproc)}"
host=x86_64-w64-mingw32
mirror="${PNX_DEBIAN_MIRROR:-http://deb.debian.org/debian}"

sodium_version=1.0.18-1+deb12u1
sodium_dsc_sha256=2c23c57b5a9385dab5a1916014c9b5f2cdd7dadeb8a35b28c1bfb603ce7095c4
prefix="$cache/libsodium-$sodium_version"

if [ ! -f "$prefix/lib/libsodium.a" ]; then
  work="$cache/src"
  rm -rf "$work"
  mkdir -p "$work"
  cd "$work"
  pool="$mirror/pool/main/libs/libsodium"
  curl -fsSO "$pool/libsodium_$sodium_version.dsc"
  echo "$sodium_dsc_sha256  libsodium_$sodium_version.dsc" | sha256sum -c --quiet
  curl -fsSO "$pool/libsodium_1.0.18.orig.tar.gz"
  curl -fsSO "$pool/libsodium_$sodium_version.debian.tar.xz"
  dpkg-source -x "libsodium_$sodium_version.dsc" src >/dev/null
  cd src
  # The upstream tarball is a git export without a configure script; Debian's build makes it too.
  autoreconf -fi >/dev/null 2>&1
  ./configure --host="$host" CC="$host-gcc-posix" --prefix="$prefix" --disable-shared --enable-static \
    --disable-pie --disable-ssp >/dev/null
  make -j "$jobs" >/dev/null
  make install >/dev/null
  cd /
  rm -rf "$work"
fi
echo "$prefix"
