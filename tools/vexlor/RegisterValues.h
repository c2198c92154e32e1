#ifndef VEXLOR_TOOLS_VEXLOR_REGISTERVALUES_H
#define VEXLOR_TOOLS_VEXLOR_REGISTERVALUES_H

#include <vexlor/vexlor.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Vexlor {
class Register;
}

namespace VexlorCli {

class JsonWriter;

// The received values of one register, taken through the typed interface, in the
// forms the tool shows them: the text that `vexlor write` reads back (elements
// separated by ",", rows by ";") and JSON (a value, an array, an array of rows).
class RegisterValues {
public:
    // Raises what the typed getters raise (a register without input access).
    static RegisterValues received(const Vexlor::Register& reg);

    std::string text() const;
    void writeJson(JsonWriter& json) const;

    Vexlor::FormatType format() const noexcept { return format_; }
    bool isScalar() const noexcept { return scalar_; }
    bool isSingleArray() const noexcept { return singleArray_; }
    uint32_t columns() const noexcept { return dim2_; }
    // The elements as numbers, row-major (dates in seconds since the epoch); empty
    // for strings.
    std::vector<double> numbers() const;

    // Escapes "\", "," and ";" in a text element of an array.
    static std::string escaped(const std::string& text);

    // One element: signed and unsigned integers, floating point (dates in seconds since
    // the epoch), texts.
    using Element = std::variant<int64_t, uint64_t, double, std::string>;
    // Row-major.
    const std::vector<Element>& elements() const noexcept { return elements_; }
    uint32_t rows() const noexcept { return dim1_; }

private:

    RegisterValues(const Vexlor::Register& reg, std::vector<Element> elements);

    // Integers in decimal, floating point in the shortest form that reads back the
    // same, dates in ISO 8601 local time, texts as they are.
    std::string elementText(const Element& element) const;
    void writeElement(JsonWriter& json, const Element& element) const;

    Vexlor::FormatType format_;
    uint32_t dim1_;
    uint32_t dim2_;
    bool scalar_;
    bool singleArray_;
    std::vector<Element> elements_;
};

}  // namespace VexlorCli

#endif
