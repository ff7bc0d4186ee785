# Cross-compiles for 64-bit Windows with mingw-w64's posix-thread compilers
# (std::thread and friends need them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESTRANE_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KESTRANE_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRANE_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRANE_MINGW_HOST}-windres)

# The same sources give the same bytes wherever they are built, since a
# release package pins the owner's digest: no folder of the building machine
# in what is compiled (a file's name in an assertion or in debug information;
# the later map wins, so the build folder, inside the source folder, names
# its files from itself), no debug information, and no time of the link.
set(kestrane_path_maps "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=")
set(CMAKE_C_FLAGS_INIT "${kestrane_path_maps}")
set(CMAKE_CXX_FLAGS_INIT "${kestrane_path_maps}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--strip-debug -Wl,--no-insert-timestamp")

set(CMAKE_FIND_ROOT_PATH /usr/${KESTRANE_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The libraries built for this host (scripts/windows_deps) are found in their
# own prefix, pkg-config's included, never among the build machine's.
if(KESTRANE_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KESTRANE_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${KESTRANE_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${KESTRANE_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
