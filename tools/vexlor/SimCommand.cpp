/*
 * Runs a simulated controller until a stop signal, while a second thread answers commands from
 * standard input. run() reads the options, blocks the stop signals, loads any saved memory, starts
 * serving, applies the --set assignments and only then prints the ready line. The two threads
 * share an atomic flag, which the waiting one sets once a signal arrives so that the other ends.
 * With --state the memory is saved after the simulator has stopped.
 */
#include "SimCommand.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "PlcSimulator.h"
#include "SimHarness.h"
#include "SimState.h"
#include "StopSignals.h"
#include "UsageError.h"

namespace VexlorCli {

namespace {

// Commands on standard input, answered on standard output, until the stop flag or the
// end of the input. poll() with a bound so the flag is seen without a byte arriving.
void answerCommands(SimHarness& harness, const std::atomic<bool>& stopping) {
    std::string pending;
    while (!stopping) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // The 200 ms bound is also about the longest that answerUntilStopped() waits in join()
        // when no input comes. A result of 0 is such a timeout; an error other than an
        // interruption ends the commands, not the simulator.
        const int ready = poll(&input, 1, 200);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            if (ready < 0) return;
            continue;
        }
        char chunk[512];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the input has ended: the simulator serves on
        pending.append(chunk, static_cast<size_t>(n));
        // A read may carry part of a command or several: "set A.B=1\nsho" runs the first line,
        // erases 10 characters and keeps "sho" until its line end arrives.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // A blank line, also a lone carriage return, gets no answer; std::endl flushes each
            // answer, so a program driving the simulator through pipes is not kept waiting.
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            std::cout << harness.execute(line) << std::endl;
        }
        // A line without an end is bounded: it is no command.
        if (pending.size() > 65536) pending.clear();
    }
}

// The simulator's reading of an option's value; a refusal is the command's usage error.
template <typename Parse>
auto valueOf(const CommandLine& line, const char* option, Parse parse)
    -> std::optional<decltype(parse(std::string()))> {
    // An absent option gives nullopt, and run() decides what applies then. Only
    // std::invalid_argument is translated, so other exceptions from parse pass through unchanged.
    const auto text = line.value(option);
    if (!text) return std::nullopt;
    try {
        return parse(*text);
    } catch (const std::invalid_argument& e) {
        throw UsageError(line.command(), e.what());
    }
}

}  // namespace

std::string SimCommand::usage() const {
    return "Usage: vexlor sim FILE [--address A] [--port N] [--set DEVICE.REGISTER=VALUE]...\n"
           "                  [--state FILE] [--reply-delay MS] [--pdu N] [--depth N]\n"
           "                  [--jobs N]\n"
           "Serves the memory of the controller that the parameter file FILE describes:\n"
           "S7 data blocks on port 102, or Modbus holding registers on port 502; the header\n"
           "device's _checksum holds the file's checksum. Runs until SIGINT or SIGTERM.\n"
           "  --address A   IPv4 address or host name to serve on (default 0.0.0.0, all)\n"
           "  --port N      another TCP port, e.g. above 1023 for an ordinary user\n"
           "  --set D.R=V   sets register R of device D to V (write's syntax) in any block,\n"
           "                read-only ones included, once serving; may be repeated\n"
           "  --state FILE  keeps the memory in FILE: loaded at start when it exists, saved\n"
           "                after every set and at the end\n"
           "  --reply-delay MS  waits MS milliseconds before each reply (a slow controller)\n"
           "  --pdu N       S7: grants a PDU of N bytes (240, 480 or 960) whatever is asked\n"
           "  --depth N     Modbus: serves N transactions of a client side by side (1 to 16),\n"
           "                each after the reply delay; the others wait their turn\n"
           "  --jobs N      S7: grants N jobs in flight (1 to 8) and serves them side by side,\n"
           "                each after the reply delay (data blocks only above 1)\n"
           "While it runs, standard input takes the commands 'set D.R=V' and 'show D.R';\n"
           "each is answered with one line 'D.R=VALUE' (or 'error: ...').\n";
}

std::vector<CommandLine::Option> SimCommand::options() const {
    return {{"--address", true},     {"--port", true}, {"--set", true},  {"--state", true},
            {"--reply-delay", true}, {"--pdu", true},  {"--depth", true}};
}

int SimCommand::run(const CommandLine& line) {
    line.requirePositionals(1, 1, "FILE");
    const std::string& file = line.positionals()[0];
    const uint16_t port = valueOf(line, "--port", &VexlorSim::PlcSimulator::whichPort).value_or(0);
    const auto delay = valueOf(line, "--reply-delay", &VexlorSim::PlcSimulator::whichDelay);
    const auto pdu = valueOf(line, "--pdu", &VexlorSim::PlcSimulator::whichPduSize);
    const auto depth = valueOf(line, "--depth", &VexlorSim::PlcSimulator::whichDepth);
    const auto jobs = valueOf(line, "--jobs", &VexlorSim::PlcSimulator::whichJobs);
    // Threads inherit the signal mask, so the signals are blocked before the simulator or the
    // command thread exists; a thread with them unblocked could take SIGTERM with its default
    // action and end the process before the state is saved.
    const sigset_t stopSignals = VexlorSim::blockStopSignals();

    VexlorSim::PlcSimulator simulator(file, line.value("--address").value_or("0.0.0.0"), port);
    if (delay) simulator.setReplyDelay(*delay);
    if (pdu) simulator.setPduSize(*pdu);
    if (depth) simulator.setDepth(*depth);
    if (jobs) simulator.setJobs(*jobs);
    std::unique_ptr<SimState> state;
    if (const auto path = line.value("--state")) {
        state = std::make_unique<SimState>(*path);
        // Loaded before start(), so that clients do not see the memory without it; the --set
        // assignments come later and so win over loaded values.
        state->load(simulator);
    }
    simulator.start();
    // Ready once the sets are done: the line tells a driver that it may connect.
    const std::unique_ptr<SimHarness> harness =
        prepare(simulator, file, line.values("--set"), state.get());
    std::cout << "vexlor sim: serving " << file << " (" << simulator.describe() << ") on "
              << simulator.getEndpoint() << std::endl;
    answerUntilStopped(*harness, stopSignals);
    simulator.stop();
    if (state) state->save(simulator);
    return 0;
}

std::unique_ptr<SimHarness> SimCommand::prepare(const VexlorSim::PlcSimulator& simulator,
                                                const std::string& file,
                                                const std::vector<std::string>& sets,
                                                const SimState* state) {
    auto harness = std::make_unique<SimHarness>(simulator, file);
    // Assignments run in order, so a later one for the same register wins, and one that throws
    // keeps the ready line from being printed. The save then records them; state is null without
    // --state.
    for (const std::string& assignment : sets) harness->set(assignment);
    if (state) state->save(simulator);
    return harness;
}

void SimCommand::answerUntilStopped(SimHarness& harness, const sigset_t& stopSignals) {
    // Run in the background of a shell, a read of its terminal would stop the simulator
    // (SIGTTIN); ignored, the read fails and the simulator serves on without commands.
    signal(SIGTTIN, SIG_IGN);
    std::atomic<bool> stopping{false};
    // The thread holds references to harness and to the local flag, so it must be joined before
    // this returns.
    std::thread commands([&] { answerCommands(harness, stopping); });
    int received = 0;
    // sigwait() needs the signals blocked, which run() has done. The number received is not looked
    // at, as each stop signal ends the run alike.
    sigwait(&stopSignals, &received);
    stopping = true;
    commands.join();
}

}  // namespace VexlorCli
