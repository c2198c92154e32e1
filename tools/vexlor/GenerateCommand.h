#ifndef VEXLOR_TOOLS_VEXLOR_GENERATECOMMAND_H
#define VEXLOR_TOOLS_VEXLOR_GENERATECOMMAND_H

#include "Command.h"

namespace VexlorCli {

// vexlor generate FILE --out DIR: the wrapper classes of a parameter file's design.
class GenerateCommand : public Command {
public:
    const char* name() const noexcept override { return "generate"; }
    const char* summary() const noexcept override {
        return "write the wrapper classes and test program of a parameter file";
    }
    std::string usage() const override;
    std::vector<CommandLine::Option> options() const override;
    int run(const CommandLine& line) override;
};

}  // namespace VexlorCli

#endif
