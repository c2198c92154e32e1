/*
 * Looks up attributes and descendants of a parameter-file element by exact name, and throws a
 * VexlorException when a required one is missing. Most messages take their place in the file from
 * where(). The elements returned still belong to the tree, so they must not outlive it.
 */
#include <vexlor/interface/utility/ElementXML.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

std::string ElementXML::getAttribute(const std::string& attributeName) const {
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

// Both bounds are inclusive: with min 1 and max 8, "8" is returned and "9" throws. A missing
// attribute throws in getAttribute, before any conversion.
uint64_t ElementXML::getNumber(const std::string& attributeName, uint64_t min, uint64_t max) const {
    const std::string text = getAttribute(attributeName);
    uint64_t value = 0;
    if (StringUtilities::readDecimal(text, value) && value >= min && value <= max) return value;
    throw VexlorException(
        VEXLOR_HERE, "Failed to convert the string: '" + text + "' to numeric type (attribute " +
                         attributeName + " of " + where() + ": plain decimal digits from " +
                         std::to_string(min) + " to " + std::to_string(max) + ")");
}

// Keeps the code of ex, so callers that test codes see the same failure; its text is not carried
// over.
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

// Direct children only, in list order and never an empty result; path serves the message alone.
std::vector<const ElementXML*> ElementXML::requireChildren(const char* name,
                                                           const std::string& path) const {
    std::vector<const ElementXML*> children;
    for (const auto& child : childList_)
        if (child->name_ == name) children.push_back(child.get());
    if (children.empty())
        throw VexlorException(VEXLOR_HERE, "The xpathExpression: '" + path + "/" + name +
                                               "' did not find a match (" + where() + ")");
    return children;
}

namespace {

// Depth first with backtracking: for steps b, c, a first b that holds no c is passed over and the
// next b is tried.
const ElementXML* findFirst(const ElementXML& from, const std::vector<const char*>& steps,
                            size_t step) {
    // All steps matched; an empty list therefore yields the starting element itself.
    if (step == steps.size()) return &from;
    for (const auto& child : from.childList_) {
        if (child->name_ != steps[step]) continue;
        if (const ElementXML* found = findFirst(*child, steps, step + 1)) return found;
    }
    return nullptr;
}

}  // namespace

// The steps begin below this element, whose own name is only put before them in the message.
const ElementXML& ElementXML::requireFirst(const std::vector<const char*>& steps) const {
    if (const ElementXML* found = findFirst(*this, steps, 0)) return *found;
    std::string path = "/" + name_;
    for (const char* step : steps) path += std::string("/") + step;
    throw VexlorException(VEXLOR_HERE, "The xpathExpression: '" + path +
                                           "' did not find a match (in " + where() + ")");
}

const ElementXML& ElementXML::requireRoot(const char* name) const {
    if (name_ != name)
        throw VexlorException(
            VEXLOR_HERE, std::string("The xpathExpression: '/") + name + "' did not find a match");
    return *this;
}

}  // namespace Vexlor
