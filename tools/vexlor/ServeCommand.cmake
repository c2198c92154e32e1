# vexlor serve, built only when libmicrohttpd is found: its sources join vexlor_cli,
# the page's files are compiled into the command.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(MICROHTTPD QUIET IMPORTED_TARGET libmicrohttpd)
endif()
if(NOT MICROHTTPD_FOUND)
    message(STATUS "libmicrohttpd not found (Debian: libmicrohttpd-dev): vexlor serve is left out")
    return()
endif()
# The tests of serve join the build when it does.
set_property(GLOBAL PROPERTY VEXLOR_HAVE_SERVE ON)

set(_web ${CMAKE_CURRENT_SOURCE_DIR}/web)
set(_assets ${_web}/index.html ${_web}/serve.css ${_web}/serve.js)
set(_embedded ${CMAKE_CURRENT_BINARY_DIR}/WebAssetData.cpp)
# A list cannot pass through the command line whole: "|" separates the files.
string(REPLACE ";" "|" _inputs "${_assets}")
add_custom_command(OUTPUT ${_embedded}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${_embedded} -DINPUTS=${_inputs} -P ${_web}/embed.cmake
    DEPENDS ${_assets} ${_web}/embed.cmake
    COMMENT "Embedding the page of vexlor serve"
    VERBATIM)

target_sources(vexlor_cli PRIVATE
    HeaderDeadline.cpp HeaderDeadline.h
    MetricsText.cpp MetricsText.h
    RenderCache.cpp RenderCache.h
    ServeCommand.cpp ServeCommand.h
    SnapshotJson.cpp SnapshotJson.h
    WebAssets.h
    WebRoutes.cpp WebRoutes.h
    WebServer.cpp WebServer.h
    ${_embedded})
target_link_libraries(vexlor_cli PRIVATE PkgConfig::MICROHTTPD)
target_compile_definitions(vexlor_cli PUBLIC VEXLOR_HAVE_SERVE=1)
