#!/usr/bin/env bash
# Builds the libraries the Windows cross build needs and Debian does not ship for MinGW-w64:
# libsodium, from Debian's own source package. The source comes through apt itself, from the
# archives this machine is already configured for: a private apt configuration adds the source
# type to a copy of the machine's own sources, so nothing else is named or reached. The .dsc is
# pinned by its SHA-256 and dpkg-source checks the tarballs against it. The result is cached, so a
# machine builds it once. Prints the install prefix on its last line.
set -euo pipefail
cache="${PNX_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/palinor}/mingw-x86_64"
jobs="${PNX_JOBS:-$(nproc)}"
host=x86_64-w64-mingw32

sodium_version=1.0.18-1+deb12u1
sodium_dsc_sha256=2c23c57b5a9385dab5a1916014c9b5f2cdd7dadeb8a35b28c1bfb603ce7095c4
prefix="$cache/libsodium-$sodium_version"

# Downloads the source package NAME=VERSION into the current folder through a private apt
# configuration (the machine's sources with "deb-src" added; lists and cache of its own), checks
# the .dsc against its pinned SHA-256 and unpacks it into ./src.
fetch_source() {
  local name="$1" version="$2" sha256="$3" apt="$PWD/apt"
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -nE 's/^deb[[:space:]]+(.*)$/deb \1\ndeb-src \1/p' "$f" >"$apt/sources.list.d/$(basename "$f").list"
  done
  cat >"$apt/apt.conf" <<CONF
Dir::Etc::sourcelist "/dev/null";
Dir::Etc::sourceparts "$apt/sources.list.d";
Dir::State::lists "$apt/lists";
Dir::Cache "$apt/cache";
CONF
  APT_CONFIG="$apt/apt.conf" apt-get update -qq >/dev/null
  APT_CONFIG="$apt/apt.conf" apt-get source -qq --download-only "$name=$version" >/dev/null
  echo "$sha256  ${name}_${version#*:}.dsc" | sha256sum -c --quiet
  dpkg-source -x "${name}_${version#*:}.dsc" src >/dev/null
}

if [ ! -f "$prefix/lib/libsodium.a" ]; then
  work="$cache/src"
  rm -rf "$work"
  mkdir -p "$work"
  cd "$work"
  fetch_source libsodium "$sodium_version" "$sodium_dsc_sha256"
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
