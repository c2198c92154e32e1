/*
 * Carries out the commands that host applications send to the edge node. handle decodes a message
 * and tells device commands from node commands by the topic's prefix; it returns true just for a
 * rebirth request. Each metric of a device command goes to write, which settles its name and posts
 * a job to that controller's poller. The job runs writeRegister, which checks the request, turns
 * the value into text, parses it for the register and sends the block; an exception there ends in
 * refuse. Aliases, types and due marks of the node are touched under nodeMux_, which is not held
 * during a transfer.
 */
#include "SparkplugCommands.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <stdexcept>

#include "ValueParser.h"

namespace VexlorCli {

namespace {

using DataType = SparkplugPayload::DataType;

// SparkplugNode announces a metric of this same name in its node birth; the two texts must stay
// equal.
constexpr const char* rebirthMetric = "Node Control/Rebirth";

// Shortest texts that read back as the same float or double.
std::string realText(double value, bool single) {
    // Nine significant digits identify any float and 17 any double: the float 0.1 becomes
    // "0.100000001". The longest %.17g text has 24 characters, so 32 bytes are enough.
    char text[32];
    std::snprintf(text, sizeof text, single ? "%.9g" : "%.17g", value);
    return text;
}

// A DateTime (milliseconds since the epoch) in UTC, which reads back whatever the zone.
std::string dateText(int64_t milliseconds) {
    // Rounds down rather than toward zero, so the rest is 0 to 999 for dates before 1970 too. For
    // -1 this gives -(1000 / 1000) = -1 second, and the rest is -1 + 1000 = 999, one millisecond
    // before midnight.
    const int64_t seconds =
        milliseconds >= 0 ? milliseconds / 1000 : -((999 - milliseconds) / 1000);
    const time_t whole = static_cast<time_t>(seconds);
    tm utc{};
    gmtime_r(&whole, &utc);
    char text[48];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ",
                  static_cast<int>(milliseconds - seconds * 1000));
    return text;
}

// An element of an array's value: `width` bytes, little-endian.
uint64_t elementAt(const std::string& bytes, size_t at, size_t width) {
    // The bytes 34 12 (hex) with width 2 give 0x1234. The cast to uint8_t comes first because a
    // plain char may be signed, and a byte such as 0xFF would then fill all the higher bits. The
    // caller ensures that the element lies within the bytes.
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at * width + i])) << (8 * i);
    return value;
}

// Reads the low bits as a floating-point number of the same size; Bits must be as wide as Float.
// memcpy does this without breaking the aliasing rules that a pointer cast would.
template <typename Float, typename Bits>
Float realOf(uint64_t bits) {
    const auto word = static_cast<Bits>(bits);
    Float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

// The element's text for a type: a scalar's, or an element of the array type's.
std::optional<std::string> elementText(DataType type, uint64_t bits) {
    // The casts keep the low bits of the type's width, so 0xFF is "-1" as Int8 and "255" as UInt8.
    // Scalar Float and Double are absent because scalarText formats them from their own variant
    // alternatives.
    switch (type) {
        case DataType::Int8:
        case DataType::Int8Array:
            return std::to_string(static_cast<int8_t>(bits));
        case DataType::Int16:
        case DataType::Int16Array:
            return std::to_string(static_cast<int16_t>(bits));
        case DataType::Int32:
        case DataType::Int32Array:
            return std::to_string(static_cast<int32_t>(bits));
        case DataType::Int64:
        case DataType::Int64Array:
            return std::to_string(static_cast<int64_t>(bits));
        case DataType::UInt8:
        case DataType::UInt8Array:
            return std::to_string(static_cast<uint8_t>(bits));
        case DataType::UInt16:
        case DataType::UInt16Array:
            return std::to_string(static_cast<uint16_t>(bits));
        case DataType::UInt32:
        case DataType::UInt32Array:
            return std::to_string(static_cast<uint32_t>(bits));
        case DataType::UInt64:
        case DataType::UInt64Array:
            return std::to_string(bits);
        case DataType::FloatArray:
            return realText(realOf<float, uint32_t>(bits), true);
        case DataType::DoubleArray:
            return realText(realOf<double, uint64_t>(bits), false);
        case DataType::DateTime:
        case DataType::DateTimeArray:
            return dateText(static_cast<int64_t>(bits));
        default:
            return std::nullopt;
    }
}

// Bytes of an element of an array type; 0 for those of no fixed width.
size_t widthOf(DataType type) {
    switch (type) {
        case DataType::Int8Array:
        case DataType::UInt8Array:
            return 1;
        case DataType::Int16Array:
        case DataType::UInt16Array:
            return 2;
        case DataType::Int32Array:
        case DataType::UInt32Array:
        case DataType::FloatArray:
            return 4;
        case DataType::Int64Array:
        case DataType::UInt64Array:
        case DataType::DoubleArray:
        case DataType::DateTimeArray:
            return 8;
        // textOf takes 0, except for StringArray, to mean a scalar.
        default:
            return 0;
    }
}

// A string array's elements, each ended by a zero byte, escaped as `vexlor write` reads
// them.
std::optional<std::vector<std::string>> stringElements(const std::string& bytes) {
    // The final zero byte is required, so empty data is refused, while a single zero byte is one
    // empty string. The loop stops before that last byte, since it ends an element and starts
    // none.
    if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
    std::vector<std::string> elements(1);
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\0') {
            elements.emplace_back();
            continue;
        }
        // textOf joins elements with "," and ";", so those characters inside an element, and the
        // backslash itself, need a backslash: "a,b" becomes "a\,b".
        if (c == '\\' || c == ',' || c == ';') elements.back() += '\\';
        elements.back() += c;
    }
    return elements;
}

// The elements of an array metric's value; none for bytes that are not of its type.
std::optional<std::vector<std::string>> arrayElements(const SparkplugPayload::Metric& metric) {
    const auto* bytes = std::get_if<SparkplugPayload::Bytes>(&metric.value);
    if (bytes == nullptr) return std::nullopt;
    if (metric.datatype == DataType::StringArray) return stringElements(bytes->data);
    const size_t width = widthOf(metric.datatype);
    // The test for width 0 must come first, as it guards the modulo. Data must hold whole
    // elements: 6 bytes of a 4-byte type are refused.
    if (width == 0 || bytes->data.empty() || bytes->data.size() % width != 0) return std::nullopt;
    std::vector<std::string> elements;
    // The dereference relies on elementText having a case for each type to which widthOf gives a
    // width; a type added there must be added here too.
    for (size_t at = 0; at < bytes->data.size() / width; ++at)
        elements.push_back(*elementText(metric.datatype, elementAt(bytes->data, at, width)));
    return elements;
}

// A scalar metric's value as `vexlor write` reads it; none for one not of its type.
std::optional<std::string> scalarText(const SparkplugPayload::Metric& metric) {
    const SparkplugPayload::Value& value = metric.value;
    if (const auto* f = std::get_if<float>(&value))
        return metric.datatype == DataType::Float ? std::optional(realText(*f, true))
                                                  : std::nullopt;
    if (const auto* d = std::get_if<double>(&value))
        return metric.datatype == DataType::Double ? std::optional(realText(*d, false))
                                                   : std::nullopt;
    if (const auto* s = std::get_if<std::string>(&value))
        return metric.datatype == DataType::String ? std::optional(*s) : std::nullopt;
    // These three types are accepted only as uint64_t, and the narrower ones only as uint32_t; a
    // value in the other width is refused.
    const bool wide = metric.datatype == DataType::Int64 || metric.datatype == DataType::UInt64 ||
                      metric.datatype == DataType::DateTime;
    // The 8- to 32-bit types travel as 32 bits, signed ones sign-extended: a value past
    // the register's range is refused by the setter's check, never cut to fit.
    if (const auto* u = std::get_if<uint32_t>(&value)) {
        if (wide) return std::nullopt;
        // An Int16 of -1 arrives as 0xFFFFFFFF and becomes "-1"; a UInt16 carrying 70000 stays
        // "70000" for the later check to judge.
        const bool isSigned = metric.datatype == DataType::Int8 ||
                              metric.datatype == DataType::Int16 ||
                              metric.datatype == DataType::Int32;
        return isSigned ? std::to_string(static_cast<int32_t>(*u)) : std::to_string(*u);
    }
    if (const auto* u = std::get_if<uint64_t>(&value))
        return wide ? elementText(metric.datatype, *u) : std::nullopt;
    // Null, Boolean and byte values end here.
    return std::nullopt;
}

// The metric's value as `vexlor write` reads it for the register: a 2-D array's rows
// separated by ";"; none for a value not of the metric's data type.
std::optional<std::string> textOf(const SparkplugPayload::Metric& metric,
                                  const Vexlor::Register& reg) {
    if (widthOf(metric.datatype) == 0 && metric.datatype != DataType::StringArray)
        return scalarText(metric);
    const std::optional<std::vector<std::string>> elements = arrayElements(metric);
    if (!elements) return std::nullopt;
    // For a register without a second dimension the row is the whole list, so i % columns is never
    // 0 after the first element and only commas appear. With 6 elements and a second dimension of
    // 3 the text is "1,2,3;4,5,6". An empty list would make columns 0, but then the loop does not
    // run.
    const size_t columns = reg.getDimension2() > 1 ? reg.getDimension2() : elements->size();
    std::string text;
    for (size_t i = 0; i < elements->size(); ++i) {
        if (i > 0) text += i % columns == 0 ? ";" : ",";
        text += (*elements)[i];
    }
    return text;
}

}  // namespace

// Node, mutex and pollers are held by reference, and posted jobs use this object, so all of them
// must outlive the last job.
SparkplugCommands::SparkplugCommands(SparkplugNode& node, std::mutex& nodeMux,
                                     const std::vector<std::unique_ptr<ControllerPoller>>& pollers,
                                     bool allowWrites)
    : node_(node), nodeMux_(nodeMux), pollers_(pollers), allowWrites_(allowWrites) {}

// handle takes the device prefix from the second entry, so the order matters.
std::vector<std::string> SparkplugCommands::topics() const {
    const std::string base = "spBv1.0/" + node_.group() + "/";
    return {base + "NCMD/" + node_.node(), base + "DCMD/" + node_.node() + "/+"};
}

bool SparkplugCommands::handle(const std::string& topic, const std::string& bytes) {
    const std::optional<SparkplugPayload> payload = SparkplugPayload::decode(bytes);
    if (!payload) {
        std::cerr << "vexlor bridge: " << topic << ": not a Sparkplug B payload" << std::endl;
        return false;
    }
    // Dropping the final "+" leaves the prefix up to the last slash; what follows it in the topic
    // is the device id.
    const std::string dcmd = topics()[1].substr(0, topics()[1].size() - 1);
    if (topic.rfind(dcmd, 0) == 0) {
        const std::optional<size_t> index = node_.indexOf(topic.substr(dcmd.size()));
        if (!index) {
            std::cerr << "vexlor bridge: " << topic << ": no such device" << std::endl;
            return false;
        }
        // Writes never ask for a rebirth: a refused one has just its own metric published again,
        // through refuse.
        for (const SparkplugPayload::Metric& metric : payload->metrics) write(*index, metric);
        return false;
    }
    for (const SparkplugPayload::Metric& metric : payload->metrics) {
        // A metric without a name compares unequal, and a value that is not Boolean gives a null
        // pointer, so only an explicit true counts.
        const bool* rebirth = std::get_if<bool>(&metric.value);
        if (metric.name == std::string(rebirthMetric) && rebirth != nullptr && *rebirth)
            return true;
    }
    return false;
}

void SparkplugCommands::write(size_t index, const SparkplugPayload::Metric& metric) {
    // A metric may come with its alias alone, as the node's data messages do; a name, when
    // present, wins. The lock covers just the lookup.
    std::optional<std::string> name = metric.name;
    if (!name && metric.alias) {
        const std::lock_guard<std::mutex> lock(nodeMux_);
        name = node_.nameOf(index, *metric.alias);
    }
    if (!name) {
        std::cerr << "vexlor bridge: DCMD for an unknown metric"
                  << (metric.alias ? " (alias " + std::to_string(*metric.alias) + ")" : "")
                  << std::endl;
        return;
    }
    // The job runs later on the poller, after the decoded payload may be gone, so it holds copies
    // of name and metric. The index must mean the same controller in pollers_ as in the node.
    pollers_.at(index)->post([this, index, name = *name, metric] {
        try {
            writeRegister(index, name, metric);
        } catch (const Vexlor::VexlorException& ex) {
            refuse(index, name, ex.getMessage());
        } catch (const std::exception& ex) {
            refuse(index, name, ex.what());
        }
    });
}

void SparkplugCommands::writeRegister(size_t index, const std::string& name,
                                      const SparkplugPayload::Metric& metric) {
    const size_t first = name.find('/');
    // When there is no first slash the search starts at npos and finds nothing; npos + 1 would
    // wrap to 0 and search from the start. "Mixer/DB10/Speed" splits into device, block and
    // register, and any later slash stays in the register name.
    const size_t second = name.find('/', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos)
        throw std::runtime_error("no metric of this device");
    Vexlor::PLC& plc = pollers_.at(index)->plc();
    Vexlor::Device& device = *plc.getDevice(name.substr(0, first));
    const std::string block = name.substr(first + 1, second - first - 1);
    Vexlor::Register& reg = *device.getRegister(name.substr(second + 1));
    // The block part of the name decides what is copied and sent below, so it must be the
    // register's own block.
    if (reg.getBlockName() != block) throw std::runtime_error("no metric of this device");
    if (!allowWrites_)
        throw std::runtime_error("writes are refused (the bridge runs without --allow-writes)");
    if (!reg.hasOutputAccess()) throw std::runtime_error("its block cannot be written");
    // The type announced in the birth is copied out so that the lock is free before the transfer.
    // With no birth to compare with, this check is skipped, and textOf still tests the value
    // against its declared type.
    std::optional<DataType> born;
    {
        const std::lock_guard<std::mutex> lock(nodeMux_);
        born = node_.typeOf(index, name);
    }
    if (born && *born != metric.datatype)
        throw std::runtime_error(
            "of data type " + std::to_string(static_cast<uint32_t>(metric.datatype)) +
            ", not the metric's " + std::to_string(static_cast<uint32_t>(*born)));
    const std::optional<std::string> text = textOf(metric, reg);
    if (!text) throw std::runtime_error("not a value of its data type");
    // Parsing comes before the copy, so a text that makes it throw leaves the output block
    // untouched and nothing is sent.
    const ValueParser::Setter set = ValueParser::parse(reg, *text);
    // A one-device send moves the device's whole copy of the block: the other registers
    // of a block that is read too keep what the controller holds.
    if (reg.hasInputAccess()) device.copyInToOut(block);
    set(reg);
    if (device.sendOrRaise(block) != 0) throw std::runtime_error("the link is not open");
    // The next write's copy starts from what the controller holds now, this write too:
    // the received copy is older until the next poll.
    if (reg.hasInputAccess()) device.recvOrRaise(block);
    std::cerr << "vexlor bridge: DCMD wrote " << name << " = " << *text << std::endl;
}

void SparkplugCommands::refuse(size_t index, const std::string& name, const std::string& reason) {
    std::cerr << "vexlor bridge: DCMD " << name << " refused: " << reason << std::endl;
    // Marks the value as due, so the next good reading of it goes out even if unchanged, and the
    // host sees what the register really holds.
    const std::lock_guard<std::mutex> lock(nodeMux_);
    node_.forget(index, name);
}

}  // namespace VexlorCli
