#ifndef VEXLOR_TOOLS_VEXLOR_COMMAND_H
#define VEXLOR_TOOLS_VEXLOR_COMMAND_H

#include <string>
#include <vector>

#include "CommandLine.h"

namespace VexlorCli {

// One subcommand of the tool: its name, its options, its help, and the run, which
// returns the exit status or raises (UsageError, VexlorException, ...).
class Command {
public:
    virtual ~Command() = default;

    virtual const char* name() const noexcept = 0;
    // One line for the tool's overview.
    virtual const char* summary() const noexcept = 0;
    virtual std::string usage() const = 0;
    virtual std::vector<CommandLine::Option> options() const = 0;
    virtual int run(const CommandLine& line) = 0;
};

}  // namespace VexlorCli

#endif
