/*
 * Turns a serve command line into controller pollers and a web server, then waits until it is told
 * to stop. run() reads the polling plan and the listening address before it opens the session,
 * builds the pollers from that session and hands them to the web routes. All of them are locals,
 * and their order of declaration decides how they end: the server goes first, then the pollers,
 * and after them the session, which ends the library's service.
 */
#include "ServeCommand.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "PollPlan.h"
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
           "                    [--modbus-transactions N]\n"
           "Polls the readable blocks of the controllers HOST... described by the parameter\n"
           "file FILE, one device at a time, and serves what they hold over HTTP:\n"
           "  /             a live page: per controller its link, per device and block every\n"
           "                register with its value, time stamp and a plot of numbers\n"
           "  /api/state    the same as JSON; /api/history the plotted values\n"
           "  /metrics      Prometheus text format\n"
           "It only receives from the controllers. A lost controller is shown as lost and\n"
           "polled again as the library reconnects. Runs until SIGINT or SIGTERM.\n"
           "  --listen ADDR:PORT  IPv4 address and port to listen on (default 127.0.0.1:8080;\n"
           "                      port 0 takes a free one, the first line tells which)\n" +
           std::string(PollPlan::usage) +
           "  --log TOPICS        library log topics on standard error, e.g. ERROR,COMM\n" +
           std::string(Session::linkUsage);
}

std::vector<CommandLine::Option> ServeCommand::options() const {
    std::vector<CommandLine::Option> own = PollPlan::options();
    own.push_back({"--listen", true});
    own.push_back({Session::logOption, true});
    return Session::withLinkOptions(own);
}

ServeCommand::Listen ServeCommand::listenOf(const CommandLine& line) {
    Listen listen;
    if (!line.has("--listen")) return listen;
    const std::string text = *line.value("--listen");
    const size_t colon = text.rfind(':');
    const std::string address = text.substr(0, colon);
    const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
    in_addr parsed{};
    char* end = nullptr;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    // strtoul alone would accept leading blanks and a sign, so the port must be digits throughout;
    // a number too long for it comes back as ULONG_MAX and fails the 65535 limit. Port 0 passes.
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1 || port.empty() ||
        port.find_first_not_of("0123456789") != std::string::npos || number > 65535)
        throw UsageError(
            line.command(),
            "--listen takes an IPv4 address and a port, e.g. 127.0.0.1:8080, not '" + text + "'");
    listen.address = address;
    listen.port = static_cast<uint16_t>(number);
    return listen;
}

int ServeCommand::run(const CommandLine& line) {
    const PollPlan plan(line);
    const Listen listen = listenOf(line);
    Session session(line);
    std::vector<std::unique_ptr<ControllerPoller>> pollers = plan.pollers(session);
    const StopSignal stop;
    const WebServer server(listen.address, listen.port, WebRoutes(pollers, plan.interval()));

    // Shows the port the server reports, which differs from the requested one when that was 0;
    // std::endl flushes, so a reader of a pipe sees the line at once.
    std::cout << "vexlor serve: serving http://" << listen.address << ":" << server.port()
              << "/ for";
    for (const auto& poller : pollers) std::cout << " " << poller->snapshot()->name;
    std::cout << ", every " << plan.interval() << " s" << std::endl;
    // An hour is only the length of one sleep: the loop goes on until sleepFor returns false.
    while (StopSignal::sleepFor(std::chrono::hours(1))) {
    }
    return 0;
}

}  // namespace VexlorCli
