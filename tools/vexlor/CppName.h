#ifndef VEXLOR_TOOLS_VEXLOR_CPPNAME_H
#define VEXLOR_TOOLS_VEXLOR_CPPNAME_H

#include <string>

namespace VexlorCli {

// Names from a parameter file become C++ names and string literals of generated
// code: only what is plainly safe passes.
class CppName {
public:
    // A letter, then letters, digits and single underscores; no keyword.
    static bool isIdentifier(const std::string& name);
    // Letters, digits, '.', '-', '_' (host names, versions, file names), not empty.
    static bool isPlainText(const std::string& text);
    // "testDevice1" -> "TestDevice1".
    static std::string capitalized(const std::string& name);
    // "ALLTYPES" for a header guard.
    static std::string upper(const std::string& name);
};

}  // namespace VexlorCli

#endif
