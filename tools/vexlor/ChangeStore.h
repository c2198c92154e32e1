#ifndef VEXLOR_TOOLS_VEXLOR_CHANGESTORE_H
#define VEXLOR_TOOLS_VEXLOR_CHANGESTORE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "SparkplugNode.h"

namespace VexlorCli {

// The data a bridge could not publish while its broker was unreachable, per device in
// the order it came, within a size: the oldest is dropped first, and counted. Published
// after the reconnect with every metric historical, once the device is born again.
class ChangeStore {
public:
    // For the devices of `node`. maxBytes: the encoded size the store holds at most. file:
    // where the store is kept too, so that a restart of the bridge publishes it (empty:
    // memory only); what it holds is read back at once.
    ChangeStore(const SparkplugNode& node, size_t maxBytes, std::string file);

    void keep(SparkplugNode::Message message);
    // The device's data, oldest first, each metric marked historical; the store forgets it.
    std::deque<SparkplugNode::Message> take(size_t device);
    // Changes dropped since the last call, for the store's limit.
    uint64_t takeDropped() noexcept;
    bool empty() const noexcept { return bytes_ == 0; }

private:
    void dropOldest();
    void append(const SparkplugNode::Message& message);
    void rewrite();
    void load(const SparkplugNode& node);
    void add(SparkplugNode::Message message, size_t size);

    std::vector<std::string> deviceIds_;
    std::string file_;
    std::vector<std::deque<SparkplugNode::Message>> devices_;
    std::deque<size_t> order_;   // the device of each message kept, oldest first
    std::vector<size_t> sizes_;  // encoded size of each message, in the order of order_
    size_t maxBytes_;
    size_t bytes_ = 0;
    uint64_t dropped_ = 0;
    size_t fileBytes_ = 0;  // what the file holds now
};

}  // namespace VexlorCli

#endif
