# Debian packages, made by `make package` (cpack -G DEB), one per install component:
#
#   libvexlor<SOVERSION>  runtime      the shared library
#   libvexlor-dev         development  headers, CMake package, vexlor.pc, the .so link
#   vexlor-tools          tools        the command-line tools
#   python3-vexlor        python       the Python package vexlor, its example
#
# Snap7 is linked into the library and its symbols hidden (src/CMakeLists.txt), so no
# package needs a Snap7 install. The dependencies on Debian's libraries (libxml2,
# libmodbus, the C and C++ run-times) come from dpkg-shlibdeps, which reads what each
# binary links and the symbol versions it uses; the packages of our own name each
# other with the exact version.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexlor)
set(CPACK_PACKAGE_VENDOR Vexlor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vexlor developers <vexlor@example.org>")
# Each package's description below starts with its own summary line; CPack puts a
# common summary in front of them all unless the summary is its default text.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENTS_ALL runtime development)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvexlor${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION "${PROJECT_DESCRIPTION}\n"
    "Reads and writes the variables of programmable logic controllers as typed\n"
    "values and moves them in whole memory blocks: Siemens S7 through its own S7\n"
    "client (Snap7's built in as a second engine), Schneider, Digi and Beckhoff\n"
    "through its own Modbus/TCP client.\n"
    "A controller is described by its XML parameter file (.vexlorparam).")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvexlor-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Development files of the Vexlor library\n"
    "The headers, the CMake package (find_package(Vexlor), target Vexlor::vexlor)\n"
    "and the pkg-config file vexlor.pc. Building a client needs neither libxml2's\n"
    "nor Snap7's development files.")

if(TARGET vexlor-plcsim)
    list(APPEND CPACK_COMPONENTS_ALL tools)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vexlor-tools)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
    # The tools hold the library's static form, as the Python module does; their packages
    # still depend on the runtime package of their version, so that installing them
    # brings the library for clients too.
    set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
    if(EXISTS "${PROJECT_SOURCE_DIR}/tools/vexlor/CMakeLists.txt")
        string(CONCAT CPACK_COMPONENT_TOOLS_DESCRIPTION "Command-line tools of Vexlor\n"
            "vexlor, which inspects parameter files and reads, writes and diagnoses\n"
            "controllers, and vexlor-plcsim, a controller simulator that serves the\n"
            "memory a parameter file describes over S7 and Modbus/TCP.")
    else()
        string(CONCAT CPACK_COMPONENT_TOOLS_DESCRIPTION "Command-line tools of Vexlor\n"
            "vexlor-plcsim, a controller simulator that serves the memory a parameter\n"
            "file describes over S7 and Modbus/TCP.")
    endif()
endif()

if(TARGET vexlor_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vexlor)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
    # The compiled module is made for one Python version (its file name says which).
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (>= ${VEXLOR_PYTHON_ABI}~), python3 (<< ${VEXLOR_PYTHON_ABI_NEXT})")
    string(CONCAT CPACK_COMPONENT_PYTHON_DESCRIPTION "Python module of Vexlor\n"
        "The package vexlor: controllers, devices and typed registers of the Vexlor\n"
        "library for scripts, with type stubs; numpy arrays where python3-numpy is\n"
        "installed. An example is in /usr/share/doc/python3-vexlor/examples.")
endif()

get_target_property(_vexlor_snap7 Snap7::snap7 IMPORTED_LOCATION)
set(_vexlor_snap7_kind shared)
if(_vexlor_snap7 MATCHES "\\.a$")
    set(_vexlor_snap7_kind static)
else()
    message(WARNING "Snap7 is a shared library (${_vexlor_snap7}): the package "
        "libvexlor${PROJECT_VERSION_MAJOR} then needs it installed, and no Debian "
        "package provides it. Point SNAP7_ROOT at a node-snap7 folder to link it in.")
endif()

# Each package's copyright file (Debian policy): ours, and Snap7's for the binaries
# that hold it.
foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${_component} _upper)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}
        COMPONENT ${_component})
endforeach()

include(CPack)

# What tests/package/package-check.sh needs to know of this build.
set(_vexlor_check_flags "")
if(VEXLOR_SANITIZE)
    set(_vexlor_check_flags "-fsanitize=address,undefined")
elseif(VEXLOR_TSAN)
    set(_vexlor_check_flags "-fsanitize=thread")
endif()
set(_vexlor_check_tools "")
if("tools" IN_LIST CPACK_COMPONENTS_ALL)
    set(_vexlor_check_tools 1)
endif()
set(_vexlor_check_python "")
if("python" IN_LIST CPACK_COMPONENTS_ALL)
    set(_vexlor_check_python "${VEXLOR_PYTHON_EXECUTABLE}")
endif()
file(WRITE "${PROJECT_BINARY_DIR}/package-check.env"
    "version='${PROJECT_VERSION}'\n"
    "soversion='${PROJECT_VERSION_MAJOR}'\n"
    "libdir='${CMAKE_INSTALL_LIBDIR}'\n"
    "cxx='${CMAKE_CXX_COMPILER}'\n"
    "flags='${_vexlor_check_flags}'\n"
    "snap7='${_vexlor_snap7_kind}'\n"
    "tools='${_vexlor_check_tools}'\n"
    "python='${_vexlor_check_python}'\n"
    "pythondir='${VEXLOR_PYTHON_INSTALL_DIR}'\n")
