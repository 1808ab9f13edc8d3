# Header-only packages of the build machine (CLI11, nlohmann-json) serve the cross build too.
# The toolchain keeps find_package inside the mingw sysroot, and the packages' own targets
# would put the build machine's /usr/include, glibc's headers with it, on the cross compiler's
# path. So each is found outside the sysroot, and its headers are offered from a folder of the
# build tree that holds nothing else.
include_guard(GLOBAL)

set(OSTRANDEL_HOST_HEADERS ${CMAKE_BINARY_DIR}/host_headers)

# ostrandel_header_only_package(<package> <target> [VERSION <v>] HEADERS <name>...)
# Finds <package>'s configuration, links each <name> (a folder or file under its include
# folder) into the build tree's header folder and points <target> there.
function(ostrandel_header_only_package package target)
  cmake_parse_arguments(arg "" "VERSION" "HEADERS" ${ARGN})
  find_package(${package} ${arg_VERSION} CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  foreach(name IN LISTS arg_HEADERS)
    unset(source)
    foreach(dir IN LISTS dirs)
      if(EXISTS ${dir}/${name})
        set(source ${dir}/${name})
        break()
      endif()
    endforeach()
    if(NOT DEFINED source)
      message(FATAL_ERROR "${package}: no ${name} under ${dirs}")
    endif()
    file(MAKE_DIRECTORY ${OSTRANDEL_HOST_HEADERS})
    file(CREATE_LINK ${source} ${OSTRANDEL_HOST_HEADERS}/${name} SYMBOLIC COPY_ON_ERROR)
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${OSTRANDEL_HOST_HEADERS})
endfunction()
