#ifndef VEXLOR_TOOLS_VEXLOR_CHECKCOMMAND_H
#define VEXLOR_TOOLS_VEXLOR_CHECKCOMMAND_H

#include "Command.h"

namespace VexlorCli {

// vexlor check FILE [--json] [--schema XSD]: every finding in the file (the library's file model),
// exit status 1 with an error; without errors a summary of the controller built.
class CheckCommand : public Command {
public:
    const char* name() const noexcept override { return "check"; }
    const char* summary() const noexcept override {
        return "check a parameter file and report every finding with its line";
    }
    std::string usage() const override;
    std::vector<CommandLine::Option> options() const override;
    int run(const CommandLine& line) override;
};

}  // namespace VexlorCli

#endif
