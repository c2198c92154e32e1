/*
 * Turns a library exception into a one-line report: describe puts the numeric code and the
 * category's name before the message, which oneLine flattens.
 */
#include "ErrorReport.h"

#include <algorithm>

namespace VexlorCli {

const char* ErrorReport::categoryName(Vexlor::ErrorCategory category) noexcept {
    using namespace Vexlor;
    switch (category) {
        case CLIENT_SYSTEM_FAULT:
            return "CLIENT_SYSTEM_FAULT";
        case PLC_SYSTEM_FAULT:
            return "PLC_SYSTEM_FAULT";
        case CNV_SYSTEM_FAULT:
            return "CNV_SYSTEM_FAULT";
        case XML_PARSING_FAULT:
            return "XML_PARSING_FAULT";
        case DATA_FAULT:
            return "DATA_FAULT";
        case PARAM_FAULT:
            return "PARAM_FAULT";
        case COMM_FAULT:
            return "COMM_FAULT";
        case CONFIG_FAULT:
            return "CONFIG_FAULT";
        case DIAG_FAULT:
            return "DIAG_FAULT";
        case NO_FAULT:
            return "NO_FAULT";
        case UNKNOWN_FAULT:
            break;
    }
    // Reached for UNKNOWN_FAULT and for a value that matches no case, so the caller gets a name
    // either way.
    return "UNKNOWN_FAULT";
}

std::string ErrorReport::describe(const Vexlor::VexlorException& ex) {
    return std::to_string(static_cast<int>(ex.getCode())) + " " + categoryName(ex.getCategory()) +
           ": " + oneLine(ex.getMessage());
}

std::string ErrorReport::oneLine(std::string text) {
    // The line breaks must become blanks before the trimming, which removes only blanks: "bad\r\n"
    // turns into "bad" and two blanks, then "bad".
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace VexlorCli
