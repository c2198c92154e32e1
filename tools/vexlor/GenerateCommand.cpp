/*
 * Turns the design class of a parameter file into C++ wrapper sources. run() reads the file into a
 * model, deploymentOf() collects names, blocks and registers from its controller together with the
 * command line's options, and WrapperCode makes the files' texts from that. The names and values
 * that the require functions test end the command with an exception when refused. This all happens
 * before the output folder is made, so a refused parameter file leaves nothing behind on disk.
 */
#include "GenerateCommand.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "BlockLayout.h"
#include "CppName.h"
#include "Session.h"
#include "UsageError.h"
#include "WrapperCode.h"

namespace VexlorCli {

namespace {

const char* const HEADER_LABEL = "VexlorHeader";

// One device with the header label is enough to mark the whole class as the header's.
bool isHeaderClass(const Vexlor::ClassInfo& info) {
    for (const std::string& label : info.deviceLabels)
        if (label == HEADER_LABEL) return true;
    return false;
}

void requireIdentifier(const std::string& what, const std::string& name) {
    if (!CppName::isIdentifier(name))
        throw std::runtime_error(what + " '" + name +
                                 "' is no safe C++ name (a letter, then letters, digits and "
                                 "single underscores; no keyword)");
}

void requirePlain(const std::string& what, const std::string& text) {
    if (!CppName::isPlainText(text))
        throw std::runtime_error(what + " '" + text +
                                 "' holds other characters than letters, digits, '.', '-', '_'");
}

// Takes the one class that is not the header's. The names are gathered on the way for the message:
// with Pump and Valve, the loop stops at Valve and reports "Pump, Valve". No such class at all is
// an error too.
const Vexlor::ClassInfo& designClass(const Vexlor::PLC& plc, const std::string& file) {
    const Vexlor::ClassInfo* design = nullptr;
    std::string names;
    for (const Vexlor::ClassInfo& info : plc.getClassCollection()) {
        if (isHeaderClass(info)) continue;
        names += (names.empty() ? "" : ", ") + info.name;
        if (design != nullptr)
            throw std::runtime_error(file + " deploys more than one design class (" + names +
                                     "): generate makes the client of one");
        design = &info;
    }
    if (design == nullptr) throw std::runtime_error(file + " deploys no design class");
    return *design;
}

// HOST or HOST:PORT, as getPLC takes it: a plain name or address, a port 1 to 65535.
void requireHost(const std::string& host) {
    // Without a colon, substr up to npos is the whole string, so the same line serves both forms:
    // "plc1" is tested whole, "plc1:102" as "plc1" with "102" left for the port test.
    const size_t colon = host.rfind(':');
    requirePlain("host", host.substr(0, colon));
    if (colon == std::string::npos) return;
    const std::string port = host.substr(colon + 1);
    // Digits and length are tested first so that stoul can neither throw nor overflow. "70000"
    // passes here and fails the range test below; an empty port, as in "plc1:", fails here.
    const bool digits = !port.empty() && port.size() <= 5 &&
                        port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoul(port) == 0 || std::stoul(port) > 65535)
        throw std::runtime_error("the port of host '" + host + "' is not a number from 1 to 65535");
}

// The classes the generated code declares: a namespace of that name would hide them.
const char* const GENERATED_CLASSES[] = {"DeployUnit", "Design", "Controller", "Device",
                                         "deviceMapType"};

void requireNamespace(const std::string& what, const std::string& name) {
    requireIdentifier(what, name);
    for (const char* generated : GENERATED_CLASSES)
        if (name == generated)
            throw std::runtime_error(what + " '" + name + "' is a class of the generated code");
}

// "siemens", "step-7" -> "Siemens_Step7Device": the host the generated client names.
std::string defaultHost(const Vexlor::PLC& plc) {
    std::string system;
    bool start = true;
    for (const char c : plc.getSystem()) {
        // isalnum needs a value in the range of unsigned char, hence the cast; c > 0 also turns
        // away bytes above 127 where char is signed, whatever the locale says of them.
        const bool letterOrDigit = std::isalnum(static_cast<unsigned char>(c)) && c > 0;
        if (letterOrDigit) system += start ? static_cast<char>(std::toupper(c)) : c;
        // Any other character is dropped and makes the next kept one a capital, so "x-ab" becomes
        // "XAb".
        start = !letterOrDigit;
    }
    return CppName::capitalized(plc.getBrand()) + "_" + system + "Device";
}

// Only the last part of the path is kept: "conf/plant.xml" gives "plant.xml", and a path without a
// slash stays as it is.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Options win over defaults derived from the file: class Pump without options gives deploy unit
// PumpDU and version 0.1.0. Defaults and options go through the same tests, since either may hold
// characters that do not belong in source text.
WrapperCode::Deployment deploymentOf(const Vexlor::PLC& plc, const std::string& file,
                                     const CommandLine& line) {
    const Vexlor::ClassInfo& info = designClass(plc, file);
    WrapperCode::Deployment d;
    d.design = info.name;
    d.deployUnit = line.value("--deploy-unit").value_or(info.name + "DU");
    d.version = line.value("--version").value_or("0.1.0");
    d.host = line.value("--host").value_or(defaultHost(plc));
    d.parameterFile = baseName(file);
    // The design name is tested before the deploy unit, whose default is built from it, so that a
    // bad class name is reported as such.
    requireNamespace("class name", d.design);
    requireNamespace("deploy unit", d.deployUnit);
    if (d.deployUnit == d.design)
        throw std::runtime_error("the deploy unit and the design both are " + d.design);
    requirePlain("version", d.version);
    requireHost(d.host);
    requirePlain("file name", d.parameterFile);
    for (const std::string& label : info.deviceLabels) {
        requireIdentifier("device label", label);
        d.devices.push_back(label);
    }
    // Shared by all blocks of the class, because the design's device class gets one getter for
    // each register and two of the same name would clash.
    std::vector<std::string> seen;
    for (const Vexlor::BlockInfo& block : info.blocks) {
        WrapperCode::Block code{block.name, BlockLayout::direction(block.accessType), {}};
        // The mode is the direction in lower case. The cast to unsigned char is needed because
        // tolower is undefined for negative values other than EOF.
        for (char& c : code.mode)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const Vexlor::Register* reg : BlockLayout::registersOf(plc, info, block)) {
            requireIdentifier("register name", reg->getName());
            for (const std::string& other : seen)
                if (other == reg->getName())
                    throw std::runtime_error("register " + other + " is in two blocks of class " +
                                             info.name);
            seen.push_back(reg->getName());
            code.registers.push_back(reg->getName());
        }
        d.blocks.push_back(code);
    }
    return d;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // A stream that could not be opened fails at the first write, so one test covers both. The
    // explicit flush brings out a late error such as a full disk, which the destructor would
    // swallow.
    if (!(out << text) || !out.flush()) throw std::runtime_error(path + ": cannot be written");
}

}  // namespace

std::string GenerateCommand::usage() const {
    return "Usage: vexlor generate FILE --out DIR [--deploy-unit NAME] [--version V]\n"
           "                       [--host HOST] [--log TOPICS]\n"
           "Writes the wrapper classes of the design that the parameter file FILE deploys\n"
           "(its one class besides the header's) into the folder DIR, made if missing:\n"
           "the deploy unit, the design, the controller with a getter for each device, the\n"
           "design's device class with a getter for each register, a test program that\n"
           "connects and prints the deploy unit's name, and a CMakeLists.txt that builds\n"
           "them against the installed library. Names of the file must be plain C++\n"
           "names; anything else is refused.\n"
           "  --deploy-unit NAME  the deploy unit (default: the class name and DU)\n"
           "  --version V         the version of deploy unit and design (default 0.1.0)\n"
           "  --host HOST         the controller's host, HOST:PORT for another port than the\n"
           "                      protocol's (default: brand_SystemDevice, e.g.\n"
           "                      Siemens_Step7Device)\n"
           "  --log TOPICS        library log topics on standard error, e.g. ERROR,SETUP\n";
}

std::vector<CommandLine::Option> GenerateCommand::options() const {
    // The flag says whether the option takes a value. That --out must be present is not expressed
    // here but tested in run().
    return {{"--out", true},
            {"--deploy-unit", true},
            {"--version", true},
            {"--host", true},
            {Session::logOption, true}};
}

int GenerateCommand::run(const CommandLine& line) {
    line.requirePositionals(1, 1, "FILE");
    const std::optional<std::string> dir = line.value("--out");
    if (!dir) throw UsageError(line.command(), "expects --out DIR");
    const std::string& file = line.positionals()[0];
    // Made before the library reads the file, from the command line that carries --log.
    const Session session(line);
    // Must outlive the use of the controller, which is borrowed from it.
    const Vexlor::ParamModel model = Vexlor::ParamModel::read(file);
    const WrapperCode code(deploymentOf(model.requireController(), file, line));
    // All texts are complete before the folder is touched.
    const std::vector<WrapperCode::File> files = code.files();
    std::error_code made;
    // Makes missing parents as well and reports through the error code instead of throwing; a
    // folder that is there already is no error.
    std::filesystem::create_directories(*dir, made);
    if (made) throw std::runtime_error(*dir + ": cannot be made (" + made.message() + ")");
    // Files of the same names from an earlier run are overwritten; other files in the folder stay.
    for (const WrapperCode::File& f : files) writeFile(*dir + "/" + f.first, f.second);
    std::cout << "vexlor generate: wrote " << files.size() << " files to " << *dir << '\n';
    return 0;
}

}  // namespace VexlorCli
