# 32-bit Windows with Debian's mingw-w64 (POSIX threading variant); the tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(OSTRANDEL_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${OSTRANDEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSTRANDEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OSTRANDEL_MINGW_PREFIX}-windres)

# Doubles in SSE2 registers, as on x86-64: x87's 80-bit intermediates would round time
# conversions differently (0.039 s * 1000 truncating to 38 ms). The player needs SSE2 anyway.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# Headers and libraries come from the mingw sysroot only; programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${OSTRANDEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(OSTRANDEL_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTRANDEL_WINE})
