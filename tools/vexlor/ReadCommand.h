#ifndef VEXLOR_TOOLS_VEXLOR_READCOMMAND_H
#define VEXLOR_TOOLS_VEXLOR_READCOMMAND_H

#include <vexlor/vexlor.h>

#include <map>
#include <string>
#include <vector>

#include "Command.h"

namespace VexlorCli {

// vexlor read FILE HOST BLOCK: connects, receives the block for one device or for
// every device that holds it, one device at a time, and prints every register's
// values with its time stamp; with --interval it repeats and marks what changed.
class ReadCommand : public Command {
public:
    const char* name() const noexcept override { return "read"; }
    const char* summary() const noexcept override {
        return "receive a block from a controller and print its registers";
    }
    std::string usage() const override;
    std::vector<CommandLine::Option> options() const override;
    int run(const CommandLine& line) override;

    // --interval S: seconds above 0, at most a day (UsageError otherwise).
    static double intervalOf(const CommandLine& line);

private:
    struct Plan {
        std::string file;
        std::string host;
        std::string block;
        std::string device;  // empty: every device that holds the block
        Vexlor::SynchroMode sync = Vexlor::NO_SYNCHRO;
        bool checksum = false;
        double interval = 1.0;  // seconds between two samples
        uint64_t count = 1;     // 0: until SIGINT or SIGTERM
        bool repeats = false;
        bool json = false;
    };

    // The options, checked before the library is asked anything.
    static Plan planOf(const CommandLine& line);
    static std::vector<Vexlor::Device*> devicesOf(const Vexlor::PLC& plc, const Plan& plan);
    static void receive(Vexlor::PLC& plc, const std::vector<Vexlor::Device*>& devices,
                        const std::string& block, bool allDevices);
    // The samples of --interval or --count; 1 when any failed.
    int monitor(Vexlor::PLC& plc, const std::vector<Vexlor::Device*>& devices, const Plan& plan);
    // failedBefore: the failed samples just before this one, which it marks as a recovery.
    void print(const Plan& plan, uint64_t sample, const std::vector<Vexlor::Device*>& devices,
               uint64_t failedBefore = 0);
    void printTable(const Plan& plan, uint64_t sample, const std::vector<Vexlor::Device*>& devices,
                    uint64_t failedBefore);
    void printJson(const Plan& plan, uint64_t sample, const std::vector<Vexlor::Device*>& devices,
                   uint64_t failedBefore);
    // Whether the register's values differ from the previous sample's; remembers them.
    bool changed(const Vexlor::Device& device, const Vexlor::Register& reg,
                 const std::string& values);

    std::map<std::string, std::string> previous_;  // device/register -> values text
};

}  // namespace VexlorCli

#endif
