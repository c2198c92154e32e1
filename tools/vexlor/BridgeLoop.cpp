#include "BridgeLoop.h"

#include <chrono>
#include <iostream>

namespace VexlorCli {

namespace {

// QoS 0 for births, data and deaths, as Sparkplug B advises; the will at 1 so that
// the broker keeps it.
constexpr int dataQos = 0;
constexpr int willQos = 1;

uint64_t nowMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

BridgeLoop::BridgeLoop(Settings settings,
                       const std::vector<std::unique_ptr<ControllerPoller>>& pollers)
    : pollers_(pollers),
      node_(settings.group, settings.node, settings.deviceIds, settings.reporting),
      commands_(node_, mux_, pollers, settings.allowWrites),
      store_(node_, settings.storeBytes, settings.storeFile),
      stateTopic_(settings.primaryHost.empty() ? "" : "spBv1.0/STATE/" + settings.primaryHost),
      hostOnline_(settings.primaryHost.empty()),
      client_(
          settings.broker, [this](bool connected) { onSession(connected); },
          [this](const std::string& topic, const std::string& payload) {
              onMessage(topic, payload);
          }) {
    setWill();
}

void BridgeLoop::setWill() {
    SparkplugNode::Message death = node_.nodeDeath();
    client_.setWill(death.topic, node_.seal(death), willQos, false);
}

void BridgeLoop::start() { client_.start(); }

void BridgeLoop::onSession(bool connected) {
    if (connected) {
        // The host's retained STATE arrives first; the births wait for it.
        if (!stateTopic_.empty()) client_.subscribe(stateTopic_, 1);
        for (const std::string& topic : commands_.topics()) client_.subscribe(topic, 0);
    }
    const std::lock_guard<std::mutex> lock(mux_);
    if (connected) {
        birthDue_ = true;
        return;
    }
    // The next session has a bdSeq of its own, in its will and its birth.
    node_.nextSession();
    setWill();
}

void BridgeLoop::onMessage(const std::string& topic, const std::string& payload) {
    const std::lock_guard<std::mutex> lock(mux_);
    if (!stateTopic_.empty() && topic == stateTopic_) {
        if (const std::optional<bool> online = onlineOf(payload)) hostState(*online);
        return;
    }
    received_.emplace_back(topic, payload);
}

// {"online": true, "timestamp": ...}, the form of Sparkplug 3.0; anything else says
// nothing.
std::optional<bool> BridgeLoop::onlineOf(const std::string& payload) {
    const size_t key = payload.find("\"online\"");
    if (key == std::string::npos) return std::nullopt;
    size_t at = payload.find_first_not_of(" \t\r\n", key + 8);
    if (at == std::string::npos || payload[at] != ':') return std::nullopt;
    at = payload.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos) return std::nullopt;
    if (payload.compare(at, 4, "true") == 0) return true;
    if (payload.compare(at, 5, "false") == 0) return false;
    return std::nullopt;
}

// Online, the node is born (again); offline, it says its death and keeps what changes
// until the host is back, as through a broker outage.
void BridgeLoop::hostState(bool online) {
    if (online == hostOnline_) return;
    hostOnline_ = online;
    if (online) {
        birthDue_ = true;
        return;
    }
    if (!client_.isConnected()) return;
    SparkplugNode::Message death = node_.nodeDeath();
    client_.publish(death.topic, node_.seal(death), willQos, false);
    node_.nextSession();
    setWill();
}

void BridgeLoop::handleCommands() {
    std::vector<std::pair<std::string, std::string>> messages;
    {
        const std::lock_guard<std::mutex> lock(mux_);
        messages.swap(received_);
    }
    for (const auto& [topic, payload] : messages)
        if (commands_.handle(topic, payload)) {
            const std::lock_guard<std::mutex> lock(mux_);
            birthDue_ = true;
        }
}

void BridgeLoop::tick() {
    handleCommands();
    const std::lock_guard<std::mutex> lock(mux_);
    const uint64_t now = nowMilliseconds();
    bool online = client_.isConnected() && hostOnline_;
    if (online && birthDue_) {
        SparkplugNode::Message birth = node_.nodeBirth(now);
        online = publish(birth);
        birthDue_ = !online;
    }
    for (size_t i = 0; i < pollers_.size(); ++i)
        if (auto message = node_.update(i, *pollers_[i]->snapshot(), now))
            publishOrKeep(std::move(*message), online && !birthDue_);
    client_.flush();
    if (const uint64_t dropped = store_.takeDropped())
        std::cerr << "vexlor bridge: " << dropped
                  << " changes kept through the broker's absence dropped, the oldest first "
                     "(the store's limit)"
                  << std::endl;
}

// Offline, data is kept and births and deaths are left: the next session's births say
// what stands then. A device born again first gets what was kept for it.
void BridgeLoop::publishOrKeep(SparkplugNode::Message message, bool online) {
    if (!online) {
        if (message.kind == SparkplugNode::Message::DeviceData) store_.keep(std::move(message));
        return;
    }
    const bool birth = message.kind == SparkplugNode::Message::DeviceBirth;
    const size_t device = message.device;
    if (!publish(message)) return;
    if (!birth) return;
    for (SparkplugNode::Message& kept : store_.take(device)) publish(kept);
}

// The message is spent: its topic goes with it.
bool BridgeLoop::publish(SparkplugNode::Message& message) {
    std::string bytes = node_.seal(message);
    return client_.publish(std::move(message.topic), std::move(bytes), dataQos, false);
}

void BridgeLoop::stop() {
    if (!client_.isConnected()) return;
    const std::lock_guard<std::mutex> lock(mux_);
    SparkplugNode::Message death = node_.nodeDeath();
    client_.publish(death.topic, node_.seal(death), willQos, false);
    client_.flush();
}

}  // namespace VexlorCli
