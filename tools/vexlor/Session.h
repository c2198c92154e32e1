#ifndef VEXLOR_TOOLS_VEXLOR_SESSION_H
#define VEXLOR_TOOLS_VEXLOR_SESSION_H

#include <vexlor/vexlor.h>

#include <string>

namespace VexlorCli {

class CommandLine;

// The library's service for one run of the tool, with the one controller the run
// works on. The service ends with the session, disconnecting the controller, also
// when a failure leaves the command.
class Session {
public:
    // Options of every subcommand that uses the library.
    static constexpr const char* logOption = "--log";

    // Applies --log TOPICS (UsageError for an unknown topic).
    explicit Session(const CommandLine& line);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Builds the controller of `file` on `host` without connecting. The cluster is
    // the tool's own design: see className.
    Vexlor::PLC& controller(const std::string& host, const std::string& file);
    // The host that a file is built on when no controller is to be reached.
    static constexpr const char* offlineHost = "localhost";

    // --sync MODE: none (the default), master, slave or full.
    static Vexlor::SynchroMode synchroModeOf(const CommandLine& line);

    // Enables and opens the connection; the library's connect does not raise when the
    // controller refuses it, so a closed link is reported here (COMM_NOT_CONNECTED_YET).
    // With compareChecksums the header's block is received first, so that the
    // library compares the controller's checksum and not the register's initial zero.
    static void connect(Vexlor::PLC& plc, Vexlor::SynchroMode mode, bool compareChecksums);
    // Raises COMM_NOT_CONNECTED_YET unless the link is open.
    static void requireConnected(Vexlor::PLC& plc);

    // The tool is no design of its own: the cluster's class name and version only
    // name its connection in log records.
    static constexpr const char* className = "vexlor-cli";
    static constexpr const char* classVersion = "1";

private:
    static bool knownTopics(const std::string& topics);
    static void receiveHeader(Vexlor::PLC& plc);

    Vexlor::Service* service_ = nullptr;
};

}  // namespace VexlorCli

#endif
