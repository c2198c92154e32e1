#ifndef VEXLOR_TOOLS_VEXLOR_WRITECOMMAND_H
#define VEXLOR_TOOLS_VEXLOR_WRITECOMMAND_H

#include <vexlor/vexlor.h>

#include <string>
#include <utility>
#include <vector>

#include "Command.h"
#include "ValueParser.h"

namespace VexlorCli {

// vexlor write FILE HOST BLOCK --device LABEL NAME=VALUE ...: every value read for
// its register's format and shape and refused before anything is sent, then set
// through the typed interface and the block sent for the one device.
//
// A block moves whole: the registers not named would go with the values the client
// holds for them. A read-write block is therefore received first and its received
// values kept; a write-only block, which cannot be read, needs every register
// named unless --fill-zero says that the others are to be zero.
class WriteCommand : public Command {
public:
    const char* name() const noexcept override { return "write"; }
    const char* summary() const noexcept override {
        return "set registers of one device and send the block to a controller";
    }
    std::string usage() const override;
    std::vector<CommandLine::Option> options() const override;
    int run(const CommandLine& line) override;

private:
    using Assignment = std::pair<std::string, std::string>;  // register name, value text
    using Change = std::pair<Vexlor::Register*, ValueParser::Setter>;

    static std::vector<Assignment> assignmentsOf(const CommandLine& line);
    static std::vector<Change> prepare(const Vexlor::Device& device, const std::string& block,
                                       const std::vector<Assignment>& assignments);
    static void requireAllNamed(const CommandLine& line, const Vexlor::Device& device,
                                const std::string& block,
                                const std::vector<Assignment>& assignments);
    static bool isReadable(const Vexlor::Device& device, const std::string& block);
    static void keepReceived(Vexlor::PLC& plc, Vexlor::Device& device, const std::string& block);
};

}  // namespace VexlorCli

#endif
