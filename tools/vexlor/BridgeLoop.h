#ifndef VEXLOR_TOOLS_VEXLOR_BRIDGELOOP_H
#define VEXLOR_TOOLS_VEXLOR_BRIDGELOOP_H

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChangeStore.h"
#include "ControllerPoller.h"
#include "MqttClient.h"
#include "SparkplugCommands.h"
#include "SparkplugNode.h"

namespace VexlorCli {

// The edge node at work: after every poll it publishes what the pollers' snapshots ask
// (births, data, deaths), carries out the commands received, and keeps the data of a
// broker outage to publish it, historical, once the session and the devices' births are
// back. The MQTT client's thread opens and ends sessions meanwhile.
class BridgeLoop {
public:
    struct Settings {
        MqttClient::Settings broker;
        std::string group;
        std::string node;
        std::vector<std::string> deviceIds;
        SparkplugNode::Reporting reporting;
        bool allowWrites = false;
        size_t storeBytes = 0;
        std::string storeFile;  // empty: the store is kept in memory only
        // The primary host application whose STATE online the node waits for before it
        // publishes; empty: none.
        std::string primaryHost;
    };

    BridgeLoop(Settings settings, const std::vector<std::unique_ptr<ControllerPoller>>& pollers);
    // Opens the broker session in the background.
    void start();
    // One round, after a poll: commands, then what the snapshots ask.
    void tick();
    // The node says its death itself: a clean disconnect sends no will.
    void stop();

private:
    void onSession(bool connected);
    void onMessage(const std::string& topic, const std::string& payload);
    void handleCommands();
    void publishOrKeep(SparkplugNode::Message message, bool online);
    bool publish(SparkplugNode::Message& message);
    void setWill();
    // The primary host's STATE: whether it says online (none for another message).
    static std::optional<bool> onlineOf(const std::string& payload);
    void hostState(bool online);

    const std::vector<std::unique_ptr<ControllerPoller>>& pollers_;
    std::mutex mux_;  // the node, the flags and the received messages, across both threads
    SparkplugNode node_;
    SparkplugCommands commands_;
    ChangeStore store_;
    bool birthDue_ = false;
    std::string stateTopic_;  // the primary host's; empty: none
    bool hostOnline_ = true;
    std::vector<std::pair<std::string, std::string>> received_;
    MqttClient client_;
};

}  // namespace VexlorCli

#endif
