/*
 * Starts one simulator per address, reports, then sleeps in sigwait until a stop signal; returning
 * destroys the simulators.
 */
#include "SimFarm.h"

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <memory>

#include "PlcSimulator.h"
#include "StopSignals.h"

namespace vexlor_soak {

int runFarm(const std::string& paramFile, const std::vector<std::string>& addresses) {
    const sigset_t stopSignals = VexlorSim::blockStopSignals();

    std::vector<std::unique_ptr<VexlorSim::PlcSimulator>> simulators;
    for (const std::string& address : addresses) {
        simulators.push_back(std::make_unique<VexlorSim::PlcSimulator>(paramFile, address));
        simulators.back()->start();
    }
    // The flush matters: the parent waits for this word on a pipe, where output is buffered.
    std::cout << "ready" << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}

}  // namespace vexlor_soak
