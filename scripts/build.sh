#!/usr/bin/env bash
# Configures and builds one flavour of the project: release (the programs), test (sanitizers,
# tests), tsan (ThreadSanitizer, for the job runner's threads), fuzz (clang, libFuzzer
# targets) or windows (palinx.exe, palinxgui.exe, the developer tools and the tests for Windows
# x86-64, cross-built with MinGW-w64 and linked statically; scripts/windows-deps.sh provides
# libsodium and Qt, and Qt's own qt-cmake configures). Prints the build folder on its last line.
# PNX_WERROR=ON makes warnings errors; PNX_BENCH=ON adds the benchmark programs of bench/ to the
# release flavour.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
flavour="${1:-release}"
jobs="${PNX_JOBS:-$(nproc)}"
configure=(cmake)
case "$flavour" in
  release) dir="$root/build/release"; args=(-DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF -DPNX_BENCH="${PNX_BENCH:-OFF}") ;;
  # Line tables are all a sanitizer report needs, and a quarter cheaper to make than full debug
  # information.
  test)    dir="$root/build/test";    args=(-DCMAKE_BUILD_TYPE=Debug -DPNX_SANITIZE=ON -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-g1) ;;
  tsan)    dir="$root/build/tsan";    args=(-DCMAKE_BUILD_TYPE=Debug -DPNX_TSAN=ON -DCMAKE_CXX_FLAGS=-O1) ;;
  fuzz)    dir="$root/build/fuzz";    args=(-DCMAKE_BUILD_TYPE=Debug -DPNX_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-O1) ;;
  windows) dir="$root/build/windows"
           deps="$(bash "$root/scripts/windows-deps.sh" | tail -n 2)"
           qt="$(sed -n 2p <<<"$deps")"
           args=(-DCMAKE_BUILD_TYPE=Release -DPNX_WINDOWS_DEPS="$(sed -n 1p <<<"$deps")")
           if [ -n "$qt" ]; then
             # Qt's toolchain file finds its own packages and then loads ours for the compilers.
             configure=("$qt/bin/qt-cmake")
             args+=(-DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
                    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DPNX_GUI=ON)
             toolchain="$qt/"
           else
             # Without Qt (PNX_WINDOWS_QT=0): the console program and the engine only.
             args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DPNX_GUI=OFF)
             toolchain="$root/cmake/mingw-w64-x86_64.cmake"
           fi
           # A folder configured with another toolchain (or another Qt) keeps it: start it afresh.
           if [ -f "$dir/CMakeCache.txt" ] && ! grep "^CMAKE_TOOLCHAIN_FILE" "$dir/CMakeCache.txt" | grep -qF "$toolchain"; then
             rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
           fi ;;
  *) echo "usage: build.sh release|test|tsan|fuzz|windows" >&2; exit 3 ;;
esac
args+=(-DPNX_WERROR="${PNX_WERROR:-OFF}")
# Unity builds: each target compiles its sources eight to a translation unit, which halves the
# processor time of a whole build (the headers are read once a batch; the Windows cross build
# too). Names private to a source must therefore differ between the sources of one target.
case "$flavour" in
  release|test|windows) args+=(-DCMAKE_UNITY_BUILD=ON) ;;
esac
# The sanitizer-built test programs are large: lld links them in half the processor time of the
# default linker, and on every core.
case "$flavour" in
  test) args+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld) ;;
esac
"${configure[@]}" -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" >&2
echo "$dir"
