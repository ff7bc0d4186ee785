# Cross-compiles for 64-bit Windows with mingw-w64's posix-thread compilers
# (std::thread and friends need them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESTRANE_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KESTRANE_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRANE_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRANE_MINGW_HOST}-windres)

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
