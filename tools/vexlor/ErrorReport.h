#ifndef VEXLOR_TOOLS_VEXLOR_ERRORREPORT_H
#define VEXLOR_TOOLS_VEXLOR_ERRORREPORT_H

#include <vexlor/vexlor.h>

#include <string>

namespace VexlorCli {

// How the tool tells a failure: one line, "<code> <category>: <message>" for the
// library's exceptions.
class ErrorReport {
public:
    static const char* categoryName(Vexlor::ErrorCategory category) noexcept;
    static std::string describe(const Vexlor::VexlorException& ex);
    // Library messages may span lines (XML_EXPRESSION_MISMATCH does); a report never.
    static std::string oneLine(std::string text);
};

}  // namespace VexlorCli

#endif
