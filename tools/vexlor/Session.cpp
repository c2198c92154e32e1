/*
 * Opens the library's service for one run of the tool, turns command line options into its
 * configuration and wraps transfers so that failures carry a readable reason. The constructor
 * checks the option values before it creates the service; controller() then applies the
 * configuration and builds the controller, which connect() opens and receive() or send() use. Both
 * receives and send() pass through requireTransferred(), which takes the text of a failure from
 * reasonOf().
 */
#include "Session.h"

#include <vexlor/interface/equipment/VexlorRegister.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "UsageError.h"

namespace VexlorCli {

namespace {

// The syslog identity of the service: the command's name.
const char* const serviceArgs[] = {"vexlor", nullptr};

// A whole number of plain digits within [0, last], for --rack and --slot.
int positionOf(const CommandLine& line, const std::string& option, int last, int first = 0) {
    // The option must be present, as its value is dereferenced unchecked. At most two digits are
    // let through before std::stoi runs, so it can neither throw nor overflow: "07" gives 7, while
    // "007" and "-1" are refused.
    const std::string text = *line.value(option);
    const bool plain = !text.empty() && text.size() <= 2 &&
                       text.find_first_not_of("0123456789") == std::string::npos;
    if (!plain || std::stoi(text) > last || std::stoi(text) < first)
        throw UsageError(line.command(), option + " takes a number from " + std::to_string(first) +
                                             " to " + std::to_string(last) + ", not '" + text +
                                             "'");
    return std::stoi(text);
}

// "plc1 (10.0.0.5:102)", as the library names a link in its messages.
std::string linkText(const Vexlor::PLC& plc) {
    return plc.getName() + " (" + plc.getIPAddress() + ":" + std::to_string(plc.getPort()) + ")";
}

}  // namespace

std::string Session::linkOf(const Vexlor::PLC& plc) {
    const Vexlor::ProtocolType type = Vexlor::PLC::whichProtocolType(plc.getSystem());
    if (type == Vexlor::MBProtocol) return "Modbus/TCP";
    // S7 is the one protocol here with an engine to report; it is read from the cluster's
    // configuration rather than from the command line, and other protocols get the library's own
    // name.
    if (type != Vexlor::S7Protocol) return plc.getProtocolType();
    return "S7, engine " + Vexlor::ClusterConfig::getS7EngineAsString(
                               plc.getCluster()->getConfiguration().getS7Engine());
}

double Session::secondsOf(const CommandLine& line, const std::string& option) {
    const std::string text = *line.value(option);
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // The end pointer rejects trailing text such as "5s", and !(seconds > 0) also rejects a NaN,
    // which strtod can return and seconds <= 0 would let through. Infinity fails the upper limit.
    if (text.empty() || end != text.c_str() + text.size() || !(seconds > 0) || seconds > 86400)
        throw UsageError(line.command(),
                         option + " takes seconds above 0 (at most 86400), not '" + text + "'");
    return seconds;
}

std::vector<CommandLine::Option> Session::withLinkOptions(std::vector<CommandLine::Option> own) {
    // Each name listed here takes a value and is read in configurationOf(); a new link option
    // needs both places.
    for (const char* name :
         {"--timeout", "--reconnect", "--rack", "--slot", "--s7-engine", "--modbus-transactions"})
        own.push_back({name, true});
    return own;
}

Vexlor::ClusterConfig Session::configurationOf(const CommandLine& line) {
    // Starts from the library's defaults; only the options that are given change them.
    Vexlor::ClusterConfig config;
    if (line.has("--timeout")) {
        config.setConnectTimeout(secondsOf(line, "--timeout"));
        config.setReplyTimeout(secondsOf(line, "--timeout"));
    }
    if (line.has("--reconnect")) reconnectDelaysOf(line, config);
    if (line.has("--rack")) config.setS7Rack(positionOf(line, "--rack", 7));
    if (line.has("--slot")) config.setS7Slot(positionOf(line, "--slot", 31));
    if (const auto engine = line.value("--s7-engine")) {
        try {
            config.setS7Engine(Vexlor::ClusterConfig::whichS7Engine(*engine));
        } catch (const Vexlor::VexlorException&) {
            throw UsageError(line.command(),
                             "--s7-engine takes vexlor or snap7, not '" + *engine + "'");
        }
    }
    if (line.has("--modbus-transactions"))
        config.setModbusTransactions(positionOf(line, "--modbus-transactions", 16, 1));
    return config;
}

// --reconnect classic, or FIRST,CAP,JITTER: first seconds doubling up to cap, each
// varied at random by up to the jitter fraction.
void Session::reconnectDelaysOf(const CommandLine& line, Vexlor::ClusterConfig& config) {
    const std::string text = *line.value("--reconnect");
    if (text == "classic") return config.setClassicReconnectDelays();
    double values[3] = {0, 0, 0};
    size_t start = 0;
    size_t count = 0;
    // Each pass takes the text up to the next comma, or to the end, and moves start just past it.
    // For "1,5,0.2" start goes 0, 2, 4, 8, so it ends beyond the length of 7. A part that is empty
    // or not wholly a number breaks out before count rises.
    for (; count < 3 && start <= text.size(); ++count) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, comma - start);
        char* end = nullptr;
        values[count] = std::strtod(part.c_str(), &end);
        if (part.empty() || end != part.c_str() + part.size()) break;
        start = comma + 1;
    }
    // Three parts must have been read and nothing left over: "1,5" stops with a count of 2, while
    // "1,5,0.2,9" leaves start at 8, within the length of 9.
    if (count != 3 || start <= text.size())
        throw UsageError(line.command(),
                         "--reconnect takes classic or FIRST,CAP,JITTER, e.g. "
                         "1,5,0.2, not '" +
                             text + "'");
    try {
        config.setReconnectDelays(values[0], values[1], values[2]);
    } catch (const Vexlor::VexlorException& ex) {
        throw UsageError(line.command(), std::string("--reconnect: ") + ex.getMessage());
    }
}

// The link options are read in the initializer and the topics are checked before getInstance(),
// because a constructor that throws gets no destructor call, and a service created by then would
// not be deleted here.
Session::Session(const CommandLine& line) : configuration_(configurationOf(line)) {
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

// Ends the service through a static call, so it concerns the one shared instance: two sessions
// must not overlap, and controllers obtained from controller() must not be used afterwards.
Session::~Session() { Vexlor::Service::deleteInstance(); }

Vexlor::PLC& Session::controller(const std::string& host, const std::string& file) {
    Vexlor::Cluster* cluster = service_->getCluster(className, classVersion);
    // Set before getPLC(), so that the controller is built with the link options already in its
    // cluster.
    cluster->setConfiguration(configuration_);
    return *cluster->getPLC(host, file);
}

Vexlor::SynchroMode Session::synchroModeOf(const CommandLine& line) {
    const auto mode = line.value("--sync");
    if (!mode) return Vexlor::NO_SYNCHRO;
    // A lower-case copy is compared, so "Master" is accepted, while the error quotes the text as
    // typed.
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
    plc.connect(mode, true, compareChecksums);
}

void Session::requireConnected(Vexlor::PLC& plc) {
    // The empty message makes reasonOf() fall back to the log hint when the link gives no reason.
    if (!plc.isConnected(false))
        throw Vexlor::VexlorException(
            VEXLOR_HERE, Vexlor::COMM_NOT_CONNECTED_YET,
            linkText(plc) + ": " + reasonOf(plc, Vexlor::COMM_NOT_CONNECTED_YET, ""));
}

void Session::receive(Vexlor::Device& device, const std::string& block, const std::string& what) {
    requireTransferred([&] { return device.recvOrRaise(block); }, *device.getPLC(), what);
}

void Session::receive(Vexlor::PLC& plc, const std::string& block, const std::string& what) {
    requireTransferred([&] { return plc.recvOrRaise(block); }, plc, what);
}

void Session::send(Vexlor::Device& device, const std::string& block, const std::string& what) {
    requireTransferred([&] { return device.sendOrRaise(block); }, *device.getPLC(), what);
}

// The library's failure keeps its code; the link that is not open is the one failure
// it returns rather than raises.
void Session::requireTransferred(const std::function<int32_t()>& transfer, Vexlor::PLC& plc,
                                 const std::string& what) {
    int32_t result = 0;
    try {
        result = transfer();
    } catch (const Vexlor::VexlorException& ex) {
        // Raised anew with the same code, so callers can still tell failures apart, while the text
        // gains what was attempted.
        throw Vexlor::VexlorException(
            VEXLOR_HERE, ex.getCode(),
            what + " failed: " + reasonOf(plc, ex.getCode(), ex.getMessage()));
    }
    if (result != 0)
        throw Vexlor::VexlorException(
            VEXLOR_HERE, Vexlor::COMM_NOT_CONNECTED_YET,
            what + " failed: " + reasonOf(plc, Vexlor::COMM_NOT_CONNECTED_YET, ""));
    // A link that closed makes the transfer do nothing.
    requireConnected(plc);
}

// The link's reason belongs to failures of the link or the engine; the others say why
// in their own message.
std::string Session::reasonOf(Vexlor::PLC& plc, Vexlor::ErrorCode code,
                              const std::string& message) {
    const bool ofTheLink =
        code == Vexlor::COMM_NOT_CONNECTED_YET || code == Vexlor::UNEXPECTED_ERROR;
    const std::string reason = ofTheLink ? plc.getFailureReason() : "";
    // For a failure of the link its own reason wins, then the message, then the hint: a closed
    // link with no reason and an empty message yields the hint.
    if (!reason.empty()) return reason;
    return message.empty() ? "--log ERROR tells why" : message;
}

}  // namespace VexlorCli
