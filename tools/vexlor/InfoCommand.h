#ifndef VEXLOR_TOOLS_VEXLOR_INFOCOMMAND_H
#define VEXLOR_TOOLS_VEXLOR_INFOCOMMAND_H

#include <vexlor/vexlor.h>

#include <ostream>

#include "Command.h"

namespace VexlorCli {

class JsonWriter;

// vexlor info FILE [--json]: what the library builds from a parameter file, without
// connecting: identity, generator data, and per class its devices and blocks with
// the controller memory of every device's copy and the block's registers.
class InfoCommand : public Command {
public:
    const char* name() const noexcept override { return "info"; }
    const char* summary() const noexcept override {
        return "show the controller, devices, blocks and registers of a parameter file";
    }
    std::string usage() const override;
    std::vector<CommandLine::Option> options() const override;
    int run(const CommandLine& line) override;

private:
    static void printText(const Vexlor::PLC& plc, std::ostream& out);
    static void printClass(const Vexlor::PLC& plc, const Vexlor::ClassInfo& info,
                           std::ostream& out);
    static void printBlock(const Vexlor::PLC& plc, const Vexlor::ClassInfo& info,
                           const Vexlor::BlockInfo& block, std::ostream& out);
    static void writeJson(const Vexlor::PLC& plc, JsonWriter& json);
    static void writeBlockJson(const Vexlor::PLC& plc, const Vexlor::ClassInfo& info,
                               const Vexlor::BlockInfo& block, JsonWriter& json);
};

}  // namespace VexlorCli

#endif
