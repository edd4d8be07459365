#!/usr/bin/env bash
# Installs everything the build, the tests, the fuzzers and the benchmarks need on Debian 12.
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  # the linker of the test build (scripts/build.sh)
  lld
  # the house style (scripts/format.sh)
  clang-format-14
  # libraries
  libgtest-dev libgmock-dev zlib1g-dev libsodium-dev libxxhash-dev nlohmann-json3-dev
  # the desktop half: Qt 6 Widgets, and the fonts its text needs (without them every glyph is a box);
  # libxcb to ask the X server where a window is
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core libxcb1-dev
  # Qt's own catalogues of its dialogs' texts, which both programs for Linux and Windows carry
  qt6-translations-l10n
  # fc-match names the faces the generic font families resolve to (compared in the paint tests);
  # the URW faces (which ImageMagick and Ghostscript bring on most machines) come as OpenType and
  # as Type 1, so Qt names their families with the foundry, as "Z003 [urw]", and fontconfig's
  # cursive and fantasy are such families
  fontconfig fonts-urw-base35
  # the desktop program speaks Chinese, Japanese and Korean too: their glyphs
  fonts-noto-cjk
  # fixture and oracle tools for the tests
  qemu-utils e2fsprogs dosfstools mtools exfatprogs exfat-fuse ntfs-3g fusefat fdisk gdisk util-linux
  # a passthrough FUSE volume that serves a folder (bindfs), those that number each name on their
  # own (a mergerfs pool, and sshfs on a local sftp-server: no sshd needed), and ext4 read from an
  # image by a FUSE daemon (fuse2fs)
  bindfs mergerfs sshfs openssh-sftp-server fuse2fs
  xfsprogs btrfs-progs cryptsetup-bin thin-provisioning-tools apfsprogs hfsutils lvm2
  # a small virtual machine that boots Debian 12's own kernel (fetched below) to make the volumes
  # only that kernel still writes, whatever kernel this machine runs (tests/support/old-kernel.sh)
  qemu-system-x86 busybox-static
  xxhash coreutils python3 procps openssl
  # the image decoders' reference encoders and decoders (fixtures, oracles and benchmark peers)
  webp gifsicle apngasm apngdis imagemagick
  # VP8 frames with several token partitions, wrapped into WebP files by the lossy tests
  vpx-tools
  # owners, modes, extended attributes and ACLs of replaced images; system-call fault injection
  acl attr strace
  # the Windows cross build (scripts/build.sh windows) and its tests under Wine; libsodium for
  # MinGW-w64 is built from Debian's source package with the autotools
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 autoconf automake libtool curl
  # a real X server, a window manager, window automation and screenshots for the end-to-end tests
  # of windows (xprop reads the frames and the work area)
  xvfb xauth xdotool imagemagick openbox x11-utils
  # a private session bus and a stand-in desktop portal for the dark-mode tests
  dbus python3-dbus python3-gi
  # peers the benchmarks time against and real style sheets they parse; the SVG renderer's oracle
  # (differential pixel tests)
  libxml2-utils libjs-bootstrap sphinx-rtd-theme-common librsvg2-bin
  # the browser: the layout's oracle for the regression pages' element boxes, and the peer the
  # Orlix style and layout benchmark is paired with
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian 12's kernel for that machine, unpacked into the user's cache (never installed).
bash "$(dirname "$0")/../tests/support/old-kernel.sh" fetch
