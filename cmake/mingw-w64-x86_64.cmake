# Cross-builds the Windows x86-64 programs with Debian's MinGW-w64 (the posix thread model, which
# std::thread and std::mutex need). Everything links statically: palinx.exe needs no DLL beside
# the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_pnx_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_pnx_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_pnx_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_pnx_host}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_pnx_host} ${PNX_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Tests and test discovery run the programs under Wine.
find_program(PNX_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PNX_WINE})
