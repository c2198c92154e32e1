#ifndef VEXLOR_INTERFACE_UTILITY_ELEMENTXML_H
#define VEXLOR_INTERFACE_UTILITY_ELEMENTXML_H

#include <vexlor/interface/utility/AttributeXML.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vexlor {

/// A parameter-file element copied out of libxml2. Copies share their attribute and
/// child objects, which live as long as the last element that refers to them.
///
/// Threads: never changed once read; a tree is shared by the controllers of one file
/// and read from any thread.
class ElementXML {
public:
    std::string getAttribute(const std::string& attributeName) const;
    bool hasAttribute(const std::string& attributeName) const;
    /// The attribute as plain decimal digits (blanks around them allowed) from `min` to
    /// `max`; anything else is refused with the attribute, the element and the file.
    uint64_t getNumber(const std::string& attributeName, uint64_t min, uint64_t max) const;
    template <typename Range>
    uint64_t getNumber(const std::string& attributeName, const Range& range) const {
        return getNumber(attributeName, range.min, range.max);
    }
    /// The attribute read by a keyword parser (`which`, lower-casing its detail): its
    /// refusal keeps the code and the detail, with the element named after them.
    template <typename Which>
    auto getKeyword(const std::string& attributeName, Which which) const {
        const std::string text = getAttribute(attributeName);
        try {
            return which(text);
        } catch (const VexlorException& ex) {
            raiseNamed(ex, text);
        }
    }
    [[noreturn]] void raiseNamed(const VexlorException& ex, const std::string& text) const;
    /// "element Block at line 12 of F", as far as it is known.
    std::string where() const;
    /// The child elements called `name`, in the file's order; none is refused as
    /// "The xpathExpression: 'PATH/NAME' did not find a match (element ... at line L of
    /// F)", `path` naming this element.
    std::vector<const ElementXML*> requireChildren(const char* name, const std::string& path) const;
    /// The first element along `steps` below this one in document order, as an XPath of
    /// those steps selects it; none is refused as "The xpathExpression: '/ROOT/A/B' did
    /// not find a match (in element ...)".
    const ElementXML& requireFirst(const std::vector<const char*>& steps) const;
    /// This element as the root called `name`; another is refused as "The
    /// xpathExpression: '/NAME' did not find a match".
    const ElementXML& requireRoot(const char* name) const;

    std::string name_;
    std::string value_;
    std::vector<std::shared_ptr<AttributeXML>> attributeList_;
    std::vector<std::shared_ptr<ElementXML>> childList_;
    long line_{0};                               // 0: not known
    std::shared_ptr<const std::string> source_;  // the file read, shared by its elements
};

using ElementXMLVector = std::vector<std::unique_ptr<ElementXML>>;

}  // namespace Vexlor

#endif
