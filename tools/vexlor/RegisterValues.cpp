/*
 * Takes a copy of a register's received values, whatever its format and shape, and renders it as
 * text, plain numbers or JSON. received() picks the getters for the format and widens the elements
 * to four kinds held in one flat, row-by-row vector. The format and the dimensions are stored
 * beside it, because the element kind alone no longer tells a date from a float or where a row
 * ends. The output methods work from this copy and do not go back to the register.
 */
#include "RegisterValues.h"

#include <vexlor/interface/equipment/VexlorRegister.h>

#include <charconv>
#include <cmath>
#include <type_traits>

#include "DateText.h"
#include "JsonWriter.h"

namespace VexlorCli {

using Vexlor::Register;

namespace {

// The three copy-out members of one type name.
template <typename T>
struct Getters {
    // The scalar getter returns its value, while the array getters fill a buffer the caller has
    // sized. Holding them as member pointers lets copyOut serve every element type with one body.
    T (Register::*scalar)() const;
    void (Register::*array)(T*, uint32_t) const;
    void (Register::*array2D)(T*, uint32_t, uint32_t) const;
};

template <typename T>
std::vector<T> copyOut(const Register& reg, const Getters<T>& get) {
    const uint32_t dim1 = reg.getDimension1();
    const uint32_t dim2 = reg.getDimension2();
    // One factor is widened first so that the product is not computed in 32 bits where size_t is
    // larger. A 3 by 4 register gives 12 elements; a scalar needs both dimensions to be at least
    // 1, since values[0] is written.
    std::vector<T> values(static_cast<size_t>(dim1) * dim2);
    if (reg.isScalar())
        values[0] = (reg.*get.scalar)();
    else if (reg.isSingleArray())
        (reg.*get.array)(values.data(), dim1);
    else
        (reg.*get.array2D)(values.data(), dim1, dim2);
    return values;
}

// Widened to the element kinds of RegisterValues: signed, unsigned, floating, text.
template <typename Wide, typename T>
std::vector<std::variant<int64_t, uint64_t, double, std::string>> widened(std::vector<T> values) {
    std::vector<std::variant<int64_t, uint64_t, double, std::string>> elements;
    elements.reserve(values.size());
    // The explicit conversion to Wide fixes which alternative the variant holds; a narrow integer
    // passed directly would not select one clearly. The move spares copying strings.
    for (auto& value : values) elements.emplace_back(Wide(std::move(value)));
    return elements;
}

// Only Wide is spelled out by the caller; T follows from the getters passed in.
template <typename Wide, typename T>
auto take(const Register& reg, const Getters<T>& get) {
    return widened<Wide>(copyOut(reg, get));
}

// to_chars without a precision writes the fewest digits that read back as the same T. Such a text
// fits easily in 48 characters, so the result's error code is not examined. NaN and infinity are
// handled first to give fixed spellings.
template <typename T>
std::string shortest(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[48];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

}  // namespace

RegisterValues::RegisterValues(const Register& reg, std::vector<Element> elements)
    : format_(reg.getFormat()),
      dim1_(reg.getDimension1()),
      dim2_(reg.getDimension2()),
      scalar_(reg.isScalar()),
      singleArray_(reg.isSingleArray()),
      elements_(std::move(elements)) {}

RegisterValues RegisterValues::received(const Register& reg) {
    using namespace Vexlor;
    switch (reg.getFormat()) {
        case uInt8:
            return {reg, take<uint64_t>(reg, Getters<uint8_t>{&Register::getValUInt8,
                                                              &Register::getValUInt8Array,
                                                              &Register::getValUInt8Array2D})};
        case Int8:
            return {reg, take<int64_t>(
                             reg, Getters<int8_t>{&Register::getValInt8, &Register::getValInt8Array,
                                                  &Register::getValInt8Array2D})};
        case uInt16:
            return {reg, take<uint64_t>(reg, Getters<uint16_t>{&Register::getValUInt16,
                                                               &Register::getValUInt16Array,
                                                               &Register::getValUInt16Array2D})};
        case Int16:
            return {reg, take<int64_t>(reg, Getters<int16_t>{&Register::getValInt16,
                                                             &Register::getValInt16Array,
                                                             &Register::getValInt16Array2D})};
        case uInt32:
            return {reg, take<uint64_t>(reg, Getters<uint32_t>{&Register::getValUInt32,
                                                               &Register::getValUInt32Array,
                                                               &Register::getValUInt32Array2D})};
        case Int32:
            return {reg, take<int64_t>(reg, Getters<int32_t>{&Register::getValInt32,
                                                             &Register::getValInt32Array,
                                                             &Register::getValInt32Array2D})};
        case uInt64:
            return {reg, take<uint64_t>(reg, Getters<uint64_t>{&Register::getValUInt64,
                                                               &Register::getValUInt64Array,
                                                               &Register::getValUInt64Array2D})};
        case Int64:
            return {reg, take<int64_t>(reg, Getters<int64_t>{&Register::getValInt64,
                                                             &Register::getValInt64Array,
                                                             &Register::getValInt64Array2D})};
        case Float32:
            return {reg, take<double>(reg, Getters<float>{&Register::getValFloat32,
                                                          &Register::getValFloat32Array,
                                                          &Register::getValFloat32Array2D})};
        case Float64:
            return {reg, take<double>(reg, Getters<double>{&Register::getValFloat64,
                                                           &Register::getValFloat64Array,
                                                           &Register::getValFloat64Array2D})};
        // Dates arrive as double and share that kind with the floats; the stored format is what
        // later tells them apart.
        case Date:
            return {reg, take<double>(
                             reg, Getters<double>{&Register::getValDate, &Register::getValDateArray,
                                                  &Register::getValDateArray2D})};
        // Strings leave the switch for the return below it, which also gives the function a result
        // on every path.
        case String:
            break;
    }
    return {reg, take<std::string>(reg, Getters<std::string>{&Register::getValString,
                                                             &Register::getValStringArray,
                                                             &Register::getValStringArray2D})};
}

std::string RegisterValues::elementText(const Element& element) const {
    if (const auto* value = std::get_if<int64_t>(&element)) return std::to_string(*value);
    if (const auto* value = std::get_if<uint64_t>(&element)) return std::to_string(*value);
    if (const auto* value = std::get_if<double>(&element)) {
        if (format_ == Vexlor::Date) return DateText::formatDate(*value);
        // The cast back to float is exact, as the value came from one, and it matters for the
        // digits: 0.1f held as a double would print as 0.10000000149011612 instead of 0.1.
        if (format_ == Vexlor::Float32) return shortest(static_cast<float>(*value));
        return shortest(*value);
    }
    const std::string& text = std::get<std::string>(element);
    // A scalar string has no separators around it and prints as it is; in an array, its own commas
    // and semicolons must be told from the separators.
    return scalar_ ? text : escaped(text);
}

std::string RegisterValues::text() const {
    std::string out;
    for (size_t k = 0; k < elements_.size(); ++k) {
        // A new row starts where k is a multiple of dim2_: a 2 by 3 register prints 1,2,3;4,5,6,
        // with the ';' at k = 3. The singleArray_ test is needed because with a dim2_ of 1 every k
        // would count as the start of a row.
        if (k > 0) out += (!singleArray_ && k % dim2_ == 0) ? ';' : ',';
        out += elementText(elements_[k]);
    }
    return out;
}

// Strings give an empty vector, so callers cannot count on one number per element. Dates give
// their raw double, and 64-bit integers beyond 2^53 may be rounded.
std::vector<double> RegisterValues::numbers() const {
    std::vector<double> out;
    if (format_ == Vexlor::String) return out;
    out.reserve(elements_.size());
    for (const Element& element : elements_)
        std::visit(
            [&out](const auto& value) {
                // visit compiles the lambda for each alternative, and a string cannot be cast to
                // double, so the branch must be removed at compile time.
                if constexpr (!std::is_same_v<std::decay_t<decltype(value)>, std::string>)
                    out.push_back(static_cast<double>(value));
            },
            element);
    return out;
}

// Follows elementText in its choice of form, but numbers stay JSON numbers and strings go in
// without the backslash escaping of the text form.
void RegisterValues::writeElement(JsonWriter& json, const Element& element) const {
    if (const auto* value = std::get_if<int64_t>(&element)) {
        json.value(*value);
    } else if (const auto* value = std::get_if<uint64_t>(&element)) {
        json.value(*value);
    } else if (const auto* value = std::get_if<double>(&element)) {
        if (format_ == Vexlor::Date)
            json.value(DateText::formatDate(*value));
        else if (format_ == Vexlor::Float32)
            json.value(static_cast<float>(*value));
        else
            json.value(*value);
    } else {
        json.value(std::get<std::string>(element));
    }
}

// Writes exactly one JSON value, so inside an object the caller must write the key first. A scalar
// is bare, an array flat, and a 2 by 3 register nested as [[1,2,3],[4,5,6]].
void RegisterValues::writeJson(JsonWriter& json) const {
    if (scalar_) {
        writeElement(json, elements_[0]);
        return;
    }
    json.beginArray();
    if (singleArray_) {
        for (const Element& element : elements_) writeElement(json, element);
        json.endArray();
        return;
    }
    for (uint32_t i = 0; i < dim1_; ++i) {
        json.beginArray();
        // Row-major index, matching text(): with dim2_ = 3, row 1 and column 2 is element 5.
        for (uint32_t j = 0; j < dim2_; ++j) writeElement(json, elements_[i * dim2_ + j]);
        json.endArray();
    }
    json.endArray();
}

// The backslash is escaped too, so a literal one cannot be mistaken for the start of an escape:
// a,b\c becomes a\,b\\c.
std::string RegisterValues::escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == ',' || c == ';') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace VexlorCli
