#ifndef VEXLOR_TOOLS_VEXLOR_SPARKPLUGPAYLOAD_H
#define VEXLOR_TOOLS_VEXLOR_SPARKPLUGPAYLOAD_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace VexlorCli {

// The payload of one Sparkplug B message in the protocol buffers wire format, written
// from the published Sparkplug B schema (proto2): the payload's time stamp and
// sequence number and its metrics, each with its name (births) or alias, data type,
// value, flags and properties; and the reading of what host applications send.
class SparkplugPayload {
public:
    // Sparkplug B's data types, by their numbers.
    enum class DataType : uint32_t {
        Int8 = 1,
        Int16 = 2,
        Int32 = 3,
        Int64 = 4,
        UInt8 = 5,
        UInt16 = 6,
        UInt32 = 7,
        UInt64 = 8,
        Float = 9,
        Double = 10,
        Boolean = 11,
        String = 12,
        DateTime = 13,
        Int8Array = 22,
        Int16Array = 23,
        Int32Array = 24,
        Int64Array = 25,
        UInt8Array = 26,
        UInt16Array = 27,
        UInt32Array = 28,
        UInt64Array = 29,
        FloatArray = 30,
        DoubleArray = 31,
        BooleanArray = 32,
        StringArray = 33,
        DateTimeArray = 34,
    };

    // A property of a metric: an unsigned number, a boolean or a text.
    struct Property {
        std::string key;
        std::variant<uint32_t, uint64_t, bool, std::string> value;
    };

    // The value as the wire carries it: int_value (the 8- to 32-bit types, signed ones as
    // their 32-bit two's complement), long_value (64-bit types, dates in milliseconds),
    // float, double, boolean, string, or bytes (the array types, packed little-endian).
    struct Bytes {
        std::string data;
        bool operator==(const Bytes& other) const noexcept { return data == other.data; }
        bool operator!=(const Bytes& other) const noexcept { return data != other.data; }
    };
    using Value =
        std::variant<std::monostate, uint32_t, uint64_t, float, double, bool, std::string, Bytes>;

    struct Metric {
        std::optional<std::string> name;
        std::optional<uint64_t> alias;
        std::optional<uint64_t> timestamp;  // milliseconds since the epoch
        DataType datatype = DataType::Int32;
        bool historical = false;
        Value value;  // none: a null value
        std::vector<Property> properties;
    };

    uint64_t timestamp = 0;  // milliseconds since the epoch
    std::optional<uint64_t> seq;
    std::vector<Metric> metrics;

    std::string encode() const;
    // A payload as a host application sends it (NCMD, DCMD): the time stamp, seq and the
    // metrics' names, aliases, types and values; properties and fields of no use here
    // are skipped. None for bytes that break the wire format, whatever they hold.
    static std::optional<SparkplugPayload> decode(const std::string& bytes);

    // The values of the typed setters of a metric, as the wire carries them.
    static Value int32Value(int64_t value) noexcept;
    static Value int64Value(int64_t value) noexcept;
    // Array types: elements of `bytes` each, little-endian.
    static Bytes packed(const std::vector<uint64_t>& elements, size_t bytes);
    static Bytes packedFloats(const std::vector<float>& elements);
    static Bytes packedDoubles(const std::vector<double>& elements);
    // A count of four bytes, then the bits, the first element in the highest bit.
    static Bytes packedBooleans(const std::vector<bool>& elements);
    // Each string followed by a zero byte.
    static Bytes packedStrings(const std::vector<std::string>& elements);

private:
    class Reader;
    static bool readMetric(Reader& in, Metric& metric);
    static void writeMetric(std::string& out, const Metric& metric);
    static void writeProperties(std::string& out, const std::vector<Property>& properties);
    static void writeValue(std::string& out, const Value& value);
};

}  // namespace VexlorCli

#endif
