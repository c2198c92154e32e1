#include "SimCommand.h"

#include <pthread.h>
#include <signal.h>

#include <iostream>

#include "PlcSimulator.h"

namespace VexlorCli {

std::string SimCommand::usage() const {
    return "Usage: vexlor sim FILE [--address A]\n"
           "Serves the memory of the controller that the parameter file FILE describes:\n"
           "S7 data blocks on port 102, or Modbus holding registers on port 502; the header\n"
           "device's _checksum holds the file's checksum. Runs until SIGINT or SIGTERM.\n"
           "  --address A   IPv4 address or host name to serve on (default 0.0.0.0, all)\n";
}

std::vector<CommandLine::Option> SimCommand::options() const { return {{"--address", true}}; }

int SimCommand::run(const CommandLine& line) {
    line.requirePositionals(1, 1, "FILE");
    const std::string& file = line.positionals()[0];
    // Blocked before any server thread exists, so that only sigwait takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    VexlorSim::PlcSimulator simulator(file, line.value("--address").value_or("0.0.0.0"));
    simulator.start();
    std::cout << "vexlor sim: serving " << file << " (" << simulator.describe() << ") on "
              << simulator.getAddress() << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
    simulator.stop();
    return 0;
}

}  // namespace VexlorCli
