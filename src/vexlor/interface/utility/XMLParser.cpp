#include <vexlor/interface/utility/XMLParser.h>

#include <vexlor/interface/utility/VexlorException.h>

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <atomic>
#include <fstream>
#include <memory>

namespace Vexlor {

namespace {

std::atomic<bool> isInitialized_{false};

struct DocFree {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
struct ContextFree {
    void operator()(xmlXPathContext* context) const noexcept { xmlXPathFreeContext(context); }
};
struct ObjectFree {
    void operator()(xmlXPathObject* object) const noexcept { xmlXPathFreeObject(object); }
};
struct XmlCharFree {
    void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};
struct BufferFree {
    void operator()(xmlBuffer* buffer) const noexcept { xmlBufferFree(buffer); }
};

using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using ContextPtr = std::unique_ptr<xmlXPathContext, ContextFree>;
using ObjectPtr = std::unique_ptr<xmlXPathObject, ObjectFree>;
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharFree>;
using BufferPtr = std::unique_ptr<xmlBuffer, BufferFree>;

std::string toString(const xmlChar* text) {
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// The parameter file comes from outside: no network access, no external entities,
// and no parser chatter on standard error.
constexpr int parseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void ignoreGenericError(void*, const char*, ...) {}
void ignoreStructuredError(void*, xmlErrorPtr) {}

// libxml2 still reports I/O, encoding and XPath errors through its handlers, which
// print to standard error; a query reports its failures itself. The handlers are
// per thread, and the client's own are put back after the query.
class QuietXmlErrors {
public:
    QuietXmlErrors() noexcept
        : generic_(xmlGenericError),
          genericContext_(xmlGenericErrorContext),
          structured_(xmlStructuredError),
          structuredContext_(xmlStructuredErrorContext) {
        xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
        xmlSetStructuredErrorFunc(nullptr, ignoreStructuredError);
    }
    ~QuietXmlErrors() {
        xmlSetGenericErrorFunc(genericContext_, generic_);
        xmlSetStructuredErrorFunc(structuredContext_, structured_);
    }
    QuietXmlErrors(const QuietXmlErrors&) = delete;
    QuietXmlErrors& operator=(const QuietXmlErrors&) = delete;

private:
    xmlGenericErrorFunc generic_;
    void* genericContext_;
    xmlStructuredErrorFunc structured_;
    void* structuredContext_;
};

}  // namespace

void XMLParser::init() {
    xmlInitParser();
    isInitialized_ = true;
}

void XMLParser::cleanUp() { xmlCleanupParser(); }

XMLParser::XMLParser(const std::string& fileName, bool validateFile) : fileName_(fileName) {
    if (!isInitialized_)
        throw VexlorException(VEXLOR_HERE, "Vexlor XML-Parser needs to be initialized before usage!");
    if (validateFile && !std::ifstream(fileName_).is_open())
        throw VexlorException(VEXLOR_HERE, "The Parameter File " + fileName_ + " was not found");
}

std::optional<ElementXMLVector> XMLParser::getElementsFromXPath(
    const std::string& xpathExpression) const {
    const QuietXmlErrors quiet;
    const DocPtr doc(xmlReadFile(fileName_.c_str(), nullptr, parseOptions));
    if (!doc)
        throw VexlorException(VEXLOR_HERE, "The Parameter File " + fileName_ + " could not be parsed");

    const ContextPtr context(xmlXPathNewContext(doc.get()));
    if (!context) return std::nullopt;
    const ObjectPtr result(xmlXPathEvalExpression(
        reinterpret_cast<const xmlChar*>(xpathExpression.c_str()), context.get()));
    if (!result || result->nodesetval == nullptr || result->nodesetval->nodeNr == 0)
        return std::nullopt;

    ElementXMLVector elements;
    const xmlNodeSet* nodes = result->nodesetval;
    for (int i = 0; i < nodes->nodeNr; ++i) {
        auto element = std::make_unique<ElementXML>();
        fillElement(nodes->nodeTab[i], *element);
        elements.push_back(std::move(element));
    }
    return elements;
}

ElementXMLVector XMLParser::getElementsFromXPath_throwIfEmpty(
    const std::string& xpathExpression) const {
    std::optional<ElementXMLVector> elements = getElementsFromXPath(xpathExpression);
    if (!elements)
        throw VexlorException(VEXLOR_HERE, "The xpathExpression: '" + xpathExpression +
                                               "' did not find a match");
    if (elements->empty())
        throw VexlorException(VEXLOR_HERE, "The xpathExpression: '" + xpathExpression +
                                               "' returned an empty collection of xml-Elements");
    return std::move(*elements);
}

ElementXML XMLParser::getFirstElementFromXPath(const std::string& xpathExpression) const {
    return *getElementsFromXPath_throwIfEmpty(xpathExpression).front();
}

void XMLParser::fillElement(const void* opaqueNode, ElementXML& element) const {
    const xmlNode* node = static_cast<const xmlNode*>(opaqueNode);
    // A selected namespace is an xmlNs, which shares only its type field with
    // xmlNode: read it as what it is.
    if (node->type == XML_NAMESPACE_DECL) {
        const xmlNs* ns = static_cast<const xmlNs*>(opaqueNode);
        element.name_ = toString(ns->prefix);
        element.value_ = toString(ns->href);
        return;
    }
    const XmlCharPtr text(xmlNodeListGetString(node->doc, node->children, 1));
    if (text) element.value_ = trimCarrierReturn(toString(text.get()));
    element.name_ = toString(node->name);

    // Only an element has the attribute field; an attribute or document node
    // selected by the query has something else at that place.
    if (node->type == XML_ELEMENT_NODE) {
        for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
            const XmlCharPtr value(xmlGetProp(node, attr->name));
            element.attributeList_.push_back(
                std::make_shared<AttributeXML>(toString(attr->name), toString(value.get())));
        }
    }
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        auto childElement = std::make_shared<ElementXML>();
        fillElement(child, *childElement);
        element.childList_.push_back(std::move(childElement));
    }
}

std::string XMLParser::trimCarrierReturn(std::string s) const {
    // Each line feed goes together with the character after it (the indentation
    // the generator writes).
    for (std::string::size_type pos = s.find('\n'); pos != std::string::npos;
         pos = s.find('\n', pos))
        s.erase(pos, 2);
    return s;
}

std::string XMLParser::ConvertInput(const std::string& in, const std::string& encoding) const {
    xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(encoding.c_str());
    if (handler == nullptr)
        throw VexlorException(VEXLOR_HERE, "The encoding: '" + encoding + "' was not found");
    const BufferPtr input(xmlBufferCreateStatic(const_cast<char*>(in.data()), in.size()));
    const BufferPtr output(xmlBufferCreate());
    const int converted =
        input && output ? xmlCharEncInFunc(handler, output.get(), input.get()) : -1;
    xmlCharEncCloseFunc(handler);
    if (converted < 0)
        throw VexlorException(VEXLOR_HERE, "Failed to convert the xml to: '" + encoding + "'");
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(output.get())),
                       static_cast<size_t>(xmlBufferLength(output.get())));
}

}  // namespace Vexlor
