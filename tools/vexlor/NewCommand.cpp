/*
 * Turns a compact layout into a parameter file: run() reads the layout, lets ParamFileWriter place
 * and write everything into one string, has the library parse that string, and only then sends it
 * to standard output or a file. Failures travel as exceptions out of run(); a layout with several
 * faults has them printed first, one a line.
 */
#include "NewCommand.h"

#include <vexlor/vexlor.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "Layout.h"
#include "ParamFileWriter.h"

namespace VexlorCli {

namespace {

Layout readLayoutFrom(const std::string& source) {
    if (source == "-") return Layout::read(std::cin, "<stdin>");
    std::ifstream in(source);
    if (!in) throw std::runtime_error(source + ": cannot be opened");
    return Layout::read(in, source);
}

// Every fault of the layout on a line of its own; the last line, as the tool's
// failure, counts them.
Layout readLayout(const std::string& source) {
    try {
        return readLayoutFrom(source);
    } catch (const LayoutError& e) {
        // A single fault goes on unchanged, as its own message says it all. With three, three
        // lines are printed and the exception only gives their number.
        if (e.faults().size() == 1) throw;
        for (const std::string& fault : e.faults()) std::cerr << "vexlor: " << fault << '\n';
        throw std::runtime_error((source == "-" ? "<stdin>" : source) + ": " +
                                 std::to_string(e.faults().size()) + " faults in the layout");
    }
}

// The time in UTC, so the text does not depend on the machine's time zone; its 19 characters and
// the terminator fit the buffer.
std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace

std::string NewCommand::usage() const {
    return "Usage: vexlor new LAYOUT [--out FILE]\n"
           "Writes the parameter file that the layout LAYOUT ('-' for standard input)\n"
           "describes: sizes, mem-sizes and addresses with the family's alignment, block\n"
           "and device addresses, a header device holding _checksum, and the checksum.\n"
           "A layout has settings and one line per register:\n"
           "  brand: siemens            siemens, schneider, beckhoff or rabbit\n"
           "  system: step-7            the brand's: step-7, tia-portal, unity pro,\n"
           "                            twincat, standard-c\n"
           "  model: simatic_s7-1500    the brand's model word\n"
           "  mode: block_mode          block_mode or device_mode\n"
           "  domain: TEST              optional (VEXLOR), as are address (0), owner, date\n"
           "  devices: Pump pump1 pump2 a class and its device labels\n"
           "  Pump,Status,read-only,speed,float32,1,,none\n"
           "                            class,block,mode,register,format,shape\n"
           "                            [,string-len[,synchro]]; shape N or NxM\n"
           "  --out FILE   write the file there instead of standard output\n";
}

// What `new` writes, the library builds: a file it would refuse is not written.
void NewCommand::requireBuilt(const std::string& text) {
    const Vexlor::ParamModel model("-", text, "");
    // Stops at the first finding of severity Error; findings of other severities do not hold the
    // file back.
    for (const Vexlor::ParamFinding& finding : model.getFindings())
        if (finding.severity == Vexlor::ParamFinding::Error)
            throw std::runtime_error("the file made would be refused, line " +
                                     std::to_string(finding.line) + ": " + finding.message);
}

std::vector<CommandLine::Option> NewCommand::options() const { return {{"--out", true}}; }

int NewCommand::run(const CommandLine& line) {
    line.requirePositionals(1, 1, "LAYOUT");
    const Layout layout = readLayout(line.positionals()[0]);
    const ParamFileWriter writer(layout, VEXLOR_CLI_VERSION);
    // The time passed is used only when the layout gives no date of its own.
    const std::string text = writer.text(utcNow());
    requireBuilt(text);
    const std::optional<std::string> out = line.value("--out");
    if (!out) {
        std::cout << text;
        return 0;
    }
    // Opened last, because trunc empties an existing file: a faulty layout or a refused result
    // leaves the old one as it was.
    std::ofstream file(*out, std::ios::binary | std::ios::trunc);
    // Flushed before the test, since a full disk may not show until the buffered text is written
    // out.
    if (!(file << text) || !file.flush()) throw std::runtime_error(*out + ": cannot be written");
    std::cerr << "vexlor new: wrote " << *out << " (checksum " << writer.checksum() << ")\n";
    return 0;
}

}  // namespace VexlorCli
