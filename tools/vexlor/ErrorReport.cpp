/*
 * Turns a library exception into a single line of text with its code, category and message.
 */
#include "ErrorReport.h"

#include <algorithm>

namespace VexlorCli {

const char* ErrorReport::categoryName(Vexlor::ErrorCategory category) noexcept {
    return Vexlor::VexlorException::categoryName(category);
}

std::string ErrorReport::describe(const Vexlor::VexlorException& ex) {
    return std::to_string(static_cast<int>(ex.getCode())) + " " + categoryName(ex.getCategory()) +
           ": " + oneLine(ex.getMessage());
}

std::string ErrorReport::oneLine(std::string text) {
    // Each line break becomes one blank, so "a\r\nb\n" ends as "a  b" once the trailing blanks are
    // cut.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace VexlorCli
