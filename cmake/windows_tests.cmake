# Tests of the Windows build run under wine, in a prefix of their own inside the build tree.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/windows_runtime.cmake)

set(OSTRANDEL_WINE_SHARDS 4 CACHE STRING "Processes the cross-built unit suite is split across")

# mscoree and mshtml disabled: wineboot would otherwise ask to install mono and gecko.
set(OSTRANDEL_WINE_ENVIRONMENT
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
  "WINEARCH=win32"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml=")
# Wine must not reach for a display: CI has none, and a developer's would get windows.
set(OSTRANDEL_WINE_ENVIRONMENT_MODIFICATION "DISPLAY=unset:" "WAYLAND_DISPLAY=unset:")

add_test(NAME wine_prefix COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine-prefix.sh)
set_tests_properties(wine_prefix PROPERTIES
  ENVIRONMENT "${OSTRANDEL_WINE_ENVIRONMENT}"
  ENVIRONMENT_MODIFICATION "${OSTRANDEL_WINE_ENVIRONMENT_MODIFICATION}"
  FIXTURES_SETUP wine_prefix
  TIMEOUT 300)

# Marks tests as run under wine: its environment, after the prefix exists.
function(ostrandel_wine_test_properties)
  set_tests_properties(${ARGN} PROPERTIES
    ENVIRONMENT "${OSTRANDEL_WINE_ENVIRONMENT}"
    ENVIRONMENT_MODIFICATION "${OSTRANDEL_WINE_ENVIRONMENT_MODIFICATION}"
    FIXTURES_REQUIRED wine_prefix)
endfunction()

# A GoogleTest program as a few ctest tests, each running one shard of it under the emulator.
# Listing the tests through wine at build time, as gtest_discover_tests does, is slow and
# fragile; shards keep a process per few tests and let ctest run them side by side.
function(ostrandel_add_wine_gtest target)
  math(EXPR last "${OSTRANDEL_WINE_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(name ${target}.shard_${shard})
    add_test(NAME ${name} COMMAND ${target})
    ostrandel_wine_test_properties(${name})
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "GTEST_TOTAL_SHARDS=${OSTRANDEL_WINE_SHARDS}" "GTEST_SHARD_INDEX=${shard}")
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  endforeach()
endfunction()

# A DLL exports exactly the given names and has GCC's runtime DLLs beside it.
function(ostrandel_add_export_test target)
  list(JOIN ARGN "," exports)
  add_test(NAME ${target}.exports
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=$<TARGET_FILE:${target}>
            -DEXPORTS=${exports} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_exports.cmake)
endfunction()
