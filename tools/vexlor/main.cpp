// vexlor: a controller's parameter file shown and checked, its blocks read and
// written, its diagnostics, and the simulator. Exit status 0 on success, 1 when
// the library or the controller fails, 2 for a command line it cannot run.
#include <vexlor/vexlor.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "BridgeCommand.h"
#include "CheckCommand.h"
#include "DiagCommand.h"
#include "ErrorReport.h"
#include "GenerateCommand.h"
#include "InfoCommand.h"
#include "NewCommand.h"
#include "ReadCommand.h"
#include "SimCommand.h"
#ifdef VEXLOR_HAVE_SERVE
#include "ServeCommand.h"
#endif
#include "UsageError.h"
#include "WriteCommand.h"

namespace {

using VexlorCli::Command;
using VexlorCli::ErrorReport;

// The order here is the order in the printed overview. A new command has to be added to this list,
// or main neither shows nor finds it.
std::vector<std::unique_ptr<Command>> commands() {
    std::vector<std::unique_ptr<Command>> all;
    all.push_back(std::make_unique<VexlorCli::InfoCommand>());
    all.push_back(std::make_unique<VexlorCli::CheckCommand>());
    all.push_back(std::make_unique<VexlorCli::ReadCommand>());
    all.push_back(std::make_unique<VexlorCli::WriteCommand>());
    all.push_back(std::make_unique<VexlorCli::DiagCommand>());
    all.push_back(std::make_unique<VexlorCli::SimCommand>());
    all.push_back(std::make_unique<VexlorCli::NewCommand>());
    all.push_back(std::make_unique<VexlorCli::GenerateCommand>());
#ifdef VEXLOR_HAVE_SERVE
    // Guarded by the same macro as the header's include above. Without it the command is absent
    // from the list, so its name is reported as unknown.
    all.push_back(std::make_unique<VexlorCli::ServeCommand>());
#endif
    all.push_back(std::make_unique<VexlorCli::BridgeCommand>());
    return all;
}

void printOverview(std::ostream& out, const std::vector<std::unique_ptr<Command>>& all) {
    out << "Usage: vexlor COMMAND [ARGUMENTS] [--help]\n"
        << "Reads controller parameter files (.vexlorparam) and talks to the controllers.\n\n";
    // Pads the names to a column of 10: "write" has 5 letters and gets 5 spaces. A name must not
    // be longer than 10, as the subtraction is unsigned and would wrap round to a huge count.
    for (const auto& command : all)
        out << "  " << command->name() << std::string(10 - std::string(command->name()).size(), ' ')
            << command->summary() << '\n';
    out << "\n'vexlor COMMAND --help' tells more; 'vexlor --version' gives the version.\n"
        << "Exit status: 0 success, 1 failure of the library or the controller, 2 usage.\n";
}

// Hands the status back so that a caller can report and return in one statement.
int fail(const std::string& text, int status) {
    std::cerr << "vexlor: " << ErrorReport::oneLine(text) << '\n';
    return status;
}

int runCommand(Command& command, const std::vector<std::string>& words) {
    const VexlorCli::CommandLine line(command.name(), words, command.options());
    // Help is answered before run, which is where a command checks its positionals, so 'vexlor
    // write --help' works without a file or host.
    if (line.wantsHelp()) {
        std::cout << command.usage();
        return 0;
    }
    return command.run(line);
}

// Every failure ends here as one line: the library's with its code and category.
int dispatch(Command& command, const std::vector<std::string>& words) {
    // The specific types come before std::exception, since a general handler placed first would
    // also take any type derived from it and lose the separate status or description.
    try {
        return runCommand(command, words);
    } catch (const VexlorCli::UsageError& e) {
        // The command's name appears twice, as in "vexlor: write: --device LABEL is required (try
        // 'vexlor write --help')".
        return fail(e.command() + ": " + e.what() + " (try 'vexlor " + e.command() + " --help')",
                    2);
    } catch (const Vexlor::VexlorException& e) {
        return fail(ErrorReport::describe(e), 1);
    } catch (const std::string& text) {  // the worker thread's priority calls throw texts
        return fail(text, 1);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    } catch (...) {
        return fail("unexpected failure", 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::unique_ptr<Command>> all = commands();
    // A missing first argument and an empty one are treated alike.
    const std::string first = argc > 1 ? argv[1] : "";
    if (first.empty() || first == "--help" || first == "-h" || first == "help") {
        // Without a command the overview is an error message, on standard error with status 2;
        // when asked for, it is the result, on standard output with status 0.
        printOverview(first.empty() ? std::cerr : std::cout, all);
        return first.empty() ? 2 : 0;
    }
    if (first == "--version") {
        std::cout << "vexlor " << VEXLOR_CLI_VERSION << '\n';
        return 0;
    }
    // Names must match exactly, with no abbreviations. The command gets the words after its name;
    // argv + 2 is a valid start because a non-empty first word means that argc is at least 2.
    for (const auto& command : all)
        if (first == command->name())
            return dispatch(*command, std::vector<std::string>(argv + 2, argv + argc));
    return fail("unknown command '" + first + "' (try 'vexlor --help')", 2);
}
