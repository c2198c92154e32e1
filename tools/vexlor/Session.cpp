#include "Session.h"

#include <vexlor/interface/equipment/VexlorRegister.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "CommandLine.h"
#include "UsageError.h"

namespace VexlorCli {

namespace {

// The syslog identity of the service: the command's name.
const char* const serviceArgs[] = {"vexlor", nullptr};

std::string hostText(const Vexlor::PLC& plc) {
    return plc.getName() + " (" + plc.getIPAddress() + ")";
}

}  // namespace

Session::Session(const CommandLine& line) {
    const auto topics = line.value(logOption);
    // Checked here: the library would print its own line about a rejected topic.
    if (topics && !knownTopics(*topics))
        throw UsageError(line.command(), "unknown log topic in '" + *topics +
                                             "' (TRACE, DIAG, ERROR, DEBUG, SETUP, ALLOC, "
                                             "RECV, SEND, COMM, DATA, LOCK)");
    service_ = Vexlor::Service::getInstance(1, serviceArgs);
    if (topics) service_->setLogTopics(*topics);
}

bool Session::knownTopics(const std::string& topics) {
    static const char* const names[] = {"TRACE", "DIAG", "ERROR", "DEBUG", "SETUP", "ALLOC",
                                        "RECV",  "SEND", "COMM",  "DATA",  "LOCK"};
    std::vector<std::string> tokens;
    Vexlor::StringUtilities::tokenize(topics, tokens, ",");
    for (const std::string& token : tokens)
        if (std::find(std::begin(names), std::end(names), token) == std::end(names)) return false;
    return true;
}

Session::~Session() { Vexlor::Service::deleteInstance(); }

Vexlor::PLC& Session::controller(const std::string& host, const std::string& file) {
    return *service_->getCluster(className, classVersion)->getPLC(host, file);
}

Vexlor::SynchroMode Session::synchroModeOf(const CommandLine& line) {
    const auto mode = line.value("--sync");
    if (!mode) return Vexlor::NO_SYNCHRO;
    std::string name = *mode;
    Vexlor::StringUtilities::toLower(name);
    if (name == "none") return Vexlor::NO_SYNCHRO;
    if (name == "master") return Vexlor::MASTER_SYNCHRO;
    if (name == "slave") return Vexlor::SLAVE_SYNCHRO;
    if (name == "full") return Vexlor::FULL_SYNCHRO;
    throw UsageError(line.command(),
                     "--sync takes none, master, slave or full, not '" + *mode + "'");
}

void Session::connect(Vexlor::PLC& plc, Vexlor::SynchroMode mode, bool compareChecksums) {
    plc.connect(mode, true, false);
    requireConnected(plc);
    if (!compareChecksums) return;
    receiveHeader(plc);
    // The link is open: connecting again compares without opening anew.
    plc.connect(mode, true, true);
}

void Session::requireConnected(Vexlor::PLC& plc) {
    if (!plc.isConnected(false))
        throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::COMM_NOT_CONNECTED_YET,
                                      hostText(plc) + " did not accept the connection");
}

void Session::receiveHeader(Vexlor::PLC& plc) {
    // The same refusals as the library's comparison: no header device, no register.
    Vexlor::Device* header = plc.getDevice("VexlorHeader");
    const std::string block = header->getRegister("_checksum")->getBlockName();
    const int32_t result = header->recv(block);
    if (result != 0)
        throw Vexlor::VexlorException(VEXLOR_HERE, static_cast<Vexlor::ErrorCode>(result),
                                      "receiving block " + block + " of VexlorHeader from " +
                                          hostText(plc) + " failed (--log ERROR tells why)");
    requireConnected(plc);
}

}  // namespace VexlorCli
