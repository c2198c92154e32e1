/*
 * Turns a Sparkplug payload into protobuf wire bytes and back, without a protobuf library.
 * Encoding appends fields to a string, and each nested message is built whole in a string of its
 * own, because its length goes before it. Decoding moves a bounded reader over the bytes and hands
 * each metric to a nested reader that covers just that metric. Fields it doesn't use, a metric's
 * properties among them, are passed over, while one malformed field makes the whole decode return
 * nothing. The packing functions at the end build the byte form of array values.
 */
#include "SparkplugPayload.h"

#include <cstring>

namespace VexlorCli {

namespace {

// The low three bits of a field's key. They tell a reader how far a value reaches, even when it
// doesn't know the field.
enum WireType : uint32_t { Varint = 0, Fixed64 = 1, Delimited = 2, Fixed32 = 5 };

// Seven bits a byte, lowest first, the high bit set on each byte but the last: 300 gives AC 02.
// Zero still gives one byte.
void varint(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void tag(std::string& out, uint32_t field, WireType type) {
    // Field 2 as Delimited is 2 << 3 | 2, the single byte 12 (hex). From field 16 on the key takes
    // two bytes: 16 << 3 | 2 = 130, written 82 01.
    varint(out, uint64_t{field} << 3 | type);
}

// Shifts rather than a memory copy, so the result doesn't depend on the host's byte order. Bits
// above the given width are dropped. The width must not exceed 8, as a shift by 64 is undefined.
void littleEndian(std::string& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void number(std::string& out, uint32_t field, uint64_t value) {
    tag(out, field, Varint);
    varint(out, value);
}

void delimited(std::string& out, uint32_t field, const std::string& bytes) {
    tag(out, field, Delimited);
    varint(out, bytes.size());
    out += bytes;
}

// The IEEE 754 bits of a float or a double, as the wire carries them.
template <typename Bits, typename Real>
Bits bitsOf(Real value) noexcept {
    static_assert(sizeof(Bits) == sizeof(Real), "bits of the same size");
    Bits bits = 0;
    // Copied, since reading a float through a pointer to an integer would break the aliasing
    // rules.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void floating(std::string& out, uint32_t field, float value) {
    tag(out, field, Fixed32);
    littleEndian(out, bitsOf<uint32_t>(value), 4);
}

void floating(std::string& out, uint32_t field, double value) {
    tag(out, field, Fixed64);
    littleEndian(out, bitsOf<uint64_t>(value), 8);
}

// Bits can't be deduced from the arguments, so the caller names it; the assertion in bitsOf
// refuses a width that doesn't match Real.
template <typename Bits, typename Real>
SparkplugPayload::Bytes packedReals(const std::vector<Real>& elements) {
    SparkplugPayload::Bytes out;
    for (const Real element : elements) littleEndian(out.data, bitsOf<Bits>(element), sizeof(Bits));
    return out;
}

// The fields of the schema.
namespace PayloadField {
// These numbers identify the fields on the wire: changing one makes the bytes mean something else
// to the other side.
constexpr uint32_t timestamp = 1, metrics = 2, seq = 3;
}
namespace MetricField {
constexpr uint32_t name = 1, alias = 2, timestamp = 3, datatype = 4, historical = 5, null = 7,
                   properties = 9, intValue = 10, longValue = 11, floatValue = 12, doubleValue = 13,
                   booleanValue = 14, stringValue = 15, bytesValue = 16;
}
namespace PropertyField {
constexpr uint32_t keys = 1, values = 2;  // of the set
// The fields of one property value, a message apart from the set, which is why 1 appears in both
// lines.
constexpr uint32_t type = 1, intValue = 3, longValue = 4, booleanValue = 7, stringValue = 8;
}  // namespace PropertyField
constexpr uint32_t uint32Type = 7, uint64Type = 8, booleanType = 11, stringType = 12;

}  // namespace

// The wire format read within its bytes: every length and every varint checked, so that
// no input reads past the end or takes long.
class SparkplugPayload::Reader {
public:
    Reader(const char* begin, const char* end) : at_(begin), end_(end) {}
    bool done() const noexcept { return at_ == end_; }

    // The inverse of the writer: AC 02 gives 44 + (2 << 7) = 300. On failure the position has
    // already moved, so the caller must give up on the input.
    bool varint(uint64_t& value) noexcept {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ == end_) return false;
            const auto byte = static_cast<uint8_t>(*at_++);
            value |= uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;  // more than ten bytes
    }
    bool fixed(uint64_t& value, size_t bytes) noexcept {
        // Checked before anything is read, so a short input leaves the position where it was.
        if (static_cast<size_t>(end_ - at_) < bytes) return false;
        value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value |= uint64_t{static_cast<uint8_t>(at_[i])} << (8 * i);
        at_ += bytes;
        return true;
    }
    bool delimited(Reader& inner) noexcept {
        uint64_t length = 0;
        // The length is compared with what remains, not added to the pointer first: a huge length
        // could take the sum out of the buffer or wrap it.
        if (!varint(length) || length > static_cast<uint64_t>(end_ - at_)) return false;
        inner = Reader(at_, at_ + length);
        // This reader goes past the whole field at once, so it stays in step however much of the
        // inner one is read.
        at_ += length;
        return true;
    }
    bool text(std::string& value) {
        Reader inner(nullptr, nullptr);
        if (!delimited(inner)) return false;
        value.assign(inner.at_, inner.end_);
        return true;
    }
    // A field of no use: its value passed over by its wire type.
    bool skip(uint32_t type) noexcept {
        uint64_t ignored = 0;
        Reader inner(nullptr, nullptr);
        switch (type) {
            case Varint:
                return varint(ignored);
            case Fixed64:
                return fixed(ignored, 8);
            case Delimited:
                return delimited(inner);
            case Fixed32:
                return fixed(ignored, 4);
            // Without a known wire type the end of the value can't be found, so decoding can't go
            // on.
            default:
                return false;
        }
    }

private:
    // Views into the caller's bytes, not owned: the string must outlive the reader. at_ never
    // passes end_, which the subtractions above rely on.
    const char* at_;
    const char* end_;
};

// Fields may come in any order. A repeated timestamp or seq keeps the last one, and metrics gather
// in the order read. Empty input gives a payload without metrics, not a failure.
std::optional<SparkplugPayload> SparkplugPayload::decode(const std::string& bytes) {
    SparkplugPayload payload;
    Reader in(bytes.data(), bytes.data() + bytes.size());
    while (!in.done()) {
        uint64_t key = 0;
        if (!in.varint(key)) return std::nullopt;
        const auto field = static_cast<uint32_t>(key >> 3);
        const auto type = static_cast<uint32_t>(key & 7);
        bool ok = true;
        // Number and wire type must both match; a known number with another wire type goes to
        // skip.
        if (field == PayloadField::timestamp && type == Varint) {
            ok = in.varint(payload.timestamp);
        } else if (field == PayloadField::seq && type == Varint) {
            uint64_t seq = 0;
            ok = in.varint(seq);
            payload.seq = seq;
        } else if (field == PayloadField::metrics && type == Delimited) {
            Reader inner(nullptr, nullptr);
            Metric metric;
            ok = in.delimited(inner) && readMetric(inner, metric);
            // Added even when reading it failed, which does no harm: the check below then drops
            // the whole payload.
            payload.metrics.push_back(std::move(metric));
        } else {
            ok = in.skip(type);
        }
        if (!ok) return std::nullopt;
    }
    return payload;
}

// Reads until the metric's own bytes end. The value's type follows from the field that carried it,
// not from datatype, so signed integers arrive as their unsigned bits. Of several value fields the
// last one wins.
bool SparkplugPayload::readMetric(Reader& in, Metric& metric) {
    while (!in.done()) {
        uint64_t key = 0;
        uint64_t number = 0;
        if (!in.varint(key)) return false;
        const auto field = static_cast<uint32_t>(key >> 3);
        const auto type = static_cast<uint32_t>(key & 7);
        bool ok = true;
        // One read serves every varint field, and an unknown one is consumed here and dropped. The
        // two text fields are kept out so that with this wire type they reach skip.
        if (type == Varint && field != MetricField::name && field != MetricField::stringValue) {
            ok = in.varint(number);
            if (field == MetricField::alias) metric.alias = number;
            if (field == MetricField::timestamp) metric.timestamp = number;
            if (field == MetricField::datatype) metric.datatype = static_cast<DataType>(number);
            if (field == MetricField::historical) metric.historical = number != 0;
            if (field == MetricField::intValue) metric.value = static_cast<uint32_t>(number);
            if (field == MetricField::longValue) metric.value = number;
            if (field == MetricField::booleanValue) metric.value = number != 0;
        } else if (field == MetricField::name && type == Delimited) {
            std::string name;
            ok = in.text(name);
            metric.name = std::move(name);
        } else if (field == MetricField::stringValue && type == Delimited) {
            std::string text;
            ok = in.text(text);
            metric.value = std::move(text);
        } else if (field == MetricField::bytesValue && type == Delimited) {
            Bytes bytes;
            ok = in.text(bytes.data);
            metric.value = std::move(bytes);
        } else if (field == MetricField::floatValue && type == Fixed32) {
            ok = in.fixed(number, 4);
            float value = 0;
            // Narrowed before the copy, so that the four bytes taken are the low ones on any host.
            const auto bits = static_cast<uint32_t>(number);
            std::memcpy(&value, &bits, sizeof value);
            metric.value = value;
        } else if (field == MetricField::doubleValue && type == Fixed64) {
            ok = in.fixed(number, 8);
            double value = 0;
            std::memcpy(&value, &number, sizeof value);
            metric.value = value;
        } else {
            ok = in.skip(type);
        }
        if (!ok) return false;
    }
    return true;
}

std::string SparkplugPayload::encode() const {
    std::string out;
    number(out, PayloadField::timestamp, timestamp);
    for (const Metric& metric : metrics) {
        std::string body;
        writeMetric(body, metric);
        delimited(out, PayloadField::metrics, body);
    }
    // Tests presence, not the number: a seq of 0 is written.
    if (seq) number(out, PayloadField::seq, *seq);
    return out;
}

void SparkplugPayload::writeMetric(std::string& out, const Metric& metric) {
    if (metric.name) delimited(out, MetricField::name, *metric.name);
    if (metric.alias) number(out, MetricField::alias, *metric.alias);
    if (metric.timestamp) number(out, MetricField::timestamp, *metric.timestamp);
    number(out, MetricField::datatype, static_cast<uint32_t>(metric.datatype));
    if (metric.historical) number(out, MetricField::historical, 1);
    // A metric without a value says so explicitly, as writeValue writes nothing for it.
    if (std::holds_alternative<std::monostate>(metric.value)) number(out, MetricField::null, 1);
    if (!metric.properties.empty()) {
        std::string set;
        writeProperties(set, metric.properties);
        delimited(out, MetricField::properties, set);
    }
    writeValue(out, metric.value);
}

// Keys and values are two parallel lists, the first key belonging to the first value and so on.
// Both loops must therefore go through the properties in the same order and skip none.
void SparkplugPayload::writeProperties(std::string& out, const std::vector<Property>& properties) {
    for (const Property& property : properties) delimited(out, PropertyField::keys, property.key);
    for (const Property& property : properties) {
        std::string value;
        if (const auto* u32 = std::get_if<uint32_t>(&property.value)) {
            number(value, PropertyField::type, uint32Type);
            number(value, PropertyField::intValue, *u32);
        } else if (const auto* u64 = std::get_if<uint64_t>(&property.value)) {
            number(value, PropertyField::type, uint64Type);
            number(value, PropertyField::longValue, *u64);
        } else if (const auto* flag = std::get_if<bool>(&property.value)) {
            number(value, PropertyField::type, booleanType);
            number(value, PropertyField::booleanValue, *flag ? 1 : 0);
        } else {
            number(value, PropertyField::type, stringType);
            // A new alternative in the property's value needs its own branch above, or std::get
            // throws here.
            delimited(value, PropertyField::stringValue, std::get<std::string>(property.value));
        }
        delimited(out, PropertyField::values, value);
    }
}

// The alternative held picks the field, whatever the metric's datatype says. An empty value
// matches none and adds nothing.
void SparkplugPayload::writeValue(std::string& out, const Value& value) {
    if (const auto* u32 = std::get_if<uint32_t>(&value))
        return number(out, MetricField::intValue, *u32);
    if (const auto* u64 = std::get_if<uint64_t>(&value))
        return number(out, MetricField::longValue, *u64);
    if (const auto* f = std::get_if<float>(&value))
        return floating(out, MetricField::floatValue, *f);
    if (const auto* d = std::get_if<double>(&value))
        return floating(out, MetricField::doubleValue, *d);
    if (const auto* b = std::get_if<bool>(&value))
        return number(out, MetricField::booleanValue, *b ? 1 : 0);
    if (const auto* s = std::get_if<std::string>(&value))
        return delimited(out, MetricField::stringValue, *s);
    if (const auto* bytes = std::get_if<Bytes>(&value))
        delimited(out, MetricField::bytesValue, bytes->data);
}

// Goes through 32 bits so that a negative value isn't widened: -1 becomes 4294967295, five varint
// bytes instead of ten.
SparkplugPayload::Value SparkplugPayload::int32Value(int64_t value) noexcept {
    return static_cast<uint32_t>(static_cast<int32_t>(value));
}

SparkplugPayload::Value SparkplugPayload::int64Value(int64_t value) noexcept {
    return static_cast<uint64_t>(value);
}

// Keeps the low bytes of each element: 0x0102 in two bytes gives 02 01. No count is written, so a
// reader divides the length by the element width.
SparkplugPayload::Bytes SparkplugPayload::packed(const std::vector<uint64_t>& elements,
                                                 size_t bytes) {
    Bytes out;
    for (const uint64_t element : elements) littleEndian(out.data, element, bytes);
    return out;
}

SparkplugPayload::Bytes SparkplugPayload::packedFloats(const std::vector<float>& elements) {
    return packedReals<uint32_t>(elements);
}

SparkplugPayload::Bytes SparkplugPayload::packedDoubles(const std::vector<double>& elements) {
    return packedReals<uint64_t>(elements);
}

// The count goes first, in four bytes, because the last byte may hold unused bits. The first
// element takes the highest bit: true, false, true gives 03 00 00 00 A0. No elements give four
// zero bytes.
SparkplugPayload::Bytes SparkplugPayload::packedBooleans(const std::vector<bool>& elements) {
    Bytes out;
    littleEndian(out.data, elements.size(), 4);
    for (size_t i = 0; i < elements.size(); i += 8) {
        uint8_t byte = 0;
        for (size_t bit = 0; bit < 8 && i + bit < elements.size(); ++bit)
            if (elements[i + bit]) byte |= static_cast<uint8_t>(0x80 >> bit);
        out.data.push_back(static_cast<char>(byte));
    }
    return out;
}

// Each string ends with a zero byte, the last one too: "a" and "bc" give 61 00 62 63 00.
SparkplugPayload::Bytes SparkplugPayload::packedStrings(const std::vector<std::string>& elements) {
    Bytes out;
    for (const std::string& element : elements) {
        out.data += element;
        out.data.push_back('\0');
    }
    return out;
}

}  // namespace VexlorCli
