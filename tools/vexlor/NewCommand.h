#ifndef VEXLOR_TOOLS_VEXLOR_NEWCOMMAND_H
#define VEXLOR_TOOLS_VEXLOR_NEWCOMMAND_H

#include "Command.h"

namespace VexlorCli {

// vexlor new LAYOUT [--out FILE]: the parameter file of a compact layout, on
// standard output or into FILE.
class NewCommand : public Command {
public:
    const char* name() const noexcept override { return "new"; }
    const char* summary() const noexcept override {
        return "write a parameter file from a compact layout of registers and devices";
    }
    std::string usage() const override;
    std::vector<CommandLine::Option> options() const override;
    int run(const CommandLine& line) override;

private:
    static void requireBuilt(const std::string& text);
};

}  // namespace VexlorCli

#endif
