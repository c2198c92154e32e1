#ifndef VEXLOR_INTERFACE_UTILITY_ELEMENTXML_H
#define VEXLOR_INTERFACE_UTILITY_ELEMENTXML_H

#include <vexlor/interface/utility/AttributeXML.h>

#include <memory>
#include <string>
#include <vector>

namespace Vexlor {

// A parameter-file element copied out of libxml2. Copies share their attribute and
// child objects, which live as long as the last element that refers to them.
class ElementXML {
public:
    std::string getAttribute(const std::string& attributeName) const;
    bool hasAttribute(const std::string& attributeName) const;

    std::string name_;
    std::string value_;
    std::vector<std::shared_ptr<AttributeXML>> attributeList_;
    std::vector<std::shared_ptr<ElementXML>> childList_;
};

using ElementXMLVector = std::vector<std::unique_ptr<ElementXML>>;

}  // namespace Vexlor

#endif
