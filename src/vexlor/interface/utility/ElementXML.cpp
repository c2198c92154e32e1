/*
 * Finds the attributes of one element by a linear search and reports failed lookups and
 * conversions as VexlorExceptions that say where the element stands. getNumber() builds on
 * getAttribute(), so a missing attribute is reported as missing before a conversion is tried.
 */
#include <vexlor/interface/utility/ElementXML.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

std::string ElementXML::getAttribute(const std::string& attributeName) const {
    // Names compare with case, and the first match wins if a name occurs twice.
    for (const auto& attribute : attributeList_)
        if (attribute->name_ == attributeName) return attribute->value_;
    std::string text = "The XML Attribute " + attributeName + " was not found";
    if (line_ != 0) text += " (" + where() + ")";
    throw VexlorException(VEXLOR_HERE, text);
}

bool ElementXML::hasAttribute(const std::string& attributeName) const {
    for (const auto& attribute : attributeList_)
        if (attribute->name_ == attributeName) return true;
    return false;
}

uint64_t ElementXML::getNumber(const std::string& attributeName, uint64_t min, uint64_t max) const {
    const std::string text = getAttribute(attributeName);
    uint64_t value = 0;
    // Both bounds are inclusive: from 1 to 10, "10" passes, while "11" gets the same refusal as
    // text that is no number.
    if (StringUtilities::readDecimal(text, value) && value >= min && value <= max) return value;
    throw VexlorException(
        VEXLOR_HERE, "Failed to convert the string: '" + text + "' to numeric type (attribute " +
                         attributeName + " of " + where() + ": plain decimal digits from " +
                         std::to_string(min) + " to " + std::to_string(max) + ")");
}

void ElementXML::raiseNamed(const VexlorException& ex, const std::string& text) const {
    std::string detail = text;
    StringUtilities::toLower(detail);
    throw VexlorException(VEXLOR_HERE, ex.getCode(), detail + " (" + where() + ")");
}

std::string ElementXML::where() const {
    std::string text = "element " + name_;
    if (line_ != 0) text += " at line " + std::to_string(line_);
    if (source_) text += " of " + *source_;
    return text;
}

}  // namespace Vexlor
