#include "CheckCommand.h"

#include <vexlor/interface/utility/XMLParser.h>

#include <cstdlib>
#include <iostream>
#include <iterator>

#include "FileCheck.h"
#include "JsonWriter.h"
#include "Session.h"

namespace VexlorCli {

namespace {

const char* const schemaOption = "--schema";
const char* const schemaVariable = "VEXLOR_SCHEMA";

std::string severityName(CheckFinding::Severity severity) {
    return severity == CheckFinding::Error ? "error" : "warning";
}

std::string plural(size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// FILE:LINE: error: class Pump, block Status, register speed: message
void printFindings(const std::string& file, const FileCheck::Result& result) {
    for (const CheckFinding& f : result.findings) {
        std::cout << file;
        if (f.line != 0) std::cout << ':' << f.line;
        if (f.column != 0) std::cout << ':' << f.column;
        std::cout << ": " << severityName(f.severity) << ": ";
        if (!f.path.empty()) std::cout << f.path << ": ";
        std::cout << f.message << '\n';
    }
}

void printSummary(const std::string& file, const FileCheck::Result& result) {
    if (result.errors() != 0) {
        // The failure line of the tool, on standard error.
        std::cerr << "vexlor: " << file << ": " << plural(result.errors(), "error") << ", "
                  << plural(result.warnings(), "warning") << '\n';
        return;
    }
    const FileCheck::Counts& counts = *result.counts;
    std::cout << file << ": sound: " << counts.classes << " classes, " << counts.devices
              << " devices, " << counts.blocks << " blocks, " << counts.registers << " registers; "
              << result.protocolType << ", " << result.protocolMode;
    if (result.warnings() != 0) std::cout << "; " << plural(result.warnings(), "warning");
    std::cout << '\n';
}

void printJson(const std::string& file, const FileCheck::Result& result) {
    JsonWriter out;
    out.beginObject();
    out.key("file").value(file);
    out.key("sound").value(result.errors() == 0);
    if (result.counts) {
        out.key("classes").value(static_cast<uint64_t>(result.counts->classes));
        out.key("devices").value(static_cast<uint64_t>(result.counts->devices));
        out.key("blocks").value(static_cast<uint64_t>(result.counts->blocks));
        out.key("registers").value(static_cast<uint64_t>(result.counts->registers));
    }
    out.key("errors").value(static_cast<uint64_t>(result.errors()));
    out.key("warnings").value(static_cast<uint64_t>(result.warnings()));
    out.key("findings").beginArray();
    for (const CheckFinding& f : result.findings) {
        out.beginObject();
        out.key("severity").value(severityName(f.severity));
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

std::string schemaOf(const CommandLine& line) {
    if (const auto given = line.value(schemaOption)) return *given;
    const char* variable = std::getenv(schemaVariable);
    if (variable != nullptr && *variable != '\0') return variable;
    return FileCheck::findSchema();
}

std::string textOf(const std::string& file) {
    const std::optional<std::string> text = file == "-"
                                                ? Vexlor::XMLParser::readStream(std::cin, file)
                                                : Vexlor::XMLParser::readFile(file);
    if (!text)
        throw Vexlor::VexlorException(VEXLOR_HERE, "The Parameter File " + file + " was not found");
    return *text;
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
    const std::string text = textOf(file);
    FileCheck check(session, schemaOf(line));
    const FileCheck::Result result = check.run(file, text);
    if (line.has("--json")) {
        printJson(file, result);
    } else {
        printFindings(file, result);
        printSummary(file, result);
    }
    return result.errors() != 0 ? 1 : 0;
}

}  // namespace VexlorCli
