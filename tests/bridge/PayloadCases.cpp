// The payloads of the decoding check (payload_check.py): one line per case, its name and
// the encoded bytes in hexadecimal.
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "SparkplugPayload.h"

namespace {

using VexlorCli::SparkplugPayload;
using DataType = SparkplugPayload::DataType;

// Builds a fixed set of named payloads and prints each one as a line of text, so that a reader
// written apart from the encoder can compare what it decodes. The helper fills in name, datatype
// and value, and leaves alias, timestamp, properties and the historical mark to the caller. The
// payloads are collected in a vector of name and payload, and main encodes them one after the
// other in that order. Nothing is checked here: a wrong encoding shows only where the output is
// decoded.
SparkplugPayload::Metric metric(const char* name, DataType type, SparkplugPayload::Value value) {
    SparkplugPayload::Metric m;
    m.name = name;
    m.datatype = type;
    m.value = std::move(value);
    return m;
}

std::vector<std::pair<std::string, SparkplugPayload>> cases() {
    std::vector<std::pair<std::string, SparkplugPayload>> all;

    SparkplugPayload birth;
    birth.timestamp = 1767225600123;
    birth.seq = 0;
    SparkplugPayload::Metric rebirth =
        metric("Node Control/Rebirth", DataType::Boolean, SparkplugPayload::Value{false});
    birth.metrics.push_back(rebirth);
    SparkplugPayload::Metric bdSeq = metric("bdSeq", DataType::UInt64, uint64_t{255});
    birth.metrics.push_back(bdSeq);
    all.emplace_back("birth", birth);

    SparkplugPayload scalars;
    scalars.timestamp = 1;
    scalars.seq = 255;
    scalars.metrics.push_back(metric("i8", DataType::Int8, SparkplugPayload::int32Value(-2)));
    // The lowest 32-bit integer. It is written as a long long because 2147483648, before the minus
    // is applied, does not fit a 32-bit int.
    scalars.metrics.push_back(
        metric("i32", DataType::Int32, SparkplugPayload::int32Value(-2147483648LL)));
    scalars.metrics.push_back(
        metric("u32", DataType::UInt32, uint32_t{std::numeric_limits<uint32_t>::max()}));
    scalars.metrics.push_back(
        metric("i64", DataType::Int64, SparkplugPayload::int64Value(-9000000000LL)));
    scalars.metrics.push_back(
        metric("u64", DataType::UInt64, uint64_t{std::numeric_limits<uint64_t>::max()}));
    scalars.metrics.push_back(metric("f", DataType::Float, 71.52f));
    scalars.metrics.push_back(metric("d", DataType::Double, -1.0e300));
    scalars.metrics.push_back(metric("b", DataType::Boolean, SparkplugPayload::Value{true}));
    // Two letters beyond ASCII, each two bytes in UTF-8: 8 characters in 10 bytes, so a length
    // counted in characters would come out wrong.
    scalars.metrics.push_back(metric("s", DataType::String, std::string("pump \xC3\xA9t\xC3\xA9")));
    scalars.metrics.push_back(metric("t", DataType::DateTime, uint64_t{1462184430000}));
    all.emplace_back("scalars", scalars);

    SparkplugPayload arrays;
    arrays.timestamp = 2;
    // Elements of 2 bytes given as bit patterns: 0xFFFE is -2 as a signed 16-bit number, 0x7FFF is
    // 32767, the highest.
    arrays.metrics.push_back(
        metric("i16a", DataType::Int16Array, SparkplugPayload::packed({1, 0xFFFE, 0x7FFF}, 2)));
    arrays.metrics.push_back(
        metric("fa", DataType::FloatArray, SparkplugPayload::packedFloats({1.5f, -2.25f})));
    arrays.metrics.push_back(
        metric("da", DataType::DoubleArray, SparkplugPayload::packedDoubles({3.125})));
    // Nine values, one more than a byte has bits, so the last one cannot share a byte with the
    // first eight.
    arrays.metrics.push_back(
        metric("ba", DataType::BooleanArray,
               SparkplugPayload::packedBooleans(
                   {true, false, true, true, false, false, false, false, true})));
    arrays.metrics.push_back(
        metric("sa", DataType::StringArray, SparkplugPayload::packedStrings({"ab", "", "c"})));
    all.emplace_back("arrays", arrays);

    SparkplugPayload data;
    data.timestamp = 3;
    data.seq = 7;
    SparkplugPayload::Metric byAlias;
    // No name, only the alias. 300 is above 127, so as a protobuf varint it takes two bytes, AC
    // 02.
    byAlias.alias = 300;
    byAlias.timestamp = 4;
    byAlias.datatype = DataType::Float;
    byAlias.value = 2.5f;
    byAlias.historical = true;
    data.metrics.push_back(byAlias);
    SparkplugPayload::Metric stale;
    stale.alias = 1;
    stale.datatype = DataType::Int32;
    data.metrics.push_back(stale);  // no value: null
    all.emplace_back("data", data);

    SparkplugPayload properties;
    properties.timestamp = 5;
    SparkplugPayload::Metric described = metric("plc1/dev1/Acq/grid", DataType::Int32Array,
                                                SparkplugPayload::packed({1, 2, 3, 4}, 4));
    described.alias = 2;
    // One property for each kind of value: text, 32-bit, 64-bit and boolean. 2 rows of 2 columns
    // match the four elements, and 1 << 40 would be lost in 32 bits.
    described.properties = {{"format", std::string("Int32")},
                            {"rows", uint32_t{2}},
                            {"columns", uint32_t{2}},
                            {"big", uint64_t{1} << 40},
                            {"stale", true}};
    properties.metrics.push_back(described);
    all.emplace_back("properties", properties);
    return all;
}

}  // namespace

int main() {
    for (const auto& [name, payload] : cases()) {
        std::printf("%s ", name.c_str());
        // Without the cast, a char that is signed would be widened with its sign: the byte C3
        // would print as ffffffc3 instead of two digits.
        for (const char c : payload.encode()) std::printf("%02x", static_cast<unsigned char>(c));
        std::printf("\n");
    }
    return 0;
}
