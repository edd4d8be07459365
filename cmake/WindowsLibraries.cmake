# The libraries of the Windows cross build. zlib is Debian's MinGW-w64 build; libsodium is built
# from Debian's source package by scripts/windows-deps.sh (PNX_WINDOWS_DEPS is its prefix);
# xxHash and nlohmann-json are header-only, taken from the host's packages (the only headers of
# the host the cross build sees are these, copied to a folder of their own).
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

if(NOT PNX_WINDOWS_DEPS)
  message(FATAL_ERROR "PNX_WINDOWS_DEPS must name the prefix of scripts/windows-deps.sh")
endif()
add_library(pnx_sodium STATIC IMPORTED)
set_target_properties(pnx_sodium PROPERTIES
  IMPORTED_LOCATION ${PNX_WINDOWS_DEPS}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${PNX_WINDOWS_DEPS}/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)

set(_pnx_host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_pnx_host_headers})
file(COPY /usr/include/xxhash.h /usr/include/nlohmann DESTINATION ${_pnx_host_headers})
add_library(pnx_xxhash INTERFACE)
target_include_directories(pnx_xxhash SYSTEM INTERFACE ${_pnx_host_headers})
target_compile_definitions(pnx_xxhash INTERFACE XXH_INLINE_ALL)
# The engine's JSON report reaches nlohmann-json through the same folder.
include_directories(SYSTEM ${_pnx_host_headers})
