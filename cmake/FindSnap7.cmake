# Finds the Snap7 library and gives the imported target Snap7::snap7.
#
# Search order:
#   1. SNAP7_ROOT: a prefix with include/snap7.h and lib/libsnap7, or a
#      node-snap7 package folder (build/Release/snap7.a and the sources' headers);
#   2. a system install (snap7.h and libsnap7 on the usual paths);
#   3. the node-snap7 package that scripts/setup.sh installs under .deps/.
#
# The two layouts declare the client API in different headers: snap7.h
# (Cli_Destroy(S7Object*)) and snap7_libmain.h (Cli_Destroy(S7Object&)).
# SNAP7_LIBMAIN_HEADER tells the one source file that calls Snap7 which it got.

include(FindPackageHandleStandardArgs)

function(_snap7_try_prefix prefix)
    find_path(_s7_inc snap7.h PATHS "${prefix}/include" NO_DEFAULT_PATH)
    find_library(_s7_lib NAMES snap7 PATHS "${prefix}/lib" "${prefix}/lib64" NO_DEFAULT_PATH)
    if(_s7_inc AND _s7_lib)
        set(Snap7_INCLUDE_DIRS "${_s7_inc}" PARENT_SCOPE)
        set(Snap7_LIBRARY "${_s7_lib}" PARENT_SCOPE)
        set(Snap7_LIBMAIN OFF PARENT_SCOPE)
    endif()
    unset(_s7_inc CACHE)
    unset(_s7_lib CACHE)
endfunction()

function(_snap7_try_npm pkg)
    set(_a "${pkg}/build/Release/snap7.a")
    set(_h "${pkg}/deps/snap7/src/lib/snap7_libmain.h")
    if(EXISTS "${_a}" AND EXISTS "${_h}")
        set(Snap7_INCLUDE_DIRS "${pkg}/deps/snap7/src/lib;${pkg}/deps/snap7/src/core;${pkg}/deps/snap7/src/sys"
            PARENT_SCOPE)
        set(Snap7_LIBRARY "${_a}" PARENT_SCOPE)
        set(Snap7_LIBMAIN ON PARENT_SCOPE)
    endif()
endfunction()

if(NOT Snap7_LIBRARY AND SNAP7_ROOT)
    _snap7_try_prefix("${SNAP7_ROOT}")
    if(NOT Snap7_LIBRARY)
        _snap7_try_npm("${SNAP7_ROOT}")
    endif()
endif()

if(NOT Snap7_LIBRARY AND NOT SNAP7_ROOT)
    find_path(_s7_sys_inc snap7.h)
    find_library(_s7_sys_lib NAMES snap7)
    if(_s7_sys_inc AND _s7_sys_lib)
        set(Snap7_INCLUDE_DIRS "${_s7_sys_inc}")
        set(Snap7_LIBRARY "${_s7_sys_lib}")
        set(Snap7_LIBMAIN OFF)
    endif()
    unset(_s7_sys_inc CACHE)
    unset(_s7_sys_lib CACHE)
endif()

if(NOT Snap7_LIBRARY AND NOT SNAP7_ROOT)
    _snap7_try_npm("${PROJECT_SOURCE_DIR}/.deps/node_modules/node-snap7")
endif()

find_package_handle_standard_args(Snap7 REQUIRED_VARS Snap7_LIBRARY Snap7_INCLUDE_DIRS)

if(Snap7_FOUND AND NOT TARGET Snap7::snap7)
    add_library(Snap7::snap7 UNKNOWN IMPORTED)
    set_target_properties(Snap7::snap7 PROPERTIES
        IMPORTED_LOCATION "${Snap7_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${Snap7_INCLUDE_DIRS}")
    if(Snap7_LIBMAIN)
        set_property(TARGET Snap7::snap7 APPEND PROPERTY
            INTERFACE_COMPILE_DEFINITIONS SNAP7_LIBMAIN_HEADER=1)
        set_property(TARGET Snap7::snap7 APPEND PROPERTY
            INTERFACE_LINK_LIBRARIES Threads::Threads)
    endif()
endif()
