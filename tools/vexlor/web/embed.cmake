# Writes OUTPUT, a C++ file holding the files INPUTS as byte arrays, found by the
# path they are served on ("/" for index.html, "/NAME" for the others).
string(REPLACE "|" ";" INPUTS "${INPUTS}")
set(_arrays "")
set(_entries "")
set(_n 0)
foreach(_file IN LISTS INPUTS)
    get_filename_component(_name ${_file} NAME)
    get_filename_component(_ext ${_file} LAST_EXT)
    file(READ ${_file} _hex HEX)
    string(LENGTH "${_hex}" _hexLength)
    math(EXPR _size "${_hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
    if(_ext STREQUAL ".html")
        set(_type "text/html; charset=utf-8")
    elseif(_ext STREQUAL ".css")
        set(_type "text/css; charset=utf-8")
    else()
        set(_type "text/javascript; charset=utf-8")
    endif()
    set(_path "/${_name}")
    if(_name STREQUAL "index.html")
        set(_path "/")
    endif()
    string(APPEND _arrays "const unsigned char asset${_n}[] = {${_bytes}};\n")
    string(APPEND _entries "    {\"${_path}\", \"${_type}\", asset${_n}, ${_size}},\n")
    math(EXPR _n "${_n} + 1")
endforeach()
file(WRITE ${OUTPUT} "// Generated from tools/vexlor/web by embed.cmake.
#include \"WebAssets.h\"

namespace VexlorCli {
namespace {
${_arrays}
const WebAsset assets[] = {
${_entries}};
}  // namespace

const WebAsset* WebAsset::find(const std::string& path) noexcept {
    for (const WebAsset& asset : assets)
        if (path == asset.path) return &asset;
    return nullptr;
}

}  // namespace VexlorCli
")
