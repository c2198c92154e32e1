#ifndef VEXLOR_TOOLS_VEXLOR_SIMHARNESS_H
#define VEXLOR_TOOLS_VEXLOR_SIMHARNESS_H

#include <vexlor/vexlor.h>

#include <string>

namespace VexlorSim {
class PlcSimulator;
}

namespace VexlorCli {

// The simulator as a test harness: registers of any block set in write's syntax and
// shown as read prints them, while the simulator serves. Both go through the
// library's own client, connected to the simulator, with the parameter file's blocks
// all made readable and writable in a private copy: the bytes are encoded exactly as
// a client's transfer encodes them. Owns the process's library service: deleted with
// the harness.
class SimHarness {
public:
    SimHarness(const VexlorSim::PlcSimulator& simulator, const std::string& paramFile);
    ~SimHarness();
    SimHarness(const SimHarness&) = delete;
    SimHarness& operator=(const SimHarness&) = delete;

    // "DEVICE.REGISTER=VALUE"; VexlorException for a name, value or transfer that fails.
    void set(const std::string& assignment);
    // "DEVICE.REGISTER": "DEVICE.REGISTER=VALUE" with the values the simulator holds.
    std::string show(const std::string& target);
    // One command line, "set DEVICE.REGISTER=VALUE" or "show DEVICE.REGISTER": the
    // answer line (the register as show gives it, or "error: ...").
    std::string execute(const std::string& command);

private:
    struct Target {
        Vexlor::Device* device;
        Vexlor::Register* reg;
    };

    Target find(const std::string& name) const;
    // Receives the register's block of its device, connecting first when needed.
    void receive(const Target& target);

    std::string mirror_;  // the copy of the parameter file, deleted with the harness
    Vexlor::PLC* plc_ = nullptr;
    bool connected_ = false;
};

}  // namespace VexlorCli

#endif
