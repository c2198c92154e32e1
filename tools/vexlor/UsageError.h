#ifndef VEXLOR_TOOLS_VEXLOR_USAGEERROR_H
#define VEXLOR_TOOLS_VEXLOR_USAGEERROR_H

#include <stdexcept>
#include <string>

namespace VexlorCli {

// A command line the tool cannot run: reported with a hint at the subcommand's help,
// exit status 2, before the library is asked anything.
class UsageError : public std::runtime_error {
public:
    UsageError(std::string command, const std::string& message);

    const std::string& command() const noexcept { return command_; }

private:
    std::string command_;
};

}  // namespace VexlorCli

#endif
