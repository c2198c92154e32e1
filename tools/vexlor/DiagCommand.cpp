/*
 * Connects to one controller, asks it for its order code, CPU information, CP information and
 * status, and prints them as a table or as one JSON object. run() gathers all the answers in one
 * Diagnostics value before either printer starts, so both show the same data. The link options and
 * their help text come from Session.
 */
#include "DiagCommand.h"

#include <vexlor/vexlor.h>

#include <iostream>

#include "JsonWriter.h"
#include "Session.h"
#include "TextTable.h"

namespace VexlorCli {

namespace {

// Has no initial values of its own: run() passes each part to its receive call before a printer
// reads it.
struct Diagnostics {
    Vexlor::UnitCodeType code;
    Vexlor::UnitStatusType status;
    Vexlor::CPUInfoType cpu;
    Vexlor::CPInfoType cp;
};

// The order code comes padded to its 20 characters.
std::string unpadded(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Only blanks at the end are removed: "AB 12  " gives "AB 12", and a text of blanks alone
    // becomes empty.
    return text;
}

// The CPU states Snap7 reports.
const char* statusName(int32_t status) {
    // Every other value, 0 included, is "unknown", which is why both printers show the number
    // along with the word.
    switch (status) {
        case 0x08:
            return "run";
        case 0x04:
            return "stop";
        default:
            return "unknown";
    }
}

void printText(const Diagnostics& d) {
    TextTable table;
    table.addRow({"order code", unpadded(d.code.code)});
    table.addRow({"version", d.code.version});
    table.addRow({"module name", d.cpu.moduleName});
    table.addRow({"module type", d.cpu.moduleTypeName});
    table.addRow({"serial number", d.cpu.serialNumber});
    table.addRow({"AS name", d.cpu.asName});
    table.addRow({"copyright", d.cpu.copyright});
    table.addRow({"max PDU length", std::to_string(d.cp.maxPduLength)});
    table.addRow({"max connections", std::to_string(d.cp.maxConnections)});
    table.addRow({"max MPI rate", std::to_string(d.cp.maxMPIRate)});
    table.addRow({"max bus rate", std::to_string(d.cp.maxBusRate)});
    // The number comes first and the word in brackets: 8 prints as "8 (run)", 5 as "5 (unknown)".
    table.addRow(
        {"status", std::to_string(d.status.status) + " (" + statusName(d.status.status) + ")"});
    table.print(std::cout);
}

// The CPU and CP values are nested in objects of their own, unlike the flat table. The status is
// split in two keys, the number under "status" and its word under "state".
void printJson(const Diagnostics& d) {
    JsonWriter json;
    json.beginObject();
    json.key("orderCode").value(unpadded(d.code.code));
    json.key("version").value(d.code.version);
    json.key("cpu").beginObject();
    json.key("moduleName").value(d.cpu.moduleName);
    json.key("moduleTypeName").value(d.cpu.moduleTypeName);
    json.key("serialNumber").value(d.cpu.serialNumber);
    json.key("asName").value(d.cpu.asName);
    json.key("copyright").value(d.cpu.copyright);
    json.endObject();
    json.key("cp").beginObject();
    json.key("maxPduLength").value(d.cp.maxPduLength);
    json.key("maxConnections").value(d.cp.maxConnections);
    json.key("maxMPIRate").value(d.cp.maxMPIRate);
    json.key("maxBusRate").value(d.cp.maxBusRate);
    json.endObject();
    json.key("status").value(d.status.status);
    json.key("state").value(statusName(d.status.status));
    json.endObject();
    std::cout << json.text() << '\n';
}

}  // namespace

std::string DiagCommand::usage() const {
    // The explicit std::string gives the + a string operand, as a literal cannot be added to
    // another C string.
    return "Usage: vexlor diag FILE HOST [--json] [--log TOPICS] [--timeout S]\n"
           "                   [--reconnect D] [--rack N] [--slot N] [--s7-engine E]\n"
           "                   [--modbus-transactions N]\n"
           "Connects to the controller HOST described by the parameter file FILE and shows\n"
           "its S7 diagnostics: order code and version, CPU information, CP information and\n"
           "the CPU status. Other controllers have none: the library refuses (exit status 1).\n"
           "  --json         the same as one JSON object\n"
           "  --log TOPICS   library log topics on standard error, e.g. ERROR,DEBUG\n" +
           std::string(Session::linkUsage);
}

std::vector<CommandLine::Option> DiagCommand::options() const {
    // Only the command's own options are listed here; a new one also needs its line in usage().
    return Session::withLinkOptions({{"--json", false}, {Session::logOption, true}});
}

int DiagCommand::run(const CommandLine& line) {
    // Comes first because the positional arguments are indexed below without a further check.
    line.requirePositionals(2, 2, "FILE HOST");
    Session session(line);
    // The host is passed before the file, the reverse of their order on the command line. The
    // result is a reference obtained from the session, which stays in scope until run() ends.
    Vexlor::PLC& plc = session.controller(line.positionals()[1], line.positionals()[0]);
    // The link has to be open before the four requests below. No register synchronization is asked
    // for, as the diagnostics read no blocks.
    Session::connect(plc, Vexlor::NO_SYNCHRO, false);
    Diagnostics d;
    plc.recvUnitCode(d.code);
    plc.recvCPUInfo(d.cpu);
    plc.recvCPInfo(d.cp);
    plc.recvUnitStatus(d.status);
    if (line.has("--json"))
        printJson(d);
    else
        printText(d);
    return 0;
}

}  // namespace VexlorCli
