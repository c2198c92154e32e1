#ifndef VEXLOR_INTERFACE_UTILITY_XMLPARSER_H
#define VEXLOR_INTERFACE_UTILITY_XMLPARSER_H

#include <vexlor/interface/utility/ElementXML.h>

#include <optional>
#include <string>

namespace Vexlor {

// XPath queries on one parameter file. Every query parses the file anew, so it sees
// the file as it is now; the elements it returns no longer depend on libxml2.
class XMLParser {
public:
    static void init();
    static void cleanUp();

    XMLParser(const std::string& fileName, bool validateFile);
    virtual ~XMLParser() = default;
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    virtual std::optional<ElementXMLVector> getElementsFromXPath(
        const std::string& xpathExpression) const;
    virtual ElementXML getFirstElementFromXPath(const std::string& xpathExpression) const;
    virtual ElementXMLVector getElementsFromXPath_throwIfEmpty(
        const std::string& xpathExpression) const;

private:
    void fillElement(const void* node, ElementXML& element) const;
    std::string trimCarrierReturn(std::string s) const;
    std::string ConvertInput(const std::string& in, const std::string& encoding) const;

    std::string fileName_;
};

}  // namespace Vexlor

#endif
