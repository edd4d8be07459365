#!/usr/bin/env bash
# Builds the libraries the Windows cross build needs and Debian does not ship for MinGW-w64:
# libsodium and a static Qt (Core, Gui, Widgets, Test and the Windows platform plugin), both from
# Debian's own source packages. The source comes through apt itself, from the
# archives this machine is already configured for: a private apt configuration adds the source
# type to a copy of the machine's own sources, so nothing else is named or reached. The .dsc is
# pinned by its SHA-256 and dpkg-source checks the tarballs against it. The results are cached, so
# a machine builds them once. Prints the libsodium prefix, then the Qt prefix, on its last two
# lines.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="${PNX_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/palinor}/mingw-x86_64"
jobs="${PNX_JOBS:-$(nproc)}"
host=x86_64-w64-mingw32

sodium_version=1.0.18-1+deb12u1
sodium_dsc_sha256=2c23c57b5a9385dab5a1916014c9b5f2cdd7dadeb8a35b28c1bfb603ce7095c4
prefix="$cache/libsodium-$sodium_version"

# Qt's host tools (moc, rcc, uic) come from qt6-base-dev, which must be this very version.
qt_version=6.4.2+dfsg-10
qt_dsc_sha256=1b4b5c8610a553d4211fa81e268b1a3b0a6339ae5444fdb7e60d7616da651970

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

# Only what the programs and their tests use is built: no network (the single instance talks over
# a named pipe of its own), no D-Bus, SQL, XML, printing or concurrency modules, and no widgets
# nobody opens (graphics view, MDI, calendar, font and colour dialogs, wizards, splash screens,
# undo, ODF and PDF writers, Markdown, syntax highlighting, dials, LCD numbers, key sequence
# edits, font combo boxes, column views, table widgets, command link buttons, tool boxes, date and
# time edits). Three quirks of 6.4.2: its source lacks wintab.h, so tablet events are
# off; the Windows platform plugin does not compile without OpenGL, so OpenGL stays on (loaded at
# run time); and without Direct2D, Gui leaves out the DirectWrite 3 font database the plugin still
# names, so that database is off too (the plugin's default GDI one serves).
# Qt is compiled at -O1 without a section per function (Qt puts its own -O2 and -O3 in place of
# the build type's flags unless told to keep them). That is for the programs' links, not for
# speed: MinGW's ld looks up a section by walking the object's list of sections, once for each
# symbol, so an object's link time grows with its symbols times its sections. A unity batch at
# -O0 emits every inline function it calls, each in a section of its own (44,000 sections, 62,000
# symbols for one batch of Widgets); at -O1 without function sections it has 5,700 and 13,000.
# One link of orlix-tool.exe took 448 processor-s against a unity Qt at -O0 and takes 5 now.
qt_options=(
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
  -DCMAKE_C_COMPILER="$host-gcc-posix" -DCMAKE_CXX_COMPILER="$host-g++-posix"
  -DCMAKE_RC_COMPILER="$host-windres" -DCMAKE_FIND_ROOT_PATH="/usr/$host"
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DBUILD_SHARED_LIBS=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF
  -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_testlib=ON
  -DFEATURE_tabletevent=OFF -DFEATURE_opengl=ON -DINPUT_opengl=desktop
  -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_style_windowsvista=OFF
  -DFEATURE_sessionmanager=OFF -DFEATURE_graphicsview=OFF -DFEATURE_mdiarea=OFF
  -DFEATURE_calendarwidget=OFF -DFEATURE_fontdialog=OFF -DFEATURE_colordialog=OFF
  -DFEATURE_wizard=OFF -DFEATURE_splashscreen=OFF -DFEATURE_undocommand=OFF
  -DFEATURE_textodfwriter=OFF -DFEATURE_pdf=OFF -DFEATURE_systemtrayicon=OFF
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_syntaxhighlighter=OFF
  -DFEATURE_dial=OFF -DFEATURE_lcdnumber=OFF -DFEATURE_keysequenceedit=OFF -DFEATURE_fontcombobox=OFF
  -DFEATURE_columnview=OFF -DFEATURE_tablewidget=OFF -DFEATURE_commandlinkbutton=OFF
  -DFEATURE_toolbox=OFF -DFEATURE_datetimeedit=OFF
  -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG"
  -DFEATURE_gc_binaries=OFF
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=32
)
# Qt is compiled as a unity build (batches of 32 sources, one compiler run each). With the trims
# below and the ranlib left out, the whole cold build (configure, build, install) took 1,450
# processor-s (1,169 user, 281 sys; 438 s at -j6), against 5,515 file by file at -O0.
# scripts/qt-unity.cmake lists the sources that must be compiled alone. scripts/qt-windows-trim.patch
# leaves out the modules and plugins nothing of ours loads on Windows (OpenGL and OpenGLWidgets,
# the minimal and offscreen platforms).
qt_unity="$here/qt-unity.cmake"
qt_patch="$here/qt-windows-trim.patch"
# The installed Qt is named after its version, its options, that list and that patch, so a
# change of any of them builds afresh.
qt_hash="$({ printf '%s\n' "${qt_options[@]}"; cat "$qt_unity" "$qt_patch"; } | sha256sum | cut -c1-16)"
qt_prefix="$cache/qt6-base-$qt_version-$qt_hash"

build_qt() {
  local work="$cache/qt-src"
  # Options that change only how fast Qt compiles, not what it is. Precompiled headers cost more
  # than they save here: each file maps a header image of 100-300 MB, and making the images takes
  # minutes of its own.
  # MinGW's ar already writes the archive's symbol index; the ranlib CMake runs after it would
  # write it again, which for a unity batch's object takes as long as archiving it.
  local speed=(-DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON -DBUILD_WITH_PCH=OFF
    -DCMAKE_PROJECT_INCLUDE="$qt_unity" -DCMAKE_C_ARCHIVE_FINISH= -DCMAKE_CXX_ARCHIVE_FINISH=)
  # A build cut short (a CI run that was stopped) resumes where it stopped when it is of this very
  # version and these options (the speed options aside); anything else starts afresh.
  local stamp="$qt_version $qt_hash"
  if [ "$(cat "$work/stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$work"
    mkdir -p "$work"
    cd "$work"
    fetch_source qt6-base "$qt_version" "$qt_dsc_sha256"
    patch -d src -p1 -s <"$qt_patch"
    cmake -S src -B build -G Ninja -Wno-dev "${qt_options[@]}" -DCMAKE_INSTALL_PREFIX="$qt_prefix" "${speed[@]}" >qt-build.log 2>&1 || { tail -n 40 qt-build.log >&2; exit 1; }
    echo "$stamp" >stamp
  fi
  cd "$work"
  cmake --build build -j "$jobs" >>qt-build.log 2>&1 || { grep -A 20 FAILED qt-build.log | head -n 60 >&2; exit 1; }
  cmake --install build >/dev/null
  cd /
  rm -rf "$work"
}
echo "$prefix"
# PNX_WINDOWS_QT=0 leaves Qt out (the second line is then empty): the console program and the
# engine need only libsodium.
if [ "${PNX_WINDOWS_QT:-1}" = 0 ]; then
  echo ""
  exit 0
fi
[ -x "$qt_prefix/bin/qt-cmake" ] || build_qt
echo "$qt_prefix"
