#include "ServeCommand.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "ReadCommand.h"
#include "Session.h"
#include "StopSignal.h"
#include "UsageError.h"
#include "WebRoutes.h"
#include "WebServer.h"

namespace VexlorCli {

using Vexlor::Device;
using Vexlor::PLC;

std::string ServeCommand::usage() const {
    return "Usage: vexlor serve FILE HOST... [--listen ADDR:PORT] [--interval S]\n"
           "                    [--blocks A,B] [--devices L,M] [--log TOPICS]\n"
           "                    [--timeout S] [--reconnect D] [--rack N] [--slot N]\n"
           "                    [--s7-engine E]\n"
           "Polls the readable blocks of the controllers HOST... described by the parameter\n"
           "file FILE, one device at a time, and serves what they hold over HTTP:\n"
           "  /             a live page: per controller its link, per device and block every\n"
           "                register with its value, time stamp and a plot of numbers\n"
           "  /api/state    the same as JSON; /api/history the plotted values\n"
           "  /metrics      Prometheus text format\n"
           "It only receives from the controllers. A lost controller is shown as lost and\n"
           "polled again as the library reconnects. Runs until SIGINT or SIGTERM.\n"
           "  --listen ADDR:PORT  IPv4 address and port to listen on (default 127.0.0.1:8080;\n"
           "                      port 0 takes a free one, the first line tells which)\n"
           "  --interval S        seconds between two polls (default 1)\n"
           "  --blocks A,B        only these blocks (default: every readable block)\n"
           "  --devices L,M       only these devices (default: every device)\n"
           "  --log TOPICS        library log topics on standard error, e.g. ERROR,COMM\n" +
           std::string(Session::linkUsage);
}

std::vector<CommandLine::Option> ServeCommand::options() const {
    return Session::withLinkOptions({{"--listen", true},
                                     {"--interval", true},
                                     {"--blocks", true},
                                     {"--devices", true},
                                     {Session::logOption, true}});
}

ServeCommand::Plan ServeCommand::planOf(const CommandLine& line) {
    line.requirePositionals(2, SIZE_MAX, "FILE HOST...");
    Plan plan;
    plan.file = line.positionals()[0];
    plan.hosts.assign(line.positionals().begin() + 1, line.positionals().end());
    if (line.has("--interval")) plan.interval = ReadCommand::intervalOf(line);
    if (line.has("--listen")) listenOf(line, plan);
    plan.blocks = listOf(line, "--blocks");
    plan.devices = listOf(line, "--devices");
    return plan;
}

void ServeCommand::listenOf(const CommandLine& line, Plan& plan) {
    const std::string text = *line.value("--listen");
    const size_t colon = text.rfind(':');
    const std::string address = text.substr(0, colon);
    const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
    in_addr parsed{};
    char* end = nullptr;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1 || port.empty() ||
        port.find_first_not_of("0123456789") != std::string::npos || number > 65535)
        throw UsageError(
            line.command(),
            "--listen takes an IPv4 address and a port, e.g. 127.0.0.1:8080, not '" + text + "'");
    plan.address = address;
    plan.port = static_cast<uint16_t>(number);
}

std::vector<std::string> ServeCommand::listOf(const CommandLine& line, const std::string& option) {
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

int ServeCommand::run(const CommandLine& line) {
    const Plan plan = planOf(line);
    Session session(line);
    std::vector<std::pair<PLC*, std::vector<ControllerPoller::Target>>> controllers;
    for (const std::string& host : plan.hosts) {
        PLC& plc = session.controller(host, plan.file);
        for (const auto& known : controllers)
            if (known.first == &plc)
                throw UsageError(line.command(), "host " + host + " is given twice");
        controllers.emplace_back(&plc, targetsOf(plc, plan));
    }

    std::vector<std::unique_ptr<ControllerPoller>> pollers;
    const ControllerPoller::Seconds interval(plan.interval);
    for (auto& [plc, targets] : controllers)
        pollers.push_back(std::make_unique<ControllerPoller>(*plc, std::move(targets), interval));
    const StopSignal stop;
    const WebServer server(plan.address, plan.port, WebRoutes(pollers, plan.interval));

    std::cout << "vexlor serve: serving http://" << plan.address << ":" << server.port() << "/ for";
    for (const auto& poller : pollers) std::cout << " " << poller->snapshot()->name;
    std::cout << ", every " << plan.interval << " s" << std::endl;
    while (StopSignal::sleepFor(std::chrono::hours(1))) {
    }
    return 0;
}

std::vector<ControllerPoller::Target> ServeCommand::targetsOf(const PLC& plc, const Plan& plan) {
    std::vector<ControllerPoller::Target> targets;
    const std::vector<Device*> devices = devicesOf(plc, plan);
    for (const std::string& block : blocksOf(plc, plan)) {
        const size_t before = targets.size();
        for (Device* device : devices)
            if (device->hasBlock(block)) targets.push_back({device, block});
        // A block named on the command line is polled, or refused.
        if (targets.size() == before && !plan.blocks.empty())
            throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_BLOCK_NAME,
                                          block + ": no device given holds it");
    }
    if (targets.empty())
        throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_BLOCK_NAME,
                                      "no device given holds a readable block");
    return targets;
}

std::vector<std::string> ServeCommand::blocksOf(const PLC& plc, const Plan& plan) {
    std::vector<std::string> all;
    std::vector<std::string> readable;
    for (const Vexlor::ClassInfo& info : plc.getClassCollection())
        for (const Vexlor::BlockInfo& block : info.blocks) {
            all.push_back(block.name);
            if (block.accessType != Vexlor::Output) readable.push_back(block.name);
        }
    if (plan.blocks.empty()) return readable;
    for (const std::string& name : plan.blocks) {
        if (std::find(all.begin(), all.end(), name) == all.end())
            throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_BLOCK_NAME, name);
        if (std::find(readable.begin(), readable.end(), name) == readable.end())
            throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_ACCESS_TYPE_MISMATCH,
                                          name + " is write-only");
    }
    return plan.blocks;
}

std::vector<Device*> ServeCommand::devicesOf(const PLC& plc, const Plan& plan) {
    std::vector<Device*> devices;
    if (plan.devices.empty()) {
        for (const auto& entry : plc.getDeviceMap()) devices.push_back(entry.second.get());
        return devices;
    }
    for (const std::string& label : plan.devices) devices.push_back(plc.getDevice(label));
    return devices;
}

}  // namespace VexlorCli
