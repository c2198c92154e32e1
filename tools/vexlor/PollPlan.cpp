/*
 * Turns the command line of a polling command into pollers. The constructor only parses and stores
 * text; the session and the PLC objects come into play later, when controllers() builds each
 * host's PLC and pairs every wanted block with the devices that hold it. Names are therefore
 * checked per controller, against what its parameter file declares. pollers() runs controllers()
 * to the end first, so an error for one host stops the whole plan before a poller exists.
 */
#include "PollPlan.h"

#include <algorithm>

#include "ReadCommand.h"
#include "Session.h"
#include "UsageError.h"

namespace VexlorCli {

using Vexlor::Device;
using Vexlor::PLC;

std::vector<CommandLine::Option> PollPlan::options() {
    return {{"--interval", true}, {"--blocks", true}, {"--devices", true}};
}

PollPlan::PollPlan(const CommandLine& line) : command_(line.command()) {
    line.requirePositionals(2, SIZE_MAX, "FILE HOST...");
    file_ = line.positionals()[0];
    hosts_.assign(line.positionals().begin() + 1, line.positionals().end());
    // intervalOf dereferences the option's value, so it may run only when the option is there;
    // otherwise the default of 1.0 stays.
    if (line.has("--interval")) interval_ = ReadCommand::intervalOf(line);
    blocks_ = listOf(line, "--blocks");
    devices_ = listOf(line, "--devices");
}

std::vector<std::pair<PLC*, std::vector<ControllerPoller::Target>>> PollPlan::controllers(
    Session& session) const {
    std::vector<std::pair<PLC*, std::vector<ControllerPoller::Target>>> controllers;
    for (const std::string& host : hosts_) {
        // A repeated host is recognised by the address of its PLC, which relies on the session
        // handing out the same object again.
        PLC& plc = session.controller(host, file_);
        for (const auto& known : controllers)
            if (known.first == &plc) throw UsageError(command_, "host " + host + " is given twice");
        controllers.emplace_back(&plc, targetsOf(plc));
    }
    return controllers;
}

std::vector<std::unique_ptr<ControllerPoller>> PollPlan::pollers(Session& session) const {
    std::vector<std::unique_ptr<ControllerPoller>> pollers;
    const ControllerPoller::Seconds interval(interval_);
    for (auto& [plc, targets] : controllers(session))
        pollers.push_back(std::make_unique<ControllerPoller>(*plc, std::move(targets), interval));
    return pollers;
}

// "A,B" gives A and B. The loop runs while start <= size, so a trailing comma still yields a last,
// empty name: "A," gives "A" and "", which is refused, as is an empty value.
std::vector<std::string> PollPlan::listOf(const CommandLine& line, const std::string& option) {
    std::vector<std::string> names;
    if (!line.has(option)) return names;
    const std::string text = *line.value(option);
    for (size_t start = 0, end; start <= text.size(); start = end + 1) {
        end = std::min(text.find(',', start), text.size());
        names.push_back(text.substr(start, end - start));
    }
    if (std::find(names.begin(), names.end(), "") != names.end())
        throw UsageError(line.command(), option + " needs names separated by ','");
    return names;
}

std::vector<ControllerPoller::Target> PollPlan::targetsOf(const PLC& plc) const {
    std::vector<ControllerPoller::Target> targets;
    const std::vector<Device*> devices = devicesOf(plc);
    for (const std::string& block : blocksOf(plc)) {
        // The size before the device loop tells afterwards whether this block found any device.
        const size_t before = targets.size();
        for (Device* device : devices)
            if (device->hasBlock(block)) targets.push_back({device, block});
        // A block named on the command line is polled, or refused.
        if (targets.size() == before && !blocks_.empty())
            throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_BLOCK_NAME,
                                          block + ": no device given holds it");
    }
    // Reached only without --blocks, since a named block that adds no target has already thrown.
    if (targets.empty())
        throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_BLOCK_NAME,
                                      "no device given holds a readable block");
    return targets;
}

std::vector<std::string> PollPlan::blocksOf(const PLC& plc) const {
    // Two lists, so that a name missing from the file and a block that is write-only raise
    // different errors.
    std::vector<std::string> all;
    std::vector<std::string> readable;
    for (const Vexlor::ClassInfo& info : plc.getClassCollection())
        for (const Vexlor::BlockInfo& block : info.blocks) {
            all.push_back(block.name);
            if (block.accessType != Vexlor::Output) readable.push_back(block.name);
        }
    if (blocks_.empty()) return readable;
    for (const std::string& name : blocks_) {
        if (std::find(all.begin(), all.end(), name) == all.end())
            throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_BLOCK_NAME, name);
        if (std::find(readable.begin(), readable.end(), name) == readable.end())
            throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_ACCESS_TYPE_MISMATCH,
                                          name + " is write-only");
    }
    return blocks_;
}

std::vector<Device*> PollPlan::devicesOf(const PLC& plc) const {
    std::vector<Device*> devices;
    if (devices_.empty()) {
        for (const auto& entry : plc.getDeviceMap()) devices.push_back(entry.second.get());
        return devices;
    }
    for (const std::string& label : devices_) devices.push_back(plc.getDevice(label));
    return devices;
}

}  // namespace VexlorCli
