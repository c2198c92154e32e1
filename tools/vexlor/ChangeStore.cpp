#include "ChangeStore.h"

#include <fstream>
#include <iterator>

namespace VexlorCli {

namespace {

// A record of the file: the device id's length (2 bytes) and the id, the payload's length
// (4 bytes) and the payload, lengths little-endian.
constexpr size_t maxIdLength = 1024;

void putLength(std::string& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

bool getLength(const std::string& in, size_t& at, size_t bytes, uint64_t& value) {
    if (in.size() - at < bytes) return false;
    value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value |= uint64_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
    at += bytes;
    return true;
}

}  // namespace

ChangeStore::ChangeStore(const SparkplugNode& node, size_t maxBytes, std::string file)
    : deviceIds_(node.deviceIds()),
      file_(std::move(file)),
      devices_(deviceIds_.size()),
      maxBytes_(maxBytes) {
    if (!file_.empty()) load(node);
}

void ChangeStore::keep(SparkplugNode::Message message) {
    for (SparkplugPayload::Metric& metric : message.payload.metrics) metric.historical = true;
    const size_t size = message.payload.encode().size();
    if (size > maxBytes_) {
        ++dropped_;
        return;
    }
    while (bytes_ + size > maxBytes_) dropOldest();
    add(std::move(message), size);
    if (file_.empty()) return;
    // Appended; what was dropped leaves the file when it has grown to twice the store (a
    // reading drops it too), so that a full store does not rewrite it for every change.
    append(devices_[order_.back()].back());
    if (fileBytes_ > 2 * maxBytes_) rewrite();
}

void ChangeStore::add(SparkplugNode::Message message, size_t size) {
    order_.push_back(message.device);
    sizes_.push_back(size);
    bytes_ += size;
    devices_.at(message.device).push_back(std::move(message));
}

void ChangeStore::append(const SparkplugNode::Message& message) {
    std::string record;
    const std::string& id = deviceIds_[message.device];
    const std::string payload = message.payload.encode();
    putLength(record, id.size(), 2);
    record += id;
    putLength(record, payload.size(), 4);
    record += payload;
    std::ofstream(file_, std::ios::binary | std::ios::app) << record;
    fileBytes_ += record.size();
}

// The records in the order they were kept.
void ChangeStore::rewrite() {
    std::ofstream(file_, std::ios::binary | std::ios::trunc);
    fileBytes_ = 0;
    std::vector<size_t> next(devices_.size(), 0);
    for (const size_t device : order_) append(devices_[device][next[device]++]);
}

// A record that breaks the format ends the reading: what came before it is kept. Records
// of a device this run has not are left out.
void ChangeStore::load(const SparkplugNode& node) {
    std::ifstream in(file_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    while (at < text.size()) {
        uint64_t idLength = 0;
        uint64_t length = 0;
        if (!getLength(text, at, 2, idLength) || idLength > maxIdLength ||
            text.size() - at < idLength)
            break;
        const std::string id = text.substr(at, idLength);
        at += idLength;
        if (!getLength(text, at, 4, length) || length > maxBytes_ || text.size() - at < length)
            break;
        const std::optional<SparkplugPayload> payload =
            SparkplugPayload::decode(text.substr(at, length));
        at += length;
        const std::optional<size_t> device = node.indexOf(id);
        if (!payload || !device) continue;
        while (bytes_ + length > maxBytes_) dropOldest();
        add({SparkplugNode::Message::DeviceData, *device, node.dataTopic(*device), *payload},
            length);
    }
    rewrite();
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
    if (devices_.at(device).empty()) return {};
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
    if (!file_.empty()) rewrite();
    return taken;
}

uint64_t ChangeStore::takeDropped() noexcept {
    const uint64_t dropped = dropped_;
    dropped_ = 0;
    return dropped;
}

}  // namespace VexlorCli
