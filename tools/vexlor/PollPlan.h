#ifndef VEXLOR_TOOLS_VEXLOR_POLLPLAN_H
#define VEXLOR_TOOLS_VEXLOR_POLLPLAN_H

#include <vexlor/vexlor.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "ControllerPoller.h"

namespace VexlorCli {

class Session;

// What the polling commands (serve, bridge) receive: the file, the controllers, the
// interval, the blocks and devices (--blocks, --devices), and the pollers made for them.
class PollPlan {
public:
    // Their options, and their lines of a usage text.
    static std::vector<CommandLine::Option> options();
    static constexpr const char* usage =
        "  --interval S        seconds between two polls (default 1)\n"
        "  --blocks A,B        only these blocks (default: every readable block)\n"
        "  --devices L,M       only these devices (default: every device)\n";

    // FILE HOST... and the options, checked before the library is asked anything.
    explicit PollPlan(const CommandLine& line);

    // The controllers built through the session, each with its receives; raises for a
    // host given twice, an unknown or unreadable block or an unknown device.
    std::vector<std::pair<Vexlor::PLC*, std::vector<ControllerPoller::Target>>> controllers(
        Session& session) const;
    // A poller for each controller, polling from now on.
    std::vector<std::unique_ptr<ControllerPoller>> pollers(Session& session) const;

    const std::string& file() const noexcept { return file_; }
    // As given, in the order of the pollers.
    const std::vector<std::string>& hosts() const noexcept { return hosts_; }
    // Keeps the hosts that `keep` takes, in their order.
    template <typename Keep>
    void keepHosts(Keep keep) {
        std::vector<std::string> kept;
        for (const std::string& host : hosts_)
            if (keep(host)) kept.push_back(host);
        hosts_.swap(kept);
    }
    double interval() const noexcept { return interval_; }

    // NAME,NAME of an option; none without it (UsageError for an empty name).
    static std::vector<std::string> listOf(const CommandLine& line, const std::string& option);

private:
    std::vector<ControllerPoller::Target> targetsOf(const Vexlor::PLC& plc) const;
    std::vector<std::string> blocksOf(const Vexlor::PLC& plc) const;
    std::vector<Vexlor::Device*> devicesOf(const Vexlor::PLC& plc) const;

    std::string command_;
    std::string file_;
    std::vector<std::string> hosts_;
    double interval_ = 1.0;
    std::vector<std::string> blocks_;   // empty: every readable block
    std::vector<std::string> devices_;  // empty: every device
};

}  // namespace VexlorCli

#endif
