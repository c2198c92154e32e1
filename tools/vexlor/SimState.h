#ifndef VEXLOR_TOOLS_VEXLOR_SIMSTATE_H
#define VEXLOR_TOOLS_VEXLOR_SIMSTATE_H

#include <string>

namespace VexlorSim {
class PlcSimulator;
}

namespace VexlorCli {

// The memory of a simulator kept in a file across restarts: one line per area (an S7
// data block, or the Modbus registers' image), "area NUMBER HEX". The file is written
// whole to a temporary file beside it and renamed over it, so a crash leaves the old
// state or the new one, never half of one.
class SimState {
public:
    explicit SimState(std::string path) : path_(std::move(path)) {}

    // Loads the file into the simulator if it exists; a file that does not fit the
    // simulator's memory is refused (PARAM_INCORRECT_ARGUMENTS) before anything changes.
    bool load(VexlorSim::PlcSimulator& simulator) const;
    void save(const VexlorSim::PlcSimulator& simulator) const;

    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

}  // namespace VexlorCli

#endif
