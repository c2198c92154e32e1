#ifndef VEXLOR_INTERFACE_UTILITY_XMLPARSER_H
#define VEXLOR_INTERFACE_UTILITY_XMLPARSER_H

#include <vexlor/interface/utility/ElementXML.h>

#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vexlor {

// Where and why a text is not a document the reader accepts, as libxml2 says it.
struct XMLFailure {
    long line{0};
    long column{0};
    std::string reason;
};

// Reads one parameter file: as one element tree, or through XPath queries. Every read
// parses the file anew, so it sees the file as it is now; the elements it returns no
// longer depend on libxml2. No entity is ever expanded, and a document that declares
// one, or has a DTD internal subset, is refused: the file comes from outside.
class XMLParser {
public:
    // A parameter file larger than this is refused while it is read, whatever it is
    // (a regular file, a FIFO, a device, standard input): far above any real mapping.
    static constexpr size_t maxFileBytes = size_t{256} << 20;
    // An element with more attributes than this is refused, with its line, before
    // libxml2 sees it: its check of duplicate attributes takes time quadratic in them.
    static constexpr size_t maxAttributes = 256;

    static void init();

    XMLParser(const std::string& fileName, bool validateFile);
    virtual ~XMLParser() = default;
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    virtual std::optional<ElementXMLVector> getElementsFromXPath(
        const std::string& xpathExpression) const;
    virtual ElementXML getFirstElementFromXPath(const std::string& xpathExpression) const;
    virtual ElementXMLVector getElementsFromXPath_throwIfEmpty(
        const std::string& xpathExpression) const;

    // The whole file in one pass: the root element, its line and the file's name on
    // every element.
    std::shared_ptr<const ElementXML> readDocument() const;
    // The same from a text already read; none, and `failure` filled, when refused.
    static std::shared_ptr<const ElementXML> readText(const std::string& text,
                                                      const std::string& source,
                                                      XMLFailure& failure);
    // The same, with the document's violations of the XML Schema `schemaFile` from the
    // same parse.
    static std::shared_ptr<const ElementXML> readText(const std::string& text,
                                                      const std::string& source,
                                                      XMLFailure& failure,
                                                      const std::string& schemaFile,
                                                      std::vector<XMLFailure>& violations);
    // Every violation of the XML Schema `schemaFile` by `text`; a schema that cannot be
    // read is one failure at line 0.
    static std::vector<XMLFailure> validateText(const std::string& text,
                                                const std::string& schemaFile);
    // The file's bytes; none when it cannot be read. One larger than maxFileBytes
    // raises: "The Parameter File F is larger than 256 MiB".
    static std::optional<std::string> readFile(const std::string& fileName);
    // The same from a stream already open (standard input), named `name` in the refusal.
    static std::optional<std::string> readStream(std::istream& in, const std::string& name);

    // "The Parameter File F could not be parsed: line L, column C: reason".
    [[noreturn]] static void raiseUnparsed(const std::string& fileName, const XMLFailure& failure);

    static std::string trimCarrierReturn(const std::string& s);

private:
    static void fillElement(const void* node, ElementXML& element,
                            const std::shared_ptr<const std::string>& source);
    std::string fileName_;
};

}  // namespace Vexlor

#endif
