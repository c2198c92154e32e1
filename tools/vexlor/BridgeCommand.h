#ifndef VEXLOR_TOOLS_VEXLOR_BRIDGECOMMAND_H
#define VEXLOR_TOOLS_VEXLOR_BRIDGECOMMAND_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BridgeLoop.h"
#include "Command.h"
#include "MqttClient.h"
#include "PollPlan.h"
#include "SparkplugNode.h"

namespace VexlorCli {

// vexlor bridge FILE HOST... --broker mqtt://HOST[:PORT] --group G --node N: polls the
// controllers as serve does and publishes them on an MQTT broker as one Sparkplug B edge
// node, a device per controller: births with every register, data by exception, a
// device's death when its link is lost and its birth again when it comes back.
class BridgeCommand : public Command {
public:
    const char* name() const noexcept override { return "bridge"; }
    const char* summary() const noexcept override {
        return "publish controllers on an MQTT broker as a Sparkplug B edge node";
    }
    std::string usage() const override;
    std::vector<CommandLine::Option> options() const override;
    int run(const CommandLine& line) override;

private:
    struct Identity {
        std::string group;
        std::string node;
    };
    static BridgeLoop::Settings settingsOf(const CommandLine& line, PollPlan& plan);
    static MqttClient::Settings brokerOf(const CommandLine& line, const Identity& identity);
    static Identity identityOf(const CommandLine& line);
    static SparkplugNode::Reporting reportingOf(const CommandLine& line);
    static size_t storeBytesOf(const CommandLine& line);
    // --shard K/N: K and N.
    static std::optional<std::pair<uint32_t, uint32_t>> shardOf(const CommandLine& line);
    static void readLogin(const CommandLine& line, MqttClient::Settings& settings);
    static void readTls(const CommandLine& line, bool tls, MqttClient::Settings& settings);
};

}  // namespace VexlorCli

#endif
