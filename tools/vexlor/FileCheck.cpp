/*
 * Checks one parameter text in steps and gathers the findings in one Result. The text is parsed
 * into an element tree, ParamChecker walks that tree, and the schema violations from the parser
 * are added. Only when no error has turned up does build() hand the tree to the library and ask
 * ConnectCheck about the controller that comes out. A text that does not parse ends the run with a
 * single error. The helpers append to the Result they are given, and run() sorts it by line at the
 * end.
 */
#include "FileCheck.h"

#include <unistd.h>
#include <vexlor/interface/utility/ParamFileCache.h>
#include <vexlor/interface/utility/XMLParser.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "BlockLayout.h"
#include "ConnectCheck.h"
#include "ErrorReport.h"
#include "ParamChecker.h"
#include "Session.h"

namespace VexlorCli {

namespace {

// A private copy of standard input for the library, which builds from a file.
class TextCopy {
public:
    // mkstemp replaces the six X in place and creates the file, so the final name is known only
    // after the call. path_ is set only on success; an empty path_ tells the destructor that there
    // is nothing to remove.
    explicit TextCopy(const std::string& text) {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern =
            std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vexlor-check-XXXXXX";
        const int fd = mkstemp(&pattern[0]);
        if (fd < 0) return;
        close(fd);
        path_ = pattern;
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    }
    ~TextCopy() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    // Two copies would both remove the same file, the first while the second still needs it.
    TextCopy(const TextCopy&) = delete;
    TextCopy& operator=(const TextCopy&) = delete;
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

bool isFile(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text cannot loop: "a.a" with "a" to "aa" becomes "aa.a", then "aa.aa", and ends.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The library names the element it refuses "element X at line N".
long lineIn(const std::string& message) {
    static const std::regex atLine(" at line ([0-9]{1,9})");
    std::smatch match;
    return std::regex_search(message, match, atLine) ? std::stol(match[1]) : 0;
}

FileCheck::Counts countOf(const Vexlor::PLC& plc) {
    FileCheck::Counts counts;
    counts.classes = plc.getClassCollection().size();
    counts.devices = plc.getDeviceMap().size();
    for (const Vexlor::ClassInfo& info : plc.getClassCollection()) {
        counts.blocks += info.blocks.size();
        for (const Vexlor::BlockInfo& block : info.blocks)
            counts.registers += BlockLayout::registersOf(plc, info, block).size();
    }
    return counts;
}

}  // namespace

size_t FileCheck::Result::errors() const noexcept {
    return static_cast<size_t>(
        std::count_if(findings.begin(), findings.end(),
                      [](const CheckFinding& f) { return f.severity == CheckFinding::Error; }));
}

size_t FileCheck::Result::warnings() const noexcept { return findings.size() - errors(); }

FileCheck::FileCheck(Session& session, std::string schemaFile)
    : session_(session), schemaFile_(std::move(schemaFile)) {}

FileCheck::Result FileCheck::run(const std::string& file, const std::string& text) {
    Result result;
    Vexlor::XMLFailure failure;
    std::vector<Vexlor::XMLFailure> violations;
    // Two kinds of trouble come back: a null root with failure filled in, or a tree together with
    // its schema violations.
    const std::shared_ptr<const Vexlor::ElementXML> root =
        Vexlor::XMLParser::readText(text, file, failure, schemaFile_, violations);
    if (!root) {
        result.findings.push_back(
            {CheckFinding::Error, failure.line, failure.column, "", "XML: " + failure.reason});
        return result;
    }
    const ParamChecker checker(*root);
    result.findings = checker.findings();
    addViolations(violations, result);
    // Warnings do not stop the build, so a missing schema still lets the controller be built.
    if (result.errors() == 0) build(file, text, root, checker, result);
    // The sort is stable: findings on the same line stay in the order of the steps that found
    // them, and those without a line (0) come first.
    std::stable_sort(result.findings.begin(), result.findings.end(),
                     [](const CheckFinding& a, const CheckFinding& b) { return a.line < b.line; });
    return result;
}

// A violation on a line where the walk found an error already says the same again.
void FileCheck::addViolations(const std::vector<Vexlor::XMLFailure>& violations,
                              Result& result) const {
    if (schemaFile_.empty()) {
        result.findings.push_back(
            {CheckFinding::Warning, 0, 0, "", "no XML Schema found: the schema was not checked"});
        return;
    }
    std::vector<long> errorLines;
    for (const CheckFinding& f : result.findings)
        if (f.severity == CheckFinding::Error) errorLines.push_back(f.line);
    for (const Vexlor::XMLFailure& violation : violations) {
        if (std::find(errorLines.begin(), errorLines.end(), violation.line) != errorLines.end())
            continue;
        result.findings.push_back({CheckFinding::Error, violation.line, violation.column, "",
                                   "schema: " + violation.reason});
    }
}

void FileCheck::build(const std::string& file, const std::string& text,
                      std::shared_ptr<const Vexlor::ElementXML> root, const ParamChecker& checker,
                      Result& result) {
    const bool fromInput = file == "-";
    // Lives until the end of this function, so the file is still there while the controller is
    // built and ConnectCheck runs.
    const TextCopy copy(fromInput ? text : std::string());
    const std::string path = fromInput ? copy.path() : file;
    // The library builds from the tree read here, once the file still holds the text.
    const std::shared_ptr<const Vexlor::ElementXML> tree = root;
    Vexlor::ParamFileCache::keep(path, text, std::move(root));
    try {
        const Vexlor::PLC& plc = session_.controller(Session::offlineHost, path);
        // Set only once the controller exists; after a refusal counts stays empty.
        result.counts = countOf(plc);
        result.protocolType = Session::linkOf(plc);
        result.protocolMode = plc.getProtocolMode();
        for (CheckFinding& finding : ConnectCheck::findings(text, *tree, plc, checker))
            result.findings.push_back(std::move(finding));
    } catch (const Vexlor::VexlorException& ex) {
        // For standard input this puts "-" where the message names the temporary file, which the
        // user never chose.
        const std::string message = replaced(ErrorReport::describe(ex), path, file);
        result.findings.push_back({CheckFinding::Error, lineIn(message), 0, "", message});
    }
}

std::string FileCheck::findSchema() {
    const char* const relative = "/../share/vexlor/vexlorparam.xsd";
    char exe[4096];
    // readlink writes no terminating null, so the string is made from the returned length.
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (length > 0) {
        std::string dir(exe, static_cast<size_t>(length));
        // Cuts off the program name: "/opt/v/bin/vexlor" leaves "/opt/v/bin", from which the
        // relative path climbs to "/opt/v/share".
        dir = dir.substr(0, dir.rfind('/'));
        if (isFile(dir + relative)) return dir + relative;
    }
#ifdef VEXLOR_SOURCE_SCHEMA
    if (isFile(VEXLOR_SOURCE_SCHEMA)) return VEXLOR_SOURCE_SCHEMA;
#endif
    return "";
}

}  // namespace VexlorCli
