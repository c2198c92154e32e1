#ifndef VEXLOR_INTERFACE_UTILITY_ATTRIBUTEXML_H
#define VEXLOR_INTERFACE_UTILITY_ATTRIBUTEXML_H

#include <string>

namespace Vexlor {

/// One attribute of a parameter-file element, entity references replaced.
struct AttributeXML {
    AttributeXML(std::string name, std::string value)
        : name_(std::move(name)), value_(std::move(value)) {}

    std::string name_;
    std::string value_;
};

}  // namespace Vexlor

#endif
