/*
 * Carries out a write in two phases: everything that can be judged without the controller is
 * checked first, then the link is opened and the block is sent. The command line becomes name and
 * text pairs, and prepare turns these into setters bound to their registers, which are held back
 * until the receive is over. The registers of the device are the shared state: received values are
 * copied to the output side, the setters change some of them, and the send takes the result.
 * Failures leave as exceptions, and nothing is caught here.
 */
#include "WriteCommand.h"

#include <vexlor/interface/equipment/VexlorRegister.h>

#include <algorithm>
#include <iostream>
#include <limits>

#include "Session.h"
#include "UsageError.h"

namespace VexlorCli {

using Vexlor::Device;
using Vexlor::PLC;
using Vexlor::Register;

// The text is written by hand and has to be kept in step with options() and with the checks in
// run. The part on the link options comes from Session, which also adds those options to the list.
std::string WriteCommand::usage() const {
    return "Usage: vexlor write FILE HOST BLOCK --device LABEL NAME=VALUE... [--fill-zero]\n"
           "                    [--checksum] [--log TOPICS] [--timeout S]\n"
           "                    [--reconnect D] [--rack N] [--slot N] [--s7-engine E]\n"
           "                    [--modbus-transactions N]\n"
           "Sets registers of the device LABEL and sends the block BLOCK to the controller\n"
           "HOST described by the parameter file FILE. Each VALUE is read for its register:\n"
           "  numbers      42, -7, 0x2A (integers), 2.5, 1e-3, nan, inf (floating point)\n"
           "  arrays       1,2,3 (N x 1 also 1;2;3); two dimensions: rows by ';', 1,2;3,4\n"
           "  dates        ISO 8601 local time: 2016-05-02, 2016-05-02T10:20:30.250,\n"
           "               or with Z or an offset: 2016-05-02T08:20:30Z, ...+02:00;\n"
           "               the controller gets whole seconds (the library drops the fraction)\n"
           "  strings      as given; in a string array escape \\ , ; with a backslash\n"
           "A value that does not fit its register (format, range, count) is refused\n"
           "before anything is sent; a text longer than string-len is sent cut to it,\n"
           "with a note on standard error. A read-write block is received first so\n"
           "that the registers not named keep the controller's values; a write-only block\n"
           "needs every register named.\n"
           "  --device LABEL  the device (required)\n"
           "  --fill-zero     send the registers of a write-only block not named as zero\n"
           "  --checksum      compare the controller's mapping checksum with the file's first\n"
           "  --log TOPICS    library log topics on standard error, e.g. ERROR,SEND\n" +
           std::string(Session::linkUsage);
}

// The flag beside each name tells whether the option takes a value: --device and the log option
// do, the other two are switches that run asks for with has().
std::vector<CommandLine::Option> WriteCommand::options() const {
    return Session::withLinkOptions({{"--device", true},
                                     {"--fill-zero", false},
                                     {"--checksum", false},
                                     {Session::logOption, true}});
}

// The order of the steps is what keeps a wrong command from reaching the controller: the checks of
// names, block and values come before connect, and each of them ends the run by throwing.
int WriteCommand::run(const CommandLine& line) {
    // FILE, HOST, BLOCK and at least one assignment make four; there is no upper limit, since any
    // number of registers may be named.
    line.requirePositionals(4, std::numeric_limits<size_t>::max(), "FILE HOST BLOCK NAME=VALUE...");
    // A missing option and an empty label both end up as the empty string, so one test refuses
    // both.
    const std::string label = line.value("--device").value_or("");
    if (label.empty()) throw UsageError(line.command(), "--device LABEL is required");
    const std::vector<Assignment> assignments = assignmentsOf(line);
    const std::string& block = line.positionals()[2];

    Session session(line);
    // The arguments are swapped against the command line: the host, at position 1, goes first and
    // the file, at position 0, second.
    PLC& plc = session.controller(line.positionals()[1], line.positionals()[0]);
    Device& device = *plc.getDevice(label);
    // Refused as the send would refuse it: a device without the block, a read-only one.
    device.getBlockArea(block, Vexlor::Output);
    const std::vector<Change> changes = prepare(device, block, assignments);
    const bool readable = isReadable(device, block);
    // The flag just waives this check. No step here writes zeros; the registers not named go out
    // with what the client holds for them.
    if (!readable && !line.has("--fill-zero")) requireAllNamed(line, device, block, assignments);

    Session::connect(plc, Vexlor::NO_SYNCHRO, line.has("--checksum"));
    // The received values must be in place before the setters run, because the copy covers the
    // whole block. If the controller holds 3 and the user gives 5, the copy puts 3 and the setter
    // then 5; the other way round, 3 would be sent back.
    if (readable) keepReceived(plc, device, block);
    for (const Change& change : changes) change.second(*change.first);
    Session::send(device, block,
                  "sending block " + block + " of device " + label + " to " + plc.getName());

    // Reached when the send did not throw, so this line on standard output confirms the write. It
    // repeats the names in the order given, without the values.
    std::cout << plc.getName() << ": sent block " << block << " of device " << label << ":";
    for (const Assignment& assignment : assignments) std::cout << ' ' << assignment.first;
    std::cout << '\n';
    return 0;
}

// Reads the words from position 3 on, after FILE, HOST and BLOCK, and keeps their order. Whether a
// register exists or a value fits is left to prepare.
std::vector<WriteCommand::Assignment> WriteCommand::assignmentsOf(const CommandLine& line) {
    std::vector<Assignment> assignments;
    const std::vector<std::string>& words = line.positionals();
    for (size_t k = 3; k < words.size(); ++k) {
        // The first equals sign splits the word, so a value may contain more of them: T=a=b gives
        // the name T and the text a=b. T= is accepted here with an empty text, while =5 has no
        // name and is refused.
        const size_t equals = words[k].find('=');
        if (equals == std::string::npos || equals == 0)
            throw UsageError(line.command(), "expects NAME=VALUE, not '" + words[k] + "'");
        Assignment assignment{words[k].substr(0, equals), words[k].substr(equals + 1)};
        // A repeated name is refused even when both values are the same, so no value can silently
        // replace another.
        for (const Assignment& earlier : assignments)
            if (earlier.first == assignment.first)
                throw UsageError(line.command(), "register " + assignment.first + " given twice");
        assignments.push_back(std::move(assignment));
    }
    return assignments;
}

// Pairs each register with a setter for its parsed value. The first bad value throws, so the
// caller gets either the full list or none.
std::vector<WriteCommand::Change> WriteCommand::prepare(
    const Device& device, const std::string& block, const std::vector<Assignment>& assignments) {
    std::vector<Change> changes;
    for (const Assignment& assignment : assignments) {
        // The lookup covers the whole device, so a register of another block is found as well. The
        // test after it refuses that one, since its value would not travel with the block being
        // sent.
        Register* reg = device.getRegister(assignment.first);
        if (reg->getBlockName() != block)
            throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_REGISTER_NAME,
                                          assignment.first + " (device " + device.getLabel() +
                                              " has it in block " + reg->getBlockName() +
                                              ", not in " + block + ")");
        changes.emplace_back(reg, ValueParser::parse(*reg, assignment.second));
        // Goes to standard error to keep standard output for the result. A note may already be
        // printed when a later assignment turns out to be wrong.
        const std::string cut = ValueParser::cutNote(*reg, assignment.second);
        if (!cut.empty()) std::cerr << "vexlor write: note: " << cut << '\n';
    }
    return changes;
}

// The first register answers for the whole block, as a block has one access mode. The test for an
// empty list must come first, because front() on an empty list is undefined; a block without
// registers counts as not readable.
bool WriteCommand::isReadable(const Device& device, const std::string& block) {
    const Vexlor::registerListType& registers = device.getRegisterCollection(block);
    return !registers.empty() && registers.front()->hasInputAccess();
}

void WriteCommand::requireAllNamed(const CommandLine& line, const Device& device,
                                   const std::string& block,
                                   const std::vector<Assignment>& assignments) {
    // Gathers every missing name before throwing, so the user can complete the command in one go
    // and need not find them one at a time.
    std::string missing;
    for (const Register* reg : device.getRegisterCollection(block)) {
        const bool named =
            std::any_of(assignments.begin(), assignments.end(),
                        [&](const Assignment& a) { return a.first == reg->getName(); });
        if (!named) missing += (missing.empty() ? "" : ", ") + reg->getName();
    }
    if (!missing.empty())
        throw UsageError(line.command(), "block " + block +
                                             " is write-only and is sent whole: name " + missing +
                                             " too, or give --fill-zero to send them as zero");
}

// The receive fills the input side and the copy then carries the values to the output side, which
// is what gets sent. If the receive throws, the copy is skipped and the run ends before the send.
void WriteCommand::keepReceived(PLC& plc, Device& device, const std::string& block) {
    Session::receive(device, block,
                     "receiving block " + block + " of device " + device.getLabel() + " first to " +
                         plc.getName());
    device.copyInToOut(block);
}

}  // namespace VexlorCli
