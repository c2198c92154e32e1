#include <vexlor/interface/utility/ElementXML.h>

#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

std::string ElementXML::getAttribute(const std::string& attributeName) const {
    for (const auto& attribute : attributeList_)
        if (attribute->name_ == attributeName) return attribute->value_;
    throw VexlorException(VEXLOR_HERE, "The XML Attribute " + attributeName + " was not found");
}

bool ElementXML::hasAttribute(const std::string& attributeName) const {
    for (const auto& attribute : attributeList_)
        if (attribute->name_ == attributeName) return true;
    return false;
}

}  // namespace Vexlor
