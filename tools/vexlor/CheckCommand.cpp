/*
 * Checks one parameter file and prints what the library's file model found in it, as text lines or
 * as one JSON object. run() settles the file and the schema, reads both into a ParamModel, hands
 * that model to the printers and derives the exit status from its error count. The printers only
 * read the model, so both forms of output tell the same findings. Text findings go to standard
 * output, while the closing line goes to standard error when there are errors.
 */
#include "CheckCommand.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <iterator>

#include "JsonWriter.h"
#include "Session.h"

namespace VexlorCli {

namespace {

// Used both to declare the option in options() and to look it up in schemaOf(); the two must
// agree, as CommandLine accepts only declared names.
const char* const schemaOption = "--schema";
const char* const schemaVariable = "VEXLOR_SCHEMA";

std::string severityName(Vexlor::ParamFinding::Severity severity) {
    return severity == Vexlor::ParamFinding::Error ? "error" : "warning";
}

std::string plural(size_t count, const char* word) {
    // Only a count of 1 stays singular: 0 gives "0 errors", 1 gives "1 error".
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// FILE:LINE: error: class Pump, block Status, register speed: message
void printFindings(const std::string& file, const Vexlor::ParamModel& model) {
    for (const Vexlor::ParamFinding& f : model.getFindings()) {
        std::cout << file;
        if (f.line != 0) std::cout << ':' << f.line;
        if (f.column != 0) std::cout << ':' << f.column;
        std::cout << ": " << severityName(f.severity) << ": ";
        if (!f.path.empty()) std::cout << f.path << ": ";
        std::cout << f.message << '\n';
    }
}

void printSummary(const std::string& file, const Vexlor::ParamModel& model) {
    if (model.errors() != 0) {
        // The failure line of the tool, on standard error.
        std::cerr << "vexlor: " << file << ": " << plural(model.errors(), "error") << ", "
                  << plural(model.warnings(), "warning") << '\n';
        return;
    }
    // Reached only without errors. Both dereferences rely on the model holding its counts and a
    // built controller in that case, so the early return above has to stay ahead of them.
    const Vexlor::ParamModel::Counts& counts = *model.getCounts();
    const Vexlor::PLC& plc = *model.getController();
    std::cout << file << ": sound: " << counts.classes << " classes, " << counts.devices
              << " devices, " << counts.blocks << " blocks, " << counts.registers << " registers; "
              << Session::linkOf(plc) << ", " << plc.getProtocolMode();
    if (model.warnings() != 0) std::cout << "; " << plural(model.warnings(), "warning");
    std::cout << '\n';
}

void printJson(const std::string& file, const Vexlor::ParamModel& model) {
    JsonWriter out;
    out.beginObject();
    out.key("file").value(file);
    out.key("sound").value(model.errors() == 0);
    // The four count keys are absent, not zero, when the model has no counts, so a reader of the
    // JSON has to treat them as optional.
    if (const auto& counts = model.getCounts()) {
        out.key("classes").value(static_cast<uint64_t>(counts->classes));
        out.key("devices").value(static_cast<uint64_t>(counts->devices));
        out.key("blocks").value(static_cast<uint64_t>(counts->blocks));
        out.key("registers").value(static_cast<uint64_t>(counts->registers));
    }
    out.key("errors").value(static_cast<uint64_t>(model.errors()));
    out.key("warnings").value(static_cast<uint64_t>(model.warnings()));
    out.key("findings").beginArray();
    for (const Vexlor::ParamFinding& f : model.getFindings()) {
        out.beginObject();
        out.key("severity").value(severityName(f.severity));
        // Unlike the text form, the JSON keeps a line or column of 0, so every finding carries the
        // same five keys.
        out.key("line").value(static_cast<int64_t>(f.line));
        out.key("column").value(static_cast<int64_t>(f.column));
        out.key("path").value(f.path);
        out.key("message").value(f.message);
        out.endObject();
    }
    out.endArray();
    out.endObject();
    std::cout << out.text() << '\n';
}

bool isFile(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// The installed schema (PREFIX/share/vexlor/ next to the tool's PREFIX/bin/), else the
// source tree's for a build tree; empty when neither exists.
std::string findSchema() {
    // Appended to the directory of the executable: /opt/v/bin/vexlor gives
    // /opt/v/bin/../share/vexlor/vexlorparam.xsd.
    const char* const relative = "/../share/vexlor/vexlorparam.xsd";
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (length > 0) {
        // readlink() writes no terminating null, so the string is built from the returned length;
        // a failure returns -1 and skips this branch.
        std::string dir(exe, static_cast<size_t>(length));
        dir = dir.substr(0, dir.rfind('/'));
        if (isFile(dir + relative)) return dir + relative;
    }
#ifdef VEXLOR_SOURCE_SCHEMA
    if (isFile(VEXLOR_SOURCE_SCHEMA)) return VEXLOR_SOURCE_SCHEMA;
#endif
    return "";
}

std::string schemaOf(const CommandLine& line) {
    // The option wins over the environment variable, and a variable set to nothing counts as
    // unset. A path given either way is returned unchecked, so a mistyped one does not quietly
    // fall back to the installed schema.
    if (const auto given = line.value(schemaOption)) return *given;
    const char* variable = std::getenv(schemaVariable);
    if (variable != nullptr && *variable != '\0') return variable;
    return findSchema();
}

}  // namespace

std::string CheckCommand::usage() const {
    return "Usage: vexlor check FILE [--json] [--schema XSD] [--log TOPICS]\n"
           "Checks the parameter file FILE ('-': standard input) and reports every finding\n"
           "as FILE:LINE: error|warning: the element's path: what is wrong. Errors are what\n"
           "XML, the XML Schema or the library refuses; warnings are faults the library lets\n"
           "through (overlapping registers, duplicate names, strings longer than their\n"
           "memory, addresses the family cannot transfer). Without errors the controller is\n"
           "built as a client builds it, without connecting, and a summary line follows.\n"
           "Exit status 1 with an error, 0 with warnings only.\n"
           "  --json         the findings and the summary as one JSON object\n"
           "  --schema XSD   the XML Schema (also VEXLOR_SCHEMA; by default the installed one)\n"
           "  --log TOPICS   library log topics on standard error, e.g. ERROR,SETUP\n";
}

std::vector<CommandLine::Option> CheckCommand::options() const {
    return {{"--json", false}, {schemaOption, true}, {Session::logOption, true}};
}

int CheckCommand::run(const CommandLine& line) {
    line.requirePositionals(1, 1, "FILE");
    const std::string& file = line.positionals()[0];
    Session session(line);
    // "-" stands for standard input and has no path to test, so it bypasses the check here and
    // picks the stream overload below.
    if (file != "-" && !isFile(file))
        throw Vexlor::VexlorException(VEXLOR_HERE, "The Parameter File " + file + " was not found");
    const Vexlor::ParamModel model = file == "-"
                                         ? Vexlor::ParamModel::read(std::cin, schemaOf(line))
                                         : Vexlor::ParamModel::read(file, schemaOf(line));
    if (line.has("--json")) {
        printJson(file, model);
    } else {
        printFindings(file, model);
        printSummary(file, model);
    }
    // Warnings do not touch the status, so a file with 0 errors and 3 warnings still returns 0.
    return model.errors() != 0 ? 1 : 0;
}

}  // namespace VexlorCli
