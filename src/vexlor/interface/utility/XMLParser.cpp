/*
 * Turns a parameter text into ElementXML trees that own their data, with libxml2 doing the
 * parsing, the XPath queries and the schema checks. Each text goes through loadDocument, which
 * counts attributes, parses with some handlers of its own and gives either a document or a filled
 * XMLFailure; fillElement then copies the nodes out before the document is freed. init() has to
 * run first, as the constructor and readText throw without it. Objects of libxml2 are held by
 * unique_ptr types, declared in the order in which they depend on each other.
 */
#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/interface/utility/XMLParser.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace Vexlor {

namespace {

std::atomic<bool> isInitialized_{false};

// The deleters bind each libxml2 type to its own release function, so that an early return or an
// exception leaks nothing. Freeing a document frees its nodes too: an xmlNode pointer is borrowed
// and ends with its DocPtr.
struct DocFree {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
struct ContextFree {
    void operator()(xmlXPathContext* context) const noexcept { xmlXPathFreeContext(context); }
};
struct ObjectFree {
    void operator()(xmlXPathObject* object) const noexcept { xmlXPathFreeObject(object); }
};
// For strings that libxml2 allocates and hands over, as xmlNodeListGetString does; they go back
// through xmlFree, not delete.
struct XmlCharFree {
    void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};
struct ParserContextFree {
    void operator()(xmlParserCtxt* context) const noexcept { xmlFreeParserCtxt(context); }
};
struct SchemaParserFree {
    void operator()(xmlSchemaParserCtxt* context) const noexcept {
        xmlSchemaFreeParserCtxt(context);
    }
};
struct SchemaFree {
    void operator()(xmlSchema* schema) const noexcept { xmlSchemaFree(schema); }
};
struct SchemaValidFree {
    void operator()(xmlSchemaValidCtxt* context) const noexcept { xmlSchemaFreeValidCtxt(context); }
};

using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using ContextPtr = std::unique_ptr<xmlXPathContext, ContextFree>;
using ObjectPtr = std::unique_ptr<xmlXPathObject, ObjectFree>;
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharFree>;
using ParserContextPtr = std::unique_ptr<xmlParserCtxt, ParserContextFree>;
using SchemaParserPtr = std::unique_ptr<xmlSchemaParserCtxt, SchemaParserFree>;
using SchemaPtr = std::unique_ptr<xmlSchema, SchemaFree>;
using SchemaValidPtr = std::unique_ptr<xmlSchemaValidCtxt, SchemaValidFree>;

// Null becomes an empty string, since libxml2 leaves a missing prefix or content null. After this,
// an absent text and an empty one look alike.
std::string toString(const xmlChar* text) {
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// An attribute's text: its one text node as it stands, else libxml2's joined form.
std::string attributeText(const xmlAttr* attr) {
    const xmlNode* text = attr->children;
    if (text == nullptr) return std::string();
    if (text->next == nullptr && text->type == XML_TEXT_NODE) return toString(text->content);
    const XmlCharPtr value(xmlNodeListGetString(attr->doc, text, 1));
    return toString(value.get());
}

// The parameter file comes from outside: no network access, no external entities,
// and no parser chatter on standard error; lines beyond 65,535 are counted too.
constexpr int parseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;

// Empty functions rather than null pointers: xmlSetGenericErrorFunc takes null as a call for its
// default handler, which prints.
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
    // Has to run on the thread that ran the constructor, because the handlers belong to a thread;
    // a local object on the stack sees to that.
    ~QuietXmlErrors() {
        xmlSetGenericErrorFunc(genericContext_, generic_);
        xmlSetStructuredErrorFunc(structuredContext_, structured_);
    }
    // A copy would put the handlers back a second time, perhaps over others set in between.
    QuietXmlErrors(const QuietXmlErrors&) = delete;
    QuietXmlErrors& operator=(const QuietXmlErrors&) = delete;

private:
    xmlGenericErrorFunc generic_;
    void* genericContext_;
    xmlStructuredErrorFunc structured_;
    void* structuredContext_;
};

const char* const declarationRefused =
    "a DTD internal subset or an entity declaration is not accepted";

// What the parse met: a declaration, and the first error libxml2 raised (it keeps
// only the last one, often a consequence). Kept in the context's application field.
struct Refusal {
    long line{0};
    long column{0};
    bool hasError{false};
    XMLFailure firstError;
};

void refuseHere(xmlParserCtxt* context) {
    auto* refusal = static_cast<Refusal*>(context->_private);
    if (refusal->line == 0) {
        refusal->line = context->input != nullptr ? context->input->line : 1;
        refusal->column = context->input != nullptr ? context->input->col : 1;
    }
    // Stopped before a single declaration is stored, so that nothing can expand later.
    xmlStopParser(context);
}

// Called for every DOCTYPE, with the input at its internal subset when there is one.
void checkInternalSubset(void* opaque, const xmlChar* name, const xmlChar* externalId,
                         const xmlChar* systemId) {
    auto* context = static_cast<xmlParserCtxt*>(opaque);
    // libxml2's own handler still records the DOCTYPE. One with just a system identifier passes,
    // and its file is not loaded, since parseOptions does not ask for that; one followed by '[' is
    // refused at the bracket.
    xmlSAX2InternalSubset(opaque, name, externalId, systemId);
    if (context->input != nullptr && context->input->cur != nullptr && *context->input->cur == '[')
        refuseHere(context);
}

// Takes the place of libxml2's own handler and does not call it, so the entity never enters the
// document.
void refuseEntity(void* opaque, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    refuseHere(static_cast<xmlParserCtxt*>(opaque));
}

// libxml2 ends its messages with a line feed, which would break up the one-line text of
// raiseUnparsed. A missing or blank message gives the general reason instead.
std::string reasonOf(const xmlError* error) {
    std::string reason = error != nullptr && error->message != nullptr ? error->message : "";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return reason.empty() ? std::string("not a well-formed document") : reason;
}

void keepFirstError(void* opaque, xmlErrorPtr error) {
    auto* context = static_cast<xmlParserCtxt*>(opaque);
    auto* refusal = static_cast<Refusal*>(context->_private);
    // Warnings do not count, and a later error leaves the first in place. An error kept here is
    // not yet a refusal: loadDocument uses it only when the document is missing or not well
    // formed.
    if (refusal->hasError || error == nullptr || error->level < XML_ERR_ERROR) return;
    refusal->hasError = true;
    refusal->firstError = {error->line, error->int2, reasonOf(error)};
}

// libxml2 keeps an element's line in 16 bits and finds larger ones from the text
// around it, which blank removal takes away: the whole line goes to the node's
// application field.
void startElement(void* opaque, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                  int namespaceCount, const xmlChar** namespaces, int attributeCount,
                  int defaultedCount, const xmlChar** attributes) {
    // The element has to be built first: only after this call is context->node the element just
    // opened.
    xmlSAX2StartElementNs(opaque, localname, prefix, uri, namespaceCount, namespaces,
                          attributeCount, defaultedCount, attributes);
    auto* context = static_cast<xmlParserCtxt*>(opaque);
    // The number is stored in the pointer itself, which must not be followed; lineOf turns it
    // back.
    if (context->node != nullptr && context->input != nullptr)
        context->node->_private =
            reinterpret_cast<void*>(static_cast<intptr_t>(context->input->line));
}

// Lines count from 1, so a null field means that no line was stored, and libxml2's own figure is
// the fallback.
long lineOf(const xmlNode* node) {
    if (node->_private != nullptr)
        return static_cast<long>(reinterpret_cast<intptr_t>(node->_private));
    return xmlGetLineNo(node);
}

// Skips from `at` past the first `end`; false when the text ends first.
bool skipPast(const std::string& text, size_t& at, const char* end) {
    // On success `at` stands on the character after `end`: in "ab;c", searched from 0 for ";", it
    // becomes 3. On failure it is unchanged.
    const size_t found = text.find(end, at);
    if (found == std::string::npos) return false;
    at = found + std::strlen(end);
    return true;
}

// Counts the attributes of every start tag (its "=" outside quoted values), one pass over
// the text; comments, CDATA, processing instructions and declarations are skipped. A text
// that breaks off is libxml2's to refuse.
bool attributesWithinLimit(const std::string& text, XMLFailure& failure) {
    long line = 1;
    size_t lineStart = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n') {
            ++line;
            lineStart = at + 1;
            continue;
        }
        if (text[at] != '<' || at + 1 >= text.size()) continue;
        const long tagLine = line;
        // Counted from 1: with a line feed at index 3, lineStart is 4, and a '<' at index 5 is in
        // column 2. Both values are kept now because the tag may run over several lines.
        const long tagColumn = static_cast<long>(at - lineStart + 1);
        if (text.compare(at, 4, "<!--") == 0 || text.compare(at, 9, "<![CDATA[") == 0 ||
            text[at + 1] == '?' || text[at + 1] == '!') {
            // The order of the tests matters: comments and CDATA sections begin with "<!" too, so
            // they come before the plain declaration, which ends at the first '>'.
            const char* end = text.compare(at, 4, "<!--") == 0        ? "-->"
                              : text.compare(at, 9, "<![CDATA[") == 0 ? "]]>"
                              : text[at + 1] == '?'                   ? "?>"
                                                                      : ">";
            size_t past = at + 2;
            if (!skipPast(text, past, end)) return true;
            // The skipped stretch may hold line feeds; without this count, the place reported for
            // a later tag would be wrong.
            for (size_t k = at; k < past; ++k)
                if (text[k] == '\n') ++line, lineStart = k + 1;
            // One back, because the loop's own ++at follows.
            at = past - 1;
            continue;
        }
        // A '>' or '=' inside quotes is part of a value: a tag with b="x=1>" and c='2' counts 2
        // attributes and ends after the second. An end tag runs through the same loop and, having
        // no '=', counts 0.
        size_t attributes = 0;
        char quote = 0;
        for (++at; at < text.size() && (quote != 0 || text[at] != '>'); ++at) {
            const char c = text[at];
            if (c == '\n') ++line, lineStart = at + 1;
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=' && ++attributes > XMLParser::maxAttributes) {
                // Reached at the 257th attribute, so an element with exactly 256 passes. The place
                // given is that of the tag's '<', not of the attribute.
                failure = {tagLine, tagColumn,
                           "an element with more than " + std::to_string(XMLParser::maxAttributes) +
                               " attributes"};
                return false;
            }
        }
    }
    return true;
}

// The one way a parameter text becomes a libxml2 document.
DocPtr loadDocument(const std::string& text, XMLFailure& failure, int moreOptions = 0) {
    if (!attributesWithinLimit(text, failure)) return nullptr;
    const ParserContextPtr context(xmlNewParserCtxt());
    if (!context || context->sax == nullptr) {
        failure = {0, 0, "no memory for the parser"};
        return nullptr;
    }
    // The handlers find this object through the context's _private, so it is attached before the
    // parse begins and has to live until the parse ends.
    Refusal refusal;
    context->_private = &refusal;
    // Just these four handlers are replaced; the rest of libxml2's SAX2 set goes on building the
    // tree.
    context->sax->internalSubset = checkInternalSubset;
    context->sax->entityDecl = refuseEntity;
    context->sax->serror = keepFirstError;
    context->sax->startElementNs = startElement;
    DocPtr doc(xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr,
                                 nullptr, parseOptions | moreOptions));
    // Asked first: stopping the parser can leave an error or a partial document behind, and the
    // declaration is the reason to report.
    if (refusal.line != 0) {
        failure = {refusal.line, refusal.column, declarationRefused};
        return nullptr;
    }
    // An error alone does not refuse the text: libxml2 reports a namespace error, for one, while
    // wellFormed stays set, and such a document is accepted.
    if ((!doc || context->wellFormed == 0) && refusal.hasError) {
        failure = refusal.firstError;
        return nullptr;
    }
    // Here keepFirstError has kept nothing, so the context's last error is asked. With none there
    // either, the place is 0 and reasonOf gives its general text.
    if (!doc || context->wellFormed == 0) {
        const xmlError* error = xmlCtxtGetLastError(context.get());
        failure = {error != nullptr ? error->line : 0, error != nullptr ? error->int2 : 0,
                   reasonOf(error)};
        return nullptr;
    }
    return doc;
}

// `opaque` is the vector registered together with this handler; it has to live as long as the
// context that reports into it.
void collectFailure(void* opaque, xmlErrorPtr error) {
    static_cast<std::vector<XMLFailure>*>(opaque)->push_back(
        {error != nullptr ? error->line : 0, error != nullptr ? error->int2 : 0, reasonOf(error)});
}

std::vector<XMLFailure> validateDocument(xmlDoc* doc, const std::string& schemaFile) {
    std::vector<XMLFailure> failures;
    const SchemaParserPtr parser(xmlSchemaNewParserCtxt(schemaFile.c_str()));
    if (parser) xmlSchemaSetParserStructuredErrors(parser.get(), collectFailure, &failures);
    const SchemaPtr schema(parser ? xmlSchemaParse(parser.get()) : nullptr);
    // Whatever was collected while the schema was read is dropped here in favour of one failure
    // that names the schema file.
    if (!schema) return {{0, 0, "the XML Schema " + schemaFile + " cannot be read"}};
    // Declared after the schema and so freed before it, as the validation context points into the
    // schema.
    const SchemaValidPtr validation(xmlSchemaNewValidCtxt(schema.get()));
    if (!validation) return {{0, 0, "no memory for the schema validation"}};
    xmlSchemaSetValidStructuredErrors(validation.get(), collectFailure, &failures);
    // Zero means valid. Any other result, an internal error included, must leave at least one
    // failure, because an empty list reads as a valid document.
    if (xmlSchemaValidateDoc(validation.get(), doc) != 0 && failures.empty())
        failures.push_back({0, 0, "the document does not follow " + schemaFile});
    return failures;
}

}  // namespace

void XMLParser::init() {
    // libxml2 is set up before the flag changes, so that a thread that reads true also finds the
    // library ready.
    xmlInitParser();
    isInitialized_ = true;
}

XMLParser::XMLParser(const std::string& fileName, bool validateFile) : fileName_(fileName) {
    if (!isInitialized_)
        throw VexlorException(VEXLOR_HERE,
                              "Vexlor XML-Parser needs to be initialized before usage!");
    // A check at construction only: the stream is closed again at once. With validateFile false, a
    // missing file shows up at the first read instead.
    if (validateFile && !std::ifstream(fileName_).is_open())
        throw VexlorException(VEXLOR_HERE, "The Parameter File " + fileName_ + " was not found");
}

std::optional<ElementXMLVector> XMLParser::getElementsFromXPath(
    const std::string& xpathExpression) const {
    // Declared first and so destroyed last, also when an exception leaves the function: the
    // handlers stay quiet while the libxml2 objects below are freed.
    const QuietXmlErrors quiet;
    const std::optional<std::string> text = readFile(fileName_);
    // This reason stands only when there is no text; loadDocument writes its own when it refuses.
    XMLFailure failure{0, 0, "the file cannot be read"};
    const DocPtr doc(text ? loadDocument(*text, failure) : nullptr);
    if (!doc) raiseUnparsed(fileName_, failure);

    // The context and the result point into the document, and the reverse order of destruction
    // frees it last. No namespace prefix is registered, so an expression that uses one of the
    // document's own prefixes does not evaluate.
    const ContextPtr context(xmlXPathNewContext(doc.get()));
    if (!context) return std::nullopt;
    const ObjectPtr result(xmlXPathEvalExpression(
        reinterpret_cast<const xmlChar*>(xpathExpression.c_str()), context.get()));
    // An expression that cannot be evaluated, a result that is no node set, such as count(//a),
    // and a set without nodes all end as nullopt; the caller cannot tell them apart.
    if (!result || result->nodesetval == nullptr || result->nodesetval->nodeNr == 0)
        return std::nullopt;

    ElementXMLVector elements;
    const xmlNodeSet* nodes = result->nodesetval;
    for (int i = 0; i < nodes->nodeNr; ++i) {
        auto element = std::make_unique<ElementXML>();
        // Each match is copied with its whole subtree, so a match inside another match appears
        // twice: by itself and within its ancestor. A null source leaves these elements without a
        // file name.
        fillElement(nodes->nodeTab[i], *element, nullptr);
        elements.push_back(std::move(element));
    }
    return elements;
}

ElementXMLVector XMLParser::getElementsFromXPath_throwIfEmpty(
    const std::string& xpathExpression) const {
    std::optional<ElementXMLVector> elements = getElementsFromXPath(xpathExpression);
    if (!elements)
        throw VexlorException(
            VEXLOR_HERE, "The xpathExpression: '" + xpathExpression + "' did not find a match");
    // getElementsFromXPath is virtual: the one above gives nullopt rather than an empty vector,
    // but an override may return one.
    if (elements->empty())
        throw VexlorException(VEXLOR_HERE, "The xpathExpression: '" + xpathExpression +
                                               "' returned an empty collection of xml-Elements");
    return std::move(*elements);
}

ElementXML XMLParser::getFirstElementFromXPath(const std::string& xpathExpression) const {
    // The vector is a temporary that ends with this statement, so the element is copied out.
    // front() has an element to give, since the call throws when there is none. All matches are
    // converted, not just the first.
    return *getElementsFromXPath_throwIfEmpty(xpathExpression).front();
}

std::optional<std::string> XMLParser::readFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    return readStream(in, fileName);
}

// In pieces, so that an endless source stops at the limit instead of filling memory.
std::optional<std::string> XMLParser::readStream(std::istream& in, const std::string& name) {
    std::string text;
    char piece[65536];
    // The last, short piece makes read() fail yet leaves its bytes in gcount(): 70,000 bytes come
    // as 65,536 and then 4,464. The next read gets 0 and ends the loop.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        text.append(piece, static_cast<size_t>(in.gcount()));
        if (text.size() > maxFileBytes)
            throw VexlorException(VEXLOR_HERE, "The Parameter File " + name + " is larger than " +
                                                   std::to_string(maxFileBytes >> 20) + " MiB");
    }
    // Reaching the end sets the fail bit as well, so only the bad bit tells a real read error; the
    // partial text is then dropped.
    if (in.bad()) return std::nullopt;
    return text;
}

std::shared_ptr<const ElementXML> XMLParser::readDocument() const {
    const std::optional<std::string> text = readFile(fileName_);
    XMLFailure failure{0, 0, "the file cannot be read"};
    std::shared_ptr<const ElementXML> root;
    if (text) root = readText(*text, fileName_, failure);
    if (!root) raiseUnparsed(fileName_, failure);
    return root;
}

void XMLParser::raiseUnparsed(const std::string& fileName, const XMLFailure& failure) {
    std::string where;
    if (failure.line != 0)
        where =
            ": line " + std::to_string(failure.line) + ", column " + std::to_string(failure.column);
    throw VexlorException(VEXLOR_HERE, "The Parameter File " + fileName + " could not be parsed" +
                                           where + ": " + failure.reason);
}

std::shared_ptr<const ElementXML> XMLParser::readText(const std::string& text,
                                                      const std::string& source,
                                                      XMLFailure& failure) {
    std::vector<XMLFailure> unused;
    // An empty schema name skips the validation, so `unused` stays empty.
    return readText(text, source, failure, "", unused);
}

std::shared_ptr<const ElementXML> XMLParser::readText(const std::string& text,
                                                      const std::string& source,
                                                      XMLFailure& failure,
                                                      const std::string& schemaFile,
                                                      std::vector<XMLFailure>& violations) {
    if (!isInitialized_)
        throw VexlorException(VEXLOR_HERE,
                              "Vexlor XML-Parser needs to be initialized before usage!");
    // The text need not come from readStream, so the limit is checked again, here as a failure and
    // not an exception. It also keeps the size within the int that loadDocument casts it to.
    if (text.size() > maxFileBytes) {
        failure = {0, 0, "the file is larger than " + std::to_string(maxFileBytes >> 20) + " MiB"};
        return nullptr;
    }
    const QuietXmlErrors quiet;
    // Blank text between elements is nobody's value: not kept, it would be most of the
    // document's nodes.
    const DocPtr doc = loadDocument(text, failure, XML_PARSE_NOBLANKS);
    if (!doc) return nullptr;
    const xmlNode* rootNode = xmlDocGetRootElement(doc.get());
    if (rootNode == nullptr) {
        failure = {1, 1, "the document has no root element"};
        return nullptr;
    }
    // Violations do not refuse the text: the tree is built and returned all the same, and the
    // caller has to look at both.
    if (!schemaFile.empty()) violations = validateDocument(doc.get(), schemaFile);
    auto root = std::make_shared<ElementXML>();
    // One string holds the source name for the whole tree; the elements share it.
    fillElement(rootNode, *root, std::make_shared<const std::string>(source));
    return root;
}

std::vector<XMLFailure> XMLParser::validateText(const std::string& text,
                                                const std::string& schemaFile) {
    const QuietXmlErrors quiet;
    XMLFailure failure;
    const DocPtr doc = loadDocument(text, failure);
    // A text that is refused gives one failure with its place, so it cannot pass for a text
    // without violations.
    if (!doc) return {failure};
    return validateDocument(doc.get(), schemaFile);
}

void XMLParser::fillElement(const void* opaqueNode, ElementXML& element,
                            const std::shared_ptr<const std::string>& source) {
    const xmlNode* node = static_cast<const xmlNode*>(opaqueNode);
    // A selected namespace is an xmlNs, which shares only its type field with
    // xmlNode: read it as what it is.
    if (node->type == XML_NAMESPACE_DECL) {
        const xmlNs* ns = static_cast<const xmlNs*>(opaqueNode);
        element.name_ = toString(ns->prefix);
        element.value_ = toString(ns->href);
        return;
    }
    // Joins the node's direct text and skips child elements: with x before a child and z after it,
    // the value is "xz". A node without children gives null, and the value keeps its default.
    const XmlCharPtr text(xmlNodeListGetString(node->doc, node->children, 1));
    if (text) element.value_ = trimCarrierReturn(toString(text.get()));
    // The local name: a prefix bound to a namespace is not part of it.
    element.name_ = toString(node->name);
    element.source_ = source;

    // Only an element has the attribute field; an attribute or document node
    // selected by the query has something else at that place.
    if (node->type == XML_ELEMENT_NODE) {
        element.line_ = lineOf(node);
        size_t attributes = 0;
        // Counted first, so that the list is allocated once. Namespace declarations are not among
        // the properties and so do not become attributes.
        for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next)
            ++attributes;
        element.attributeList_.reserve(attributes);
        for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
            element.attributeList_.push_back(
                std::make_shared<AttributeXML>(toString(attr->name), attributeText(attr)));
        }
    }
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        auto childElement = std::make_shared<ElementXML>();
        // Recurses as deep as the document nests; libxml2's own depth limit bounds this, and
        // XML_PARSE_HUGE in the options would raise it.
        fillElement(child, *childElement, source);
        element.childList_.push_back(std::move(childElement));
    }
}

std::string XMLParser::trimCarrierReturn(const std::string& s) {
    // Each line feed goes together with the character after it (the indentation
    // the generator writes); one pass, whatever the count of line feeds.
    std::string trimmed;
    trimmed.reserve(s.size());
    // "a\n  b" becomes "a b": the line feed and one space go, the second space stays. Of two line
    // feeds in a row, the second goes as the character after the first. A line feed at the very
    // end just ends the loop.
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n')
            ++i;
        else
            trimmed += s[i];
    }
    return trimmed;
}

}  // namespace Vexlor
