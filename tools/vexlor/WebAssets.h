#ifndef VEXLOR_TOOLS_VEXLOR_WEBASSETS_H
#define VEXLOR_TOOLS_VEXLOR_WEBASSETS_H

#include <cstddef>
#include <string>

namespace VexlorCli {

// One file of the page of vexlor serve, compiled into the command from
// tools/vexlor/web, so that the page needs nothing from elsewhere.
struct WebAsset {
    const char* path;  // as requested: "/" for the page, "/serve.js", ...
    const char* contentType;
    const unsigned char* data;
    size_t size;

    // nullptr for a path that names no file of the page.
    static const WebAsset* find(const std::string& path) noexcept;
};

}  // namespace VexlorCli

#endif
