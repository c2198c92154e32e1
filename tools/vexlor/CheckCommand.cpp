#include "CheckCommand.h"

#include <vexlor/vexlor.h>

#include <iostream>

#include "BlockLayout.h"
#include "ErrorReport.h"
#include "JsonWriter.h"
#include "Session.h"

namespace VexlorCli {

namespace {

struct Counts {
    size_t classes = 0;
    size_t devices = 0;
    size_t blocks = 0;
    size_t registers = 0;  // register elements of the file, one per block entry
};

Counts countOf(const Vexlor::PLC& plc) {
    Counts counts;
    counts.classes = plc.getClassCollection().size();
    counts.devices = plc.getDeviceMap().size();
    for (const Vexlor::ClassInfo& info : plc.getClassCollection()) {
        counts.blocks += info.blocks.size();
        for (const Vexlor::BlockInfo& block : info.blocks)
            counts.registers += BlockLayout::registersOf(plc, info, block).size();
    }
    return counts;
}

void reportSound(const std::string& file, const Vexlor::PLC& plc, bool json) {
    const Counts counts = countOf(plc);
    if (!json) {
        std::cout << file << ": sound: " << counts.classes << " classes, " << counts.devices
                  << " devices, " << counts.blocks << " blocks, " << counts.registers
                  << " registers; " << plc.getProtocolType() << ", " << plc.getProtocolMode()
                  << '\n';
        return;
    }
    JsonWriter out;
    out.beginObject();
    out.key("file").value(file);
    out.key("sound").value(true);
    out.key("classes").value(static_cast<uint64_t>(counts.classes));
    out.key("devices").value(static_cast<uint64_t>(counts.devices));
    out.key("blocks").value(static_cast<uint64_t>(counts.blocks));
    out.key("registers").value(static_cast<uint64_t>(counts.registers));
    out.endObject();
    std::cout << out.text() << '\n';
}

void reportFault(const std::string& file, const Vexlor::VexlorException& ex) {
    JsonWriter out;
    out.beginObject();
    out.key("file").value(file);
    out.key("sound").value(false);
    out.key("code").value(static_cast<int>(ex.getCode()));
    out.key("category").value(ErrorReport::categoryName(ex.getCategory()));
    out.key("message").value(ex.getMessage());
    out.endObject();
    std::cout << out.text() << '\n';
}

}  // namespace

std::string CheckCommand::usage() const {
    return "Usage: vexlor check FILE [--json] [--log TOPICS]\n"
           "Builds the controller from the parameter file FILE as a client would, without\n"
           "connecting. A sound file gives one line of summary and exit status 0; otherwise\n"
           "the first error the library raises (code, category, message) and exit status 1.\n"
           "  --json         the summary, or the error, as one JSON object on standard output\n"
           "  --log TOPICS   library log topics on standard error, e.g. ERROR,SETUP\n";
}

std::vector<CommandLine::Option> CheckCommand::options() const {
    return {{"--json", false}, {Session::logOption, true}};
}

int CheckCommand::run(const CommandLine& line) {
    line.requirePositionals(1, 1, "FILE");
    const std::string& file = line.positionals()[0];
    const bool json = line.has("--json");
    Session session(line);
    try {
        reportSound(file, session.controller(Session::offlineHost, file), json);
    } catch (const Vexlor::VexlorException& ex) {
        // The error line on standard error follows from the tool's own report.
        if (json) reportFault(file, ex);
        throw;
    }
    return 0;
}

}  // namespace VexlorCli
