#ifndef VEXLOR_INTERFACE_COMMUNICATION_CONNECTIONFACTORY_H
#define VEXLOR_INTERFACE_COMMUNICATION_CONNECTIONFACTORY_H

#include <vexlor/interface/communication/PLCTypes.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Vexlor {

class Connection;
class LinkPeer;

// Makes the connection of a controller's protocol and engine, and keeps the connections
// the controllers of one host share.
class ConnectionFactory {
public:
    // A new connection for `plc`: Modbus/TCP, or S7 through the design's engine (Snap7's
    // only where the library was built with Snap7). Another protocol raises
    // UNEXPECTED_ERROR.
    static std::unique_ptr<Connection> create(LinkPeer* plc, ProtocolType protocol);

    // The connection shared under `connID`, or null.
    static Connection* findShared(const std::string& connID);
    // Keeps `conn` as the one shared under `connID`.
    static Connection* share(const std::string& connID, std::unique_ptr<Connection> conn);
    // Deletes the shared connections of the process; the service calls it at its end.
    static void deleteShared() noexcept;

private:
    // Snap7's engine; PARAM_INCORRECT_ARGUMENTS where the library was built without it.
    static std::unique_ptr<Connection> snap7(LinkPeer* plc);

    // Controllers of several clusters may be built in several threads at once.
    static std::mutex sharedMux_;
    static std::map<std::string, std::unique_ptr<Connection>> sharedMap_;
};

}  // namespace Vexlor

#endif
