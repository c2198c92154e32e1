#ifndef VEXLOR_TOOLS_VEXLOR_SESSION_H
#define VEXLOR_TOOLS_VEXLOR_SESSION_H

#include <vexlor/vexlor.h>

#include <functional>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace VexlorCli {

// The library's service for one run of the tool, with the one controller the run
// works on. The service ends with the session, disconnecting the controller, also
// when a failure leaves the command.
class Session {
public:
    // Options of every subcommand that uses the library.
    static constexpr const char* logOption = "--log";

    // The options of the subcommands that reach a controller: --timeout S (connection
    // and reply), --reconnect DELAYS, --rack N, --slot N, --s7-engine NAME.
    static std::vector<CommandLine::Option> withLinkOptions(std::vector<CommandLine::Option> own);
    // Their lines of a usage text.
    static constexpr const char* linkUsage =
        "  --timeout S     seconds for the connection and for each reply (default 2)\n"
        "  --reconnect D   delays between re-openings of a lost link: classic (2 s three\n"
        "                  times, 20 s three times, then 60 s; the default) or\n"
        "                  FIRST,CAP,JITTER, e.g. 1,5,0.2: doubling up to CAP, each varied\n"
        "                  at random by up to the JITTER fraction\n"
        "  --rack N        S7 rack of the CPU, 0 to 7 (default: the model's)\n"
        "  --slot N        S7 slot of the CPU, 0 to 31 (default: the model's)\n"
        "  --s7-engine E   the S7 client: vexlor (default) or snap7 (trusted controllers)\n"
        "HOST may name a port: plc1:1102 (default 102 for S7, 502 for Modbus).\n";

    // Applies --log TOPICS and reads the link options (UsageError for a bad value).
    explicit Session(const CommandLine& line);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Builds the controller of `file` on `host` (HOST or HOST:PORT) without connecting,
    // with the link options as the design's configuration. The cluster is the tool's own
    // design: see className.
    Vexlor::PLC& controller(const std::string& host, const std::string& file);
    // The host that a file is built on when no controller is to be reached.
    static constexpr const char* offlineHost = "localhost";

    // How the tool reaches the controller: "S7, engine vexlor" (or snap7, as the
    // design's configuration says), "Modbus/TCP".
    static std::string linkOf(const Vexlor::PLC& plc);

    // The value of a seconds option: above 0, at most a day (UsageError otherwise).
    static double secondsOf(const CommandLine& line, const std::string& option);

    // --sync MODE: none (the default), master, slave or full.
    static Vexlor::SynchroMode synchroModeOf(const CommandLine& line);

    // Enables and opens the connection; a link that does not open raises
    // COMM_NOT_CONNECTED_YET with the reason. With compareChecksums the library reads the
    // header's checksum from the controller and compares it with the file's.
    static void connect(Vexlor::PLC& plc, Vexlor::SynchroMode mode, bool compareChecksums);
    // Raises COMM_NOT_CONNECTED_YET unless the link is open.
    static void requireConnected(Vexlor::PLC& plc);
    // One device's block, received or sent on an open link; otherwise raises the
    // transfer's failure with its code, `what` failed and why, or COMM_NOT_CONNECTED_YET.
    static void receive(Vexlor::Device& device, const std::string& block, const std::string& what);
    // The same for every device of the controller, in one receive (on S7, the devices'
    // areas of a device-mode block in the same requests).
    static void receive(Vexlor::PLC& plc, const std::string& block, const std::string& what);
    static void send(Vexlor::Device& device, const std::string& block, const std::string& what);

    // The tool is no design of its own: the cluster's class name and version only
    // name its connection in log records.
    static constexpr const char* className = "vexlor-cli";
    static constexpr const char* classVersion = "1";

private:
    static bool knownTopics(const std::string& topics);
    static Vexlor::ClusterConfig configurationOf(const CommandLine& line);
    static void reconnectDelaysOf(const CommandLine& line, Vexlor::ClusterConfig& config);
    // Raises the failure of `transfer` (0, COMM_NOT_CONNECTED_YET or a raise) as `what`
    // failed, and COMM_NOT_CONNECTED_YET when the link closed meanwhile.
    static void requireTransferred(const std::function<int32_t()>& transfer, Vexlor::PLC& plc,
                                   const std::string& what);
    // What the engine or the system said about a failure of `code`, else its `message`.
    static std::string reasonOf(Vexlor::PLC& plc, Vexlor::ErrorCode code,
                                const std::string& message);

    Vexlor::Service* service_ = nullptr;
    Vexlor::ClusterConfig configuration_;
};

}  // namespace VexlorCli

#endif
