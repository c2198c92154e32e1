#ifndef VEXLOR_TOOLS_VEXLOR_CHECKCOMMAND_H
#define VEXLOR_TOOLS_VEXLOR_CHECKCOMMAND_H

#include "Command.h"

namespace VexlorCli {

// vexlor check FILE [--json]: builds the controller from the file without connecting;
// the first error as the library raises it (exit status 1), or a one-line summary.
class CheckCommand : public Command {
public:
    const char* name() const noexcept override { return "check"; }
    const char* summary() const noexcept override {
        return "build a parameter file without connecting and report its first error";
    }
    std::string usage() const override;
    std::vector<CommandLine::Option> options() const override;
    int run(const CommandLine& line) override;
};

}  // namespace VexlorCli

#endif
