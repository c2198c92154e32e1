#ifndef VEXLOR_TOOLS_VEXLOR_SPARKPLUGCOMMANDS_H
#define VEXLOR_TOOLS_VEXLOR_SPARKPLUGCOMMANDS_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ControllerPoller.h"
#include "SparkplugNode.h"
#include "SparkplugPayload.h"

namespace VexlorCli {

// What host applications ask of the edge node: NCMD Node Control/Rebirth, and DCMD writes
// of metrics to their registers, through the typed setters and a one-device send of the
// block; writes only with --allow-writes, to registers of blocks that can be written, of
// the metric's data type. A refused or failed write is said on standard error with its
// reason, and the register's value is published again.
class SparkplugCommands {
public:
    // nodeMux guards the node; the writes run in the controllers' polling threads.
    SparkplugCommands(SparkplugNode& node, std::mutex& nodeMux,
                      const std::vector<std::unique_ptr<ControllerPoller>>& pollers,
                      bool allowWrites);

    // The topics to subscribe to.
    std::vector<std::string> topics() const;
    // One message of those topics; true when every birth is to be published again.
    bool handle(const std::string& topic, const std::string& bytes);

private:
    void write(size_t index, const SparkplugPayload::Metric& metric);
    void writeRegister(size_t index, const std::string& name,
                       const SparkplugPayload::Metric& metric);
    void refuse(size_t index, const std::string& name, const std::string& reason);

    SparkplugNode& node_;
    std::mutex& nodeMux_;
    const std::vector<std::unique_ptr<ControllerPoller>>& pollers_;
    const bool allowWrites_;
};

}  // namespace VexlorCli

#endif
