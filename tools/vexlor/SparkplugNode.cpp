/*
 * Turns controller snapshots into the Sparkplug B messages of one edge node. nodeBirth restarts
 * the numbering and forgets every device, after which update picks a birth, data, death or no
 * message for a device. A birth lays out one slot per register with its alias and published value;
 * data compares later snapshots with these slots and sends what changed, by alias alone. seal
 * numbers and encodes a message, so messages must be sealed in the order they are published.
 * Nothing here locks, so threads sharing a node need a mutex around it.
 */
#include "SparkplugNode.h"

#include <cmath>
#include <utility>

namespace VexlorCli {

namespace {

using DataType = SparkplugPayload::DataType;
using Value = SparkplugPayload::Value;
using Element = RegisterValues::Element;

constexpr const char* rebirthMetric = "Node Control/Rebirth";
// Carried by both the node's birth and its death, so that a host can match the two.
constexpr const char* bdSeqMetric = "bdSeq";

// The Sparkplug types for one register format.
struct TypeOf {
    DataType scalar;
    DataType array;
    size_t bytes;  // of an element in an array; 0: floating point, texts
};

// String leaves the switch by break, so a format outside the enumerators is treated as a text too.
TypeOf sparkplugTypeOf(Vexlor::FormatType format) {
    switch (format) {
        case Vexlor::uInt8:
            return {DataType::UInt8, DataType::UInt8Array, 1};
        case Vexlor::Int8:
            return {DataType::Int8, DataType::Int8Array, 1};
        case Vexlor::uInt16:
            return {DataType::UInt16, DataType::UInt16Array, 2};
        case Vexlor::Int16:
            return {DataType::Int16, DataType::Int16Array, 2};
        case Vexlor::uInt32:
            return {DataType::UInt32, DataType::UInt32Array, 4};
        case Vexlor::Int32:
            return {DataType::Int32, DataType::Int32Array, 4};
        case Vexlor::uInt64:
            return {DataType::UInt64, DataType::UInt64Array, 8};
        case Vexlor::Int64:
            return {DataType::Int64, DataType::Int64Array, 8};
        case Vexlor::Float32:
            return {DataType::Float, DataType::FloatArray, 0};
        case Vexlor::Float64:
            return {DataType::Double, DataType::DoubleArray, 0};
        case Vexlor::Date:
            return {DataType::DateTime, DataType::DateTimeArray, 8};
        case Vexlor::String:
            break;
    }
    return {DataType::String, DataType::StringArray, 0};
}

SparkplugPayload::Metric nodeMetric(const char* name, DataType type, Value value) {
    SparkplugPayload::Metric metric;
    metric.name = name;
    metric.datatype = type;
    metric.value = std::move(value);
    return metric;
}

// 1.5 seconds become 1500. Zero, negative and NaN inputs all fail the comparison and give 0, so a
// negative time cannot wrap to a huge unsigned number.
uint64_t milliseconds(double seconds) {
    return seconds > 0 ? static_cast<uint64_t>(std::llround(seconds * 1000.0)) : 0;
}

// An integer element as its bits: signed ones as their two's complement.
uint64_t bitsOf(const Element& element) {
    if (const auto* i = std::get_if<int64_t>(&element)) return static_cast<uint64_t>(*i);
    if (const auto* u = std::get_if<uint64_t>(&element)) return *u;
    // Dates are held as seconds in a double and travel as milliseconds; an element holding a text
    // gives 0.
    if (const auto* d = std::get_if<double>(&element)) return milliseconds(*d);
    return 0;
}

// Elements of both float formats are read from the double alternative; anything else counts as 0.
double realOf(const Element& element) {
    if (const auto* d = std::get_if<double>(&element)) return *d;
    return 0;
}

std::string textOf(const Element& element) {
    if (const auto* s = std::get_if<std::string>(&element)) return *s;
    return std::string();
}

// The alternative chosen here matters as much as the number: changed compares alternatives first,
// and scalarText in SparkplugCommands accepts 32-bit and smaller integers as uint32_t and the
// 64-bit types and dates as uint64_t.
Value scalarValue(Vexlor::FormatType format, const Element& element) {
    switch (format) {
        case Vexlor::Int8:
        case Vexlor::Int16:
        case Vexlor::Int32:
            return SparkplugPayload::int32Value(static_cast<int64_t>(bitsOf(element)));
        case Vexlor::uInt8:
        case Vexlor::uInt16:
        case Vexlor::uInt32:
            return static_cast<uint32_t>(bitsOf(element));
        case Vexlor::uInt64:
        case Vexlor::Int64:
        case Vexlor::Date:
            return bitsOf(element);
        case Vexlor::Float32:
            return static_cast<float>(realOf(element));
        case Vexlor::Float64:
            return realOf(element);
        case Vexlor::String:
            break;
    }
    return textOf(element);
}

// Packs the elements in their given order: floats and texts have their own packing, while integers
// and dates go as bit patterns of type.bytes each. Three uInt16 elements thus take 6 bytes.
Value arrayValue(Vexlor::FormatType format, const std::vector<Element>& elements) {
    const TypeOf type = sparkplugTypeOf(format);
    if (format == Vexlor::Float32 || format == Vexlor::Float64) {
        std::vector<double> reals;
        for (const Element& element : elements) reals.push_back(realOf(element));
        if (format == Vexlor::Float64) return SparkplugPayload::packedDoubles(reals);
        return SparkplugPayload::packedFloats(std::vector<float>(reals.begin(), reals.end()));
    }
    if (format == Vexlor::String) {
        std::vector<std::string> texts;
        for (const Element& element : elements) texts.push_back(textOf(element));
        return SparkplugPayload::packedStrings(texts);
    }
    std::vector<uint64_t> bits;
    for (const Element& element : elements) bits.push_back(bitsOf(element));
    return SparkplugPayload::packed(bits, type.bytes);
}

}  // namespace

// devices_ is sized from the member because the parameter has already been moved from; this needs
// deviceIds_ to be declared before devices_ in the class. Ids, devices and data topics share one
// index.
SparkplugNode::SparkplugNode(std::string group, std::string node,
                             std::vector<std::string> deviceIds, Reporting reporting)
    : group_(std::move(group)),
      node_(std::move(node)),
      deviceIds_(std::move(deviceIds)),
      devices_(deviceIds_.size()),
      reporting_(reporting) {
    // Data messages are the frequent ones, so their topics are built once.
    for (const std::string& id : deviceIds_) dataTopics_.push_back(topic("DDATA", id));
}

// Tells whether a value differs enough from the last published one. A change of alternative, such
// as null to a number, always counts. Only scalar floats and doubles have a deadband; the rest,
// packed arrays included, are compared exactly.
bool SparkplugNode::changed(const Value& last, const Value& now) const {
    if (last.index() != now.index()) return true;
    double before = 0;
    double after = 0;
    if (const auto* f = std::get_if<float>(&now)) {
        before = std::get<float>(last);
        after = *f;
    } else if (const auto* d = std::get_if<double>(&now)) {
        before = std::get<double>(last);
        after = *d;
    } else {
        return last != now;
    }
    // NaN is unequal even to itself, so without this line a register that stays NaN would not be
    // handled as unchanged by rule; here just entering or leaving NaN counts.
    if (std::isnan(before) || std::isnan(after)) return std::isnan(before) != std::isnan(after);
    // With a deadband of 2 percent and 200 published, the band is 4: 203 is held back and 205 goes
    // out. Around a published 0 a percentage gives a band of 0, so any change counts.
    const double band =
        reporting_.percent ? std::fabs(before) * reporting_.deadband / 100.0 : reporting_.deadband;
    return before != after && std::fabs(after - before) > band;
}

// These characters separate levels or act as wildcards in MQTT topics, so "plc/1" becomes "plc_1".
// Different hosts can end up with the same id.
std::string SparkplugNode::deviceIdOf(const std::string& host) {
    std::string id = host;
    for (char& c : id)
        if (c == '/' || c == '+' || c == '#') c = '_';
    return id;
}

// FNV-1a, whose result depends on the id's bytes alone, so every process assigns a device to the
// same shard; std::hash promises no such thing. A change to the hash or to count moves devices
// between shards. A count of 0 gives shard 0 instead of a division by zero.
uint32_t SparkplugNode::shardOf(const std::string& deviceId, uint32_t count) noexcept {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : deviceId) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return count == 0 ? 0 : static_cast<uint32_t>(hash % count);
}

// Without a device this is a node topic, such as "spBv1.0/G/NBIRTH/N"; a device adds "/D" at the
// end.
std::string SparkplugNode::topic(const char* type, const std::string& device) const {
    return "spBv1.0/" + group_ + "/" + type + "/" + node_ + (device.empty() ? "" : "/" + device);
}

// Counts 0 to 255 and then starts again at 0.
uint64_t SparkplugNode::nextSeq() noexcept {
    const uint64_t seq = seq_;
    seq_ = (seq_ + 1) % 256;
    return seq;
}

// The number is taken here and not when the message is built, so a message that is built but never
// sealed leaves no gap. A node death gets no number and does not advance the count.
std::string SparkplugNode::seal(Message& message) {
    if (message.kind != Message::NodeDeath) message.payload.seq = nextSeq();
    return message.payload.encode();
}

// Reads bdSeq_ without advancing it, as nodeBirth does, so a death and a birth built with the same
// value belong together.
SparkplugNode::Message SparkplugNode::nodeDeath() const {
    SparkplugPayload payload;
    payload.metrics.push_back(nodeMetric(bdSeqMetric, DataType::UInt64, bdSeq_));
    return {Message::NodeDeath, 0, topic("NDEATH"), std::move(payload)};
}

// Clearing the devices makes each one unborn, so the next update with a polled, open link
// publishes its full birth. Seal this message before any other, so that it gets number 0.
SparkplugNode::Message SparkplugNode::nodeBirth(uint64_t timestamp) {
    seq_ = 0;
    for (Device& device : devices_) device = Device{};
    SparkplugPayload payload;
    payload.timestamp = timestamp;
    payload.metrics.push_back(nodeMetric(bdSeqMetric, DataType::UInt64, bdSeq_));
    payload.metrics.push_back(nodeMetric(rebirthMetric, DataType::Boolean, false));
    return {Message::NodeBirth, 0, topic("NBIRTH"), std::move(payload)};
}

// SparkplugCommands splits this name at its first two slashes to find the register, so the format
// must change in both places.
std::string SparkplugNode::metricName(const BlockSample& block, const RegisterSample& reg) {
    return block.device + "/" + block.block + "/" + reg.name;
}

SparkplugNode::Typed SparkplugNode::valueOf(const RegisterValues& values) {
    const TypeOf type = sparkplugTypeOf(values.format());
    if (values.isScalar()) {
        // A scalar without an element still has its type, with a null value.
        if (values.elements().empty()) return {type.scalar, std::monostate{}};
        return {type.scalar, scalarValue(values.format(), values.elements().front())};
    }
    // A 2-D array travels flattened, row by row, with its dimensions.
    return {type.array, arrayValue(values.format(), values.elements())};
}

// Describes a register in full for a birth; name and alias are left to the caller. The properties
// go out here only, as data messages carry just alias, time, type and value.
SparkplugPayload::Metric SparkplugNode::metricOf(const RegisterSample& reg) {
    SparkplugPayload::Metric metric;
    const RegisterValues& values = reg.values;
    Typed typed = valueOf(values);
    metric.datatype = typed.type;
    metric.value = std::move(typed.value);
    metric.timestamp = milliseconds(reg.epoch());
    metric.properties.push_back({"format", reg.format});
    metric.properties.push_back({"access", reg.access});
    metric.properties.push_back({"synchro", reg.synchro});
    if (values.format() == Vexlor::String)
        metric.properties.push_back({"stringLength", reg.stringLength});
    if (!values.isScalar() && !values.isSingleArray()) {
        metric.properties.push_back({"rows", values.rows()});
        metric.properties.push_back({"columns", values.columns()});
    }
    return metric;
}

std::optional<SparkplugNode::Message> SparkplugNode::update(size_t index,
                                                            const ControllerSnapshot& snapshot,
                                                            uint64_t timestamp) {
    Device& device = devices_.at(index);
    // An open link that has not been polled yet has no values to announce, so nothing is sent.
    // While a link is connecting a born device stays born; only a lost link brings its death.
    if (snapshot.link == LinkState::Up && snapshot.polls > 0)
        return device.born ? data(index, snapshot, timestamp) : birth(index, snapshot, timestamp);
    if (snapshot.link == LinkState::Lost && device.born) return death(index, timestamp);
    return std::nullopt;
}

SparkplugNode::Message SparkplugNode::birth(size_t index, const ControllerSnapshot& snapshot,
                                            uint64_t timestamp) {
    Device& device = devices_[index];
    // Drops the slots of an earlier birth, so that old aliases and names do not linger.
    device = Device{};
    device.born = true;
    device.lastFull = timestamp;
    device.polls = snapshot.polls;
    SparkplugPayload payload;
    payload.timestamp = timestamp;
    // The upper 32 bits hold the index plus one, the lower ones count registers: device 0 starts
    // at 4294967296 and device 1 at 8589934592. An alias of 0 is never given.
    uint64_t alias = (static_cast<uint64_t>(index) + 1) << 32;  // unique within the node
    for (const BlockSample& block : snapshot.blocks) {
        device.shape.emplace_back(block.block, block.registers.size());
        for (size_t place = 0; place < block.registers.size(); ++place) {
            const RegisterSample& reg = block.registers[place];
            SparkplugPayload::Metric metric = metricOf(reg);
            metric.name = metricName(block, reg);
            metric.alias = alias++;
            // A block whose last receive failed is stale until it is read again.
            if (block.result != 0) metric.value = std::monostate{};
            device.byName[*metric.name] = device.slots.size();
            Slot slot;
            slot.block = block.block;
            slot.reg = reg.name;
            slot.name = *metric.name;
            slot.alias = *metric.alias;
            slot.type = metric.datatype;
            // For a failed block this is null, so the first good value differs in its alternative
            // and is published.
            slot.published = metric.value;
            if (block.result == 0) {
                slot.publishedElements = reg.values.elements();
                if (place < block.keys.size()) slot.publishedKey = block.keys[place];
            }
            // The slot copies what it needs from the metric first, as the metric is moved away on
            // the next line.
            device.slots.push_back(std::move(slot));
            payload.metrics.push_back(std::move(metric));
        }
    }
    return {Message::DeviceBirth, index, topic("DBIRTH", deviceIds_[index]), std::move(payload)};
}

// Tries the register's position in the birth, then its name. Null means the birth did not announce
// it, so it has no alias to publish under. The pointer holds until the device's slots are
// replaced.
SparkplugNode::Slot* SparkplugNode::slotOf(Device& device, size_t at, const BlockSample& block,
                                           const RegisterSample& reg) {
    if (at < device.slots.size()) {
        Slot& slot = device.slots[at];
        if (slot.reg == reg.name && slot.block == block.block) return &slot;
    }
    const auto found = device.byName.find(metricName(block, reg));
    return found == device.byName.end() ? nullptr : &device.slots[found->second];
}

// Compares block names and register counts, not register names, so the cost is per block. A match
// lets data take slots by position, which relies on registers keeping their order within a block.
bool SparkplugNode::hasShape(const Device& device, const ControllerSnapshot& snapshot) noexcept {
    if (snapshot.blocks.size() != device.shape.size()) return false;
    for (size_t i = 0; i < snapshot.blocks.size(); ++i)
        if (snapshot.blocks[i].registers.size() != device.shape[i].second ||
            snapshot.blocks[i].block != device.shape[i].first)
            return false;
    return true;
}

// A register whose key is its slot's is unchanged without a look at its sample.
std::optional<SparkplugPayload::Metric> SparkplugNode::changeOf(Slot& slot,
                                                                const BlockSample& block,
                                                                size_t place, bool full) const {
    // Unless forced, three tests run from cheap to costly: the key, the raw elements, then the
    // deadband. A register that stops at one leaves its slot alone, so a slow drift is measured
    // from the last published value and is reported once it adds up to more than the band.
    const bool forced = full || slot.due;
    const uint64_t key = place < block.keys.size() ? block.keys[place] : BlockSample::noKey;
    if (!forced && key != BlockSample::noKey && key == slot.publishedKey) return std::nullopt;
    const RegisterSample& reg = block.registers[place];
    if (!forced && reg.values.elements() == slot.publishedElements) return std::nullopt;
    Typed now = valueOf(reg.values);
    if (!forced && !changed(slot.published, now.value)) return std::nullopt;
    slot.published = now.value;
    slot.publishedElements = reg.values.elements();
    slot.publishedKey = key;
    // Cleared only once the value goes out: if the block's receive failed, the slot stays due for
    // a later poll.
    slot.due = false;
    SparkplugPayload::Metric metric;
    metric.alias = slot.alias;
    metric.timestamp = milliseconds(reg.epoch());
    metric.datatype = now.type;
    metric.value = std::move(now.value);
    return metric;
}

std::optional<SparkplugNode::Message> SparkplugNode::data(size_t index,
                                                          const ControllerSnapshot& snapshot,
                                                          uint64_t timestamp) {
    Device& device = devices_[index];
    // Timestamps are in milliseconds, so 60 seconds means a difference of 60000. A setting of 0
    // turns the full report off.
    const bool full = reporting_.reportAllSeconds > 0 &&
                      timestamp - device.lastFull >= reporting_.reportAllSeconds * 1000.0;
    // The same poll as the last look brings nothing new.
    if (!full && !device.due && snapshot.polls == device.polls) return std::nullopt;
    if (full) device.lastFull = timestamp;
    // Recorded even if nothing is sent, so the same poll is not compared again.
    device.polls = snapshot.polls;
    device.due = false;
    SparkplugPayload payload;
    payload.timestamp = timestamp;
    const bool inPlace = hasShape(device, snapshot);
    size_t at = 0;
    for (const BlockSample& block : snapshot.blocks) {
        // at runs on across blocks and also over skipped registers, to stay in step with the order
        // in which birth laid out the slots.
        for (size_t place = 0; place < block.registers.size(); ++place, ++at) {
            Slot* slot =
                inPlace ? &device.slots[at] : slotOf(device, at, block, block.registers[place]);
            if (slot == nullptr || block.result != 0) continue;  // nothing new of it
            if (auto metric = changeOf(*slot, block, place, full))
                payload.metrics.push_back(std::move(*metric));
        }
    }
    // An empty message would use up a sequence number for nothing.
    if (payload.metrics.empty()) return std::nullopt;
    return Message{Message::DeviceData, index, dataTopics_[index], std::move(payload)};
}

// A plain search, as it serves commands and not the polling path. After a node birth no alias is
// known until the device's own birth.
std::optional<std::string> SparkplugNode::nameOf(size_t index, uint64_t alias) const {
    for (const Slot& slot : devices_.at(index).slots)
        if (slot.alias == alias) return slot.name;
    return std::nullopt;
}

// The type is the one announced in the birth, which writes are checked against.
std::optional<SparkplugPayload::DataType> SparkplugNode::typeOf(size_t index,
                                                                const std::string& name) const {
    const Device& device = devices_.at(index);
    const auto found = device.byName.find(name);
    if (found == device.byName.end()) return std::nullopt;
    return device.slots[found->second].type;
}

void SparkplugNode::forget(size_t index, const std::string& name) {
    Device& device = devices_.at(index);
    const auto found = device.byName.find(name);
    if (found == device.byName.end()) return;
    // Both marks are needed: the device's gets data past its test for an already seen poll, and
    // the slot's gets changeOf past its comparisons.
    device.slots[found->second].due = true;
    device.due = true;
}

std::optional<size_t> SparkplugNode::indexOf(const std::string& deviceId) const {
    for (size_t i = 0; i < deviceIds_.size(); ++i)
        if (deviceIds_[i] == deviceId) return i;
    return std::nullopt;
}

// Only born is cleared, so names, aliases and types can still be looked up until the next birth
// replaces the slots.
SparkplugNode::Message SparkplugNode::death(size_t index, uint64_t timestamp) {
    devices_[index].born = false;
    SparkplugPayload payload;
    payload.timestamp = timestamp;
    return {Message::DeviceDeath, index, topic("DDEATH", deviceIds_[index]), std::move(payload)};
}

}  // namespace VexlorCli
