# GCC's runtime travels as DLLs beside each Windows binary: with a static runtime every module
# has its own unwinder, and exceptions do not cross from one module into another.
include_guard(GLOBAL)

set(OSTRANDEL_RUNTIME_DLLS "")
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The compiler echoes the bare name back when it has no such file.
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "GCC runtime ${dll} not found by ${CMAKE_CXX_COMPILER}")
    endif()
    file(REAL_PATH "${path}" path)
    list(APPEND OSTRANDEL_RUNTIME_DLLS "${path}")
  endforeach()
endif()

# Copies the runtime DLLs next to a target's output after each link of it.
function(ostrandel_ship_runtime target)
  if(OSTRANDEL_RUNTIME_DLLS)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OSTRANDEL_RUNTIME_DLLS}
              $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  endif()
endfunction()
