#include "ChangeStore.h"

namespace VexlorCli {

ChangeStore::ChangeStore(size_t devices, size_t maxBytes)
    : devices_(devices), maxBytes_(maxBytes) {}

void ChangeStore::keep(SparkplugNode::Message message) {
    for (SparkplugPayload::Metric& metric : message.payload.metrics) metric.historical = true;
    const size_t size = message.payload.encode().size();
    if (size > maxBytes_) {
        ++dropped_;
        return;
    }
    while (bytes_ + size > maxBytes_) dropOldest();
    order_.push_back(message.device);
    sizes_.push_back(size);
    bytes_ += size;
    devices_.at(message.device).push_back(std::move(message));
}

void ChangeStore::dropOldest() {
    const size_t device = order_.front();
    bytes_ -= sizes_.front();
    order_.pop_front();
    sizes_.erase(sizes_.begin());
    devices_[device].pop_front();
    ++dropped_;
}

std::deque<SparkplugNode::Message> ChangeStore::take(size_t device) {
    std::deque<SparkplugNode::Message> taken;
    taken.swap(devices_.at(device));
    // The order of the rest stays; their sizes with them.
    std::deque<size_t> order;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < order_.size(); ++i) {
        if (order_[i] == device) {
            bytes_ -= sizes_[i];
            continue;
        }
        order.push_back(order_[i]);
        sizes.push_back(sizes_[i]);
    }
    order_.swap(order);
    sizes_.swap(sizes);
    return taken;
}

uint64_t ChangeStore::takeDropped() noexcept {
    const uint64_t dropped = dropped_;
    dropped_ = 0;
    return dropped;
}

}  // namespace VexlorCli
