// vexlor-plcsim: serves the memory a parameter file describes until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorReport.h"
#include "PlcSimulator.h"
#include "SimCommand.h"
#include "SimHarness.h"
#include "SimState.h"
#include "StopSignals.h"

namespace {

const char* const program = "vexlor-plcsim";

// An empty string means the option was not given, and serve then leaves that setting of the
// simulator alone. The numeric options other than the port stay text here: parseOptions parses
// them to check them, serve parses them again to use them.
struct Options {
    std::string paramFile;
    std::string address = "0.0.0.0";
    std::string replyDelay;  // milliseconds
    std::string pdu;
    std::string depth;
    std::string jobs;
    uint16_t port = 0;
    std::vector<std::string> sets;
    std::string state;
    bool help = false;
};

void printUsage(std::ostream& out) {
    out << "Usage: " << program << " --param FILE [--address A] [--port N]\n"
        << "Serves the memory of the controller that the parameter file FILE describes:\n"
        << "S7 data blocks on port 102, or Modbus holding registers on port 502.\n"
        << "  --param FILE   the controller's parameter file (.vexlorparam)\n"
        << "  --address A    IPv4 address or host name to serve on (default 0.0.0.0, all)\n"
        << "  --port N       another TCP port, e.g. above 1023 for an ordinary user\n"
        << "  --set D.R=V    sets register R of device D to V (vexlor write's syntax) in any\n"
        << "                 block, once serving; may be repeated\n"
        << "  --state FILE   keeps the memory in FILE across restarts\n"
        << "  --reply-delay MS  waits MS milliseconds before each reply (a slow controller)\n"
        << "  --pdu N        S7: grants a PDU of N bytes (240, 480 or 960) whatever is asked\n"
        << "  --depth N      Modbus: serves N transactions of a client side by side (1 to 16),\n"
        << "                 each after the reply delay; the others wait their turn\n"
        << "  --jobs N       S7: grants N jobs in flight (1 to 8) and serves them side by side,\n"
        << "                 each after the reply delay (data blocks only above 1)\n"
        << "  --help         this text\n"
        << "Runs until SIGINT or SIGTERM. Standard input takes 'set D.R=V' and 'show D.R'.\n";
}

// Takes "--name value" and "--name=value".
bool takeValue(const std::string& name, int argc, char** argv, int& i, std::string& value) {
    const std::string arg = argv[i];
    if (arg == name) {
        // The value is the next argument, whatever it looks like, and i moves onto it so that the
        // caller's loop does not read it as an option. With "--port 1102" i advances by one; with
        // "--port=1102" it stays.
        if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
        value = argv[++i];
        return true;
    }
    // The "=" is part of the prefix, so a longer option name that merely begins with this one does
    // not match.
    if (arg.rfind(name + "=", 0) == 0) {
        value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (takeValue("--port", argc, argv, i, value)) {
            options.port = VexlorSim::PlcSimulator::whichPort(value);
        } else if (takeValue("--set", argc, argv, i, value)) {
            // Collected in the order given, while the other options keep the last value when
            // repeated.
            options.sets.push_back(value);
        } else if (!takeValue("--param", argc, argv, i, options.paramFile) &&
                   !takeValue("--address", argc, argv, i, options.address) &&
                   !takeValue("--reply-delay", argc, argv, i, options.replyDelay) &&
                   !takeValue("--pdu", argc, argv, i, options.pdu) &&
                   !takeValue("--depth", argc, argv, i, options.depth) &&
                   !takeValue("--jobs", argc, argv, i, options.jobs) &&
                   !takeValue("--state", argc, argv, i, options.state)) {
            // Reached only when no takeValue in the chain matched, since the first match ends the
            // && and has already stored its value.
            throw std::invalid_argument("unknown argument " + arg);
        }
    }
    // Help needs no parameter file, so --help alone is accepted.
    if (!options.help && options.paramFile.empty())
        throw std::invalid_argument("--param FILE is required");
    // The results are dropped on purpose: parsing here lets an std::invalid_argument end in main
    // as a usage error with status 2, before anything is created. Raised from serve, the same
    // exception would give status 1.
    if (!options.replyDelay.empty()) VexlorSim::PlcSimulator::whichDelay(options.replyDelay);
    if (!options.pdu.empty()) VexlorSim::PlcSimulator::whichPduSize(options.pdu);
    if (!options.depth.empty()) VexlorSim::PlcSimulator::whichDepth(options.depth);
    if (!options.jobs.empty()) VexlorSim::PlcSimulator::whichJobs(options.jobs);
    return options;
}

int serve(const Options& options) {
    // Comes before the simulator, because threads inherit the signal mask of the thread that
    // creates them. A thread started earlier could take SIGINT or SIGTERM itself and end the
    // process without the save below.
    const sigset_t stopSignals = VexlorSim::blockStopSignals();

    VexlorSim::PlcSimulator simulator(options.paramFile, options.address, options.port);
    // The delay, PDU, depth and jobs are all set before start, since a server may read them only
    // then; S7Server refuses a new job count while it runs.
    if (!options.replyDelay.empty())
        simulator.setReplyDelay(VexlorSim::PlcSimulator::whichDelay(options.replyDelay));
    if (!options.pdu.empty())
        simulator.setPduSize(VexlorSim::PlcSimulator::whichPduSize(options.pdu));
    if (!options.depth.empty())
        simulator.setDepth(VexlorSim::PlcSimulator::whichDepth(options.depth));
    if (!options.jobs.empty()) simulator.setJobs(VexlorSim::PlcSimulator::whichJobs(options.jobs));
    std::unique_ptr<VexlorCli::SimState> state;
    if (!options.state.empty()) {
        state = std::make_unique<VexlorCli::SimState>(options.state);
        // Loaded before start, so that the first client already sees the restored memory. The
        // --set values are handed over after it and thus apply on top of the saved state.
        state->load(simulator);
    }
    simulator.start();
    const auto harness =
        VexlorCli::SimCommand::prepare(simulator, options.paramFile, options.sets, state.get());
    // Printed once start and prepare have succeeded, and flushed by std::endl, so a script reading
    // the output through a pipe can take this line as the sign that the simulator is up.
    std::cout << program << ": serving " << options.paramFile << " (" << simulator.describe()
              << ") on " << simulator.getEndpoint() << std::endl;
    VexlorCli::SimCommand::answerUntilStopped(*harness, stopSignals);
    simulator.stop();
    // Saved after the stop, when clients can no longer change the memory. An exception earlier in
    // this function skips the save and leaves it to the caller to report.
    if (state) state->save(simulator);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        // Only errors in the arguments are caught here, and they return 2; failures while serving
        // return 1, so a calling script can tell them apart.
        options = parseOptions(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::cerr << program << ": " << e.what() << " (try --help)\n";
        return 2;
    }
    if (options.help) {
        printUsage(std::cout);
        return 0;
    }
    try {
        return serve(options);
    } catch (const Vexlor::VexlorException& e) {  // a file it cannot serve
        // Handlers are tried in order, so this one stands before the general one to give its
        // fuller description. Both fall through to the return of 1.
        std::cerr << program << ": " << VexlorCli::ErrorReport::describe(e) << '\n';
    } catch (const std::exception& e) {
        std::cerr << program << ": " << VexlorCli::ErrorReport::oneLine(e.what()) << '\n';
    }
    return 1;
}
