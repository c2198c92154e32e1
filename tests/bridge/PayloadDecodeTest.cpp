// The commands a host application sends (NCMD, DCMD) read back as written, and hostile
// bytes read as nothing or as what they hold, never past their end.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "SparkplugPayload.h"

namespace {

using VexlorCli::SparkplugPayload;
using DataType = SparkplugPayload::DataType;

// Builds one command payload of seven metrics, which the tests encode and hand back to the
// decoder. The first test compares the result field by field with the original. The second cuts
// and edits the same bytes, then adds two short inputs that are malformed by construction. Both
// therefore depend on what this payload covers: metrics with a name, an alias or both, values at
// the edges of their types, an array, and properties.
SparkplugPayload command() {
    SparkplugPayload payload;
    payload.timestamp = 1767225600123;
    payload.seq = 17;
    const auto metric = [](std::optional<std::string> name, std::optional<uint64_t> alias,
                           DataType type, SparkplugPayload::Value value) {
        SparkplugPayload::Metric m;
        m.name = std::move(name);
        m.alias = alias;
        m.datatype = type;
        m.value = std::move(value);
        return m;
    };
    payload.metrics.push_back(metric("Node Control/Rebirth", std::nullopt, DataType::Boolean,
                                     SparkplugPayload::Value{true}));
    // Known by its alias alone, and 1 << 33 does not fit 32 bits, so an alias read into a narrower
    // type would not compare equal.
    payload.metrics.push_back(metric(std::nullopt, uint64_t{1} << 33, DataType::Float, 2.5f));
    payload.metrics.push_back(metric("dev1/Setting/mode", 7, DataType::UInt16, uint32_t{65535}));
    payload.metrics.push_back(metric("d", std::nullopt, DataType::Double, -1.0e300));
    // Bit 63 alone is the two's complement pattern of the lowest Int64. The value is held unsigned
    // and compared as such.
    payload.metrics.push_back(metric("i64", std::nullopt, DataType::Int64, uint64_t{1} << 63));
    // The explicit length of 2 keeps the leading zero byte. Without it the text would end there
    // and be empty.
    payload.metrics.push_back(metric("s", std::nullopt, DataType::String, std::string("\0x", 2)));
    payload.metrics.push_back(metric("a", std::nullopt, DataType::Int16Array,
                                     SparkplugPayload::packed({1, 0xFFFF, 3}, 2)));
    payload.metrics[1].properties = {{"format", std::string("Float32")}, {"rows", uint32_t{2}}};
    return payload;
}

TEST(SparkplugDecode, ACommandReadsBackAsWritten) {
    const SparkplugPayload written = command();
    const std::optional<SparkplugPayload> read = SparkplugPayload::decode(written.encode());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->timestamp, written.timestamp);
    EXPECT_EQ(read->seq, written.seq);
    ASSERT_EQ(read->metrics.size(), written.metrics.size());
    for (size_t i = 0; i < written.metrics.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read->metrics[i].name, written.metrics[i].name);
        EXPECT_EQ(read->metrics[i].alias, written.metrics[i].alias);
        EXPECT_EQ(read->metrics[i].datatype, written.metrics[i].datatype);
        EXPECT_EQ(read->metrics[i].value, written.metrics[i].value);  // properties skipped
    }
}

// Every prefix and thousands of random edits: the reader stops within the bytes.
TEST(SparkplugDecode, HostileBytesNeverReadPastTheirEnd) {
    const std::string bytes = command().encode();
    size_t refused = 0;
    // Not each prefix has to be refused: a cut between two protobuf fields can leave a shorter
    // message that is well formed. Hence the test below asks only for more than none.
    for (size_t length = 0; length < bytes.size(); ++length)
        if (!SparkplugPayload::decode(bytes.substr(0, length))) ++refused;
    EXPECT_GT(refused, 0u);
    // The fixed seed gives the same edits in each run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 5000; ++round) {
        std::string edited = bytes;
        for (int k = 0; k < 3; ++k)
            edited[random() % edited.size()] = static_cast<char>(random() & 0xFF);
        (void)SparkplugPayload::decode(edited);
    }
    // A 64-bit varint takes at most 10 bytes of 7 bits each, and here the eleventh still says that
    // more follow.
    EXPECT_FALSE(SparkplugPayload::decode(std::string(11, '\xFF')));  // a varint of 11 bytes
    // 0x12 announces field 2 with a length, and 0x7F gives that length as 127, with no byte after
    // it.
    EXPECT_FALSE(SparkplugPayload::decode("\x12\x7F"));               // a metric past the end
}

}  // namespace
