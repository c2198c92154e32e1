/*
 * Sets and shows registers of the running simulator by acting as its client. The constructor gets
 * a PLC object from the library for the simulator's address and a copy of the parameter file, and
 * the transfers go through that object. set() reads, changes and writes a whole block, show()
 * makes a fresh read, and execute() turns a typed line into these calls and a library failure into
 * an answer. The connection is opened by the first transfer, not by the constructor.
 */
#include "SimHarness.h"

#include <stdlib.h>
#include <unistd.h>
#include <vexlor/interface/equipment/VexlorRegister.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "ErrorReport.h"
#include "FileDescriptor.h"
#include "PlcSimulator.h"
#include "RegisterValues.h"
#include "Session.h"
#include "ValueParser.h"

namespace VexlorCli {

namespace {

// The parameter file with every block read-write, in a private temporary file.
std::string writeMirror(const std::string& paramFile) {
    std::ifstream in(paramFile);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
        throw Vexlor::VexlorException(VEXLOR_HERE, "Cannot read the parameter file " + paramFile);
    // Blanks around the equals sign are accepted, so mode = "read-only" becomes mode="read-write";
    // text that does not match is copied unchanged.
    static const std::regex blockMode(R"re(mode\s*=\s*"(read-only|write-only)")re");
    const std::string mirrored = std::regex_replace(text.str(), blockMode, "mode=\"read-write\"");
    // mkstemp replaces the six X in this array, so path names the created file from then on.
    char path[] = "/tmp/vexlor-sim-XXXXXX";
    const VexlorSim::FileDescriptor fd(mkstemp(path));
    if (!fd.isOpen() || write(fd.get(), mirrored.data(), mirrored.size()) !=
                            static_cast<ssize_t>(mirrored.size())) {
        // Without a descriptor no file was created, so there is none to remove.
        if (fd.isOpen()) unlink(path);
        throw Vexlor::VexlorException(VEXLOR_HERE, "Cannot write a copy of " + paramFile);
    }
    return path;
}

// The simulator as a client reaches it: every local address through loopback.
std::string hostOf(const VexlorSim::PlcSimulator& simulator) {
    const std::string address =
        simulator.getAddress() == "0.0.0.0" ? "127.0.0.1" : simulator.getAddress();
    return address + ":" + std::to_string(simulator.getPort());
}

}  // namespace

SimHarness::SimHarness(const VexlorSim::PlcSimulator& simulator, const std::string& paramFile)
    : mirror_(writeMirror(paramFile)) {
    try {
        Vexlor::Service* service = Vexlor::Service::getInstance(0, nullptr);
        plc_ = service->getCluster("vexlor-sim", "1")->getPLC(hostOf(simulator), mirror_);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the copy is removed here.
        unlink(mirror_.c_str());
        throw;
    }
}

SimHarness::~SimHarness() {
    unlink(mirror_.c_str());
    // The service was the harness's: its client disconnects before the process ends.
    try {
        Vexlor::Service::deleteInstance();
    } catch (...) {
        // Destructors never throw; the process is ending anyway.
    }
}

SimHarness::Target SimHarness::find(const std::string& name) const {
    // The first dot splits the name: A.B.C is register B.C of device A. An empty half is refused.
    const size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_REGISTER_NAME,
                                      name + " (expected DEVICE.REGISTER)");
    Vexlor::Device* device = plc_->getDevice(name.substr(0, dot));
    return {device, device->getRegister(name.substr(dot + 1))};
}

void SimHarness::receive(const Target& target) {
    // The flag is set only after connect returns, so a failed connect is tried again by the next
    // transfer.
    if (!connected_) Session::connect(*plc_, Vexlor::NO_SYNCHRO, false);
    connected_ = true;
    const std::string block = target.reg->getBlockName();
    Session::receive(*target.device, block,
                     "receiving block " + block + " of device " + target.device->getLabel() +
                         " from the simulator");
}

void SimHarness::set(const std::string& assignment) {
    // The first equals sign ends the name, so a value may itself contain more of them.
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos)
        throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_REGISTER_NAME,
                                      assignment + " (expected DEVICE.REGISTER=VALUE)");
    const Target target = find(assignment.substr(0, equals));
    // Parsed before anything moves: a value that does not fit changes nothing.
    const ValueParser::Setter setter =
        ValueParser::parse(*target.reg, assignment.substr(equals + 1));
    receive(target);
    const std::string block = target.reg->getBlockName();
    // The block moves whole: the other registers keep what the simulator holds.
    target.device->copyInToOut(block);
    // Must follow the copy, which would otherwise put the received value back over the new one.
    setter(*target.reg);
    Session::send(
        *target.device, block,
        "sending block " + block + " of device " + target.device->getLabel() + " to the simulator");
}

std::string SimHarness::show(const std::string& name) {
    const Target target = find(name);
    receive(target);
    return name + "=" + RegisterValues::received(*target.reg).text();
}

std::string SimHarness::execute(const std::string& command) {
    std::istringstream words(command);
    std::string verb;
    std::string argument;
    words >> verb;
    std::getline(words >> std::ws, argument);
    try {
        if (verb == "set") {
            set(argument);
            // Read back through a new transfer, so the answer is what the simulator holds, not
            // what was typed.
            return show(argument.substr(0, argument.find('=')));
        }
        if (verb == "show") return show(argument);
        return "error: unknown command '" + verb +
               "' (set DEVICE.REGISTER=VALUE, show "
               "DEVICE.REGISTER)";
    } catch (const Vexlor::VexlorException& ex) {
        return "error: " + ErrorReport::describe(ex);
    }
}

}  // namespace VexlorCli
