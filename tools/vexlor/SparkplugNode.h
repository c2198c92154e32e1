#ifndef VEXLOR_TOOLS_VEXLOR_SPARKPLUGNODE_H
#define VEXLOR_TOOLS_VEXLOR_SPARKPLUGNODE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ServeSnapshot.h"
#include "SparkplugPayload.h"

namespace VexlorCli {

// A Sparkplug B edge node and its devices, one per controller: the topics, the birth and
// death sequence number (bdSeq) of each broker session, the message sequence number
// (seq, 0 to 255, 0 for the node's birth), and per device the metrics of its birth, each
// with an alias, and the values last published, for data by exception.
class SparkplugNode {
public:
    // A message to publish. Its seq is given when it is sealed for publishing, so that a
    // message kept through a broker outage takes its place in the session it is sent in.
    struct Message {
        enum Kind { NodeBirth, NodeDeath, DeviceBirth, DeviceData, DeviceDeath };
        Kind kind;
        size_t device;  // DeviceBirth, DeviceData, DeviceDeath
        std::string topic;
        SparkplugPayload payload;
    };

    // When data is published: a float or double changed by more than the deadband (an
    // amount, or a percentage of the value last published), any other value on any
    // change; and every metric at least every reportAll seconds (0: never).
    struct Reporting {
        double deadband = 0;
        bool percent = false;
        double reportAllSeconds = 0;
    };

    // deviceIds: the controllers' Sparkplug device names, in the order of their snapshots.
    SparkplugNode(std::string group, std::string node, std::vector<std::string> deviceIds,
                  Reporting reporting);

    // "HOST" or "HOST:PORT" with '/', '+' and '#' (which MQTT and Sparkplug give a meaning
    // in topics) made '_'.
    static std::string deviceIdOf(const std::string& host);

    // The shard (0 to count - 1) of a device: the FNV-1a hash (64 bits) of its id, modulo
    // the count; the same for every instance, whatever the order of the hosts.
    static uint32_t shardOf(const std::string& deviceId, uint32_t count) noexcept;

    // The bytes to publish: the next seq given (none for NDEATH), then encoded.
    std::string seal(Message& message);
    // The will of the next session: NDEATH with its bdSeq.
    Message nodeDeath() const;
    // The node's birth in a new session; every device is to be born again.
    Message nodeBirth(uint64_t timestamp);
    // A new session comes: the next bdSeq (0 to 255).
    void nextSession() noexcept { bdSeq_ = (bdSeq_ + 1) % 256; }
    uint64_t bdSeq() const noexcept { return bdSeq_; }

    // What a poll's snapshot of device `index` asks to publish: its birth when its link is
    // up and it is not born, its data by exception when it is, its death when its link
    // is lost; nothing otherwise.
    std::optional<Message> update(size_t index, const ControllerSnapshot& snapshot,
                                  uint64_t timestamp);

    // The name of a device's metric of that alias; none when its birth has none.
    std::optional<std::string> nameOf(size_t index, uint64_t alias) const;
    // The data type its birth gave the metric; none when it has no such metric.
    std::optional<SparkplugPayload::DataType> typeOf(size_t index, const std::string& name) const;
    // The metric is published again with the next data, changed or not (a refused
    // write answers with the register's actual value).
    void forget(size_t index, const std::string& name);
    // The topic of a device's data.
    const std::string& dataTopic(size_t index) const { return dataTopics_.at(index); }
    // The index of a device by its id; none for another.
    std::optional<size_t> indexOf(const std::string& deviceId) const;
    const std::vector<std::string>& deviceIds() const noexcept { return deviceIds_; }
    const std::string& group() const noexcept { return group_; }
    const std::string& node() const noexcept { return node_; }

    // The metric of a device's birth: "device/block/register" and its Sparkplug form.
    static std::string metricName(const BlockSample& block, const RegisterSample& reg);
    static SparkplugPayload::Metric metricOf(const RegisterSample& reg);
    // A register's values as its metric's type and value.
    struct Typed {
        SparkplugPayload::DataType type;
        SparkplugPayload::Value value;
    };
    static Typed valueOf(const RegisterValues& values);

private:
    // A metric of a device's birth, in the order of the birth's snapshot, which the
    // snapshots after it keep: each poll's registers are matched by their place.
    struct Slot {
        std::string block;
        std::string reg;
        std::string name;  // "device/block/register"
        uint64_t alias = 0;
        SparkplugPayload::DataType type = SparkplugPayload::DataType::Int32;
        SparkplugPayload::Value published;
        // The register's elements that gave `published`: the same elements again are no
        // change, found without making the metric's value.
        std::vector<RegisterValues::Element> publishedElements;
        uint64_t publishedKey = BlockSample::noKey;  // their key in the snapshot
        bool due = false;                            // published with the next data, changed or not
    };
    struct Device {
        bool born = false;
        std::vector<Slot> slots;
        std::map<std::string, size_t> byName;  // slots by metric name
        uint64_t lastFull = 0;                 // when every metric was published, in milliseconds
        uint64_t polls = 0;                    // of the snapshot last looked at
        bool due = false;                      // a slot is due whatever the polls
        // The birth's blocks and their counts of registers: a snapshot of that shape has
        // its registers at the slots' places.
        std::vector<std::pair<std::string, size_t>> shape;
    };

    static bool hasShape(const Device& device, const ControllerSnapshot& snapshot) noexcept;
    // The data metric of the register at `place` of a block when its value changed since
    // its slot's publication (or every metric is due), the slot then holding it.
    std::optional<SparkplugPayload::Metric> changeOf(Slot& slot, const BlockSample& block,
                                                     size_t place, bool full) const;

    // The slot of a snapshot's register at place `at`, or by its name; none for a
    // register of no birth.
    static Slot* slotOf(Device& device, size_t at, const BlockSample& block,
                        const RegisterSample& reg);
    // Whether a value differs enough from the one last published to be published.
    bool changed(const SparkplugPayload::Value& last, const SparkplugPayload::Value& now) const;

    std::string topic(const char* type, const std::string& device = "") const;
    uint64_t nextSeq() noexcept;
    Message birth(size_t index, const ControllerSnapshot& snapshot, uint64_t timestamp);
    std::optional<Message> data(size_t index, const ControllerSnapshot& snapshot,
                                uint64_t timestamp);
    Message death(size_t index, uint64_t timestamp);

    std::string group_;
    std::string node_;
    std::vector<std::string> deviceIds_;
    std::vector<std::string> dataTopics_;  // made once: data is most of what is published
    std::vector<Device> devices_;
    Reporting reporting_;
    uint64_t bdSeq_ = 0;
    uint64_t seq_ = 0;
};

}  // namespace VexlorCli

#endif
