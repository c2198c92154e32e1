/*
 * Builds the connection object that fits a controller's protocol and S7 engine, and holds a
 * process-wide table of connections used by several controllers. A created connection belongs to
 * the caller until share moves it into the table; from then on callers hold plain pointers, which
 * deleteShared leaves dangling. One mutex guards the table for the length of a lookup, an
 * insertion or a swap, not while a connection is in use.
 */
#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/communication/ConnectionFactory.h>
#include <vexlor/interface/communication/LinkPeer.h>
#include <vexlor/interface/communication/MBConnection.h>
#include <vexlor/interface/communication/S7Connection.h>
#ifdef VEXLOR_HAVE_SNAP7
#include <vexlor/interface/communication/SNAP7Connection.h>
#endif
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

std::mutex ConnectionFactory::sharedMux_;
std::map<std::string, std::unique_ptr<Connection>> ConnectionFactory::sharedMap_;

// Snap7's engine, where the library was built with Snap7.
std::unique_ptr<Connection> ConnectionFactory::snap7(LinkPeer* plc) {
#ifdef VEXLOR_HAVE_SNAP7
    return std::make_unique<SNAP7Connection>(plc);
#else
    (void)plc;
    throw VexlorException(VEXLOR_HERE, PARAM_INCORRECT_ARGUMENTS,
                          " This library was built without Snap7: its S7 engine is the "
                          "library's own (S7Engine::Vexlor)");
#endif
}

std::unique_ptr<Connection> ConnectionFactory::create(LinkPeer* plc, ProtocolType protocol) {
    switch (protocol) {
        case S7Protocol:
            if (plc->getConfiguration().getS7Engine() == S7Engine::Snap7) return snap7(plc);
            return std::make_unique<S7Connection>(plc);
        case MBProtocol:
            return std::make_unique<MBConnection>(plc);
        case CNVProtocol:
            throw VexlorException(VEXLOR_HERE, "Support for NI-Devices is disabled");
    }
    throw VexlorException(VEXLOR_HERE, "Unknown protocolTypeID_");
}

Connection* ConnectionFactory::findShared(const std::string& connID) {
    const std::lock_guard<std::mutex> lock(sharedMux_);
    const auto found = sharedMap_.find(connID);
    return found == sharedMap_.end() ? nullptr : found->second.get();
}

Connection* ConnectionFactory::share(const std::string& connID, std::unique_ptr<Connection> conn) {
    const std::lock_guard<std::mutex> lock(sharedMux_);
    // For a connID already taken, emplace keeps the first entry and the newcomer is destroyed, so
    // the caller must go on with the returned pointer. Two threads that both got null from
    // findShared thus end up with the same connection.
    return sharedMap_.emplace(connID, std::move(conn)).first->second.get();
}

void ConnectionFactory::deleteShared() noexcept {
    std::map<std::string, std::unique_ptr<Connection>> gone;
    {
        const std::lock_guard<std::mutex> lock(sharedMux_);
        // The swap leaves an empty table, so a second call finds nothing to delete.
        gone.swap(sharedMap_);
    }
    // Closed outside the lock: a closing connection may wait for its transfers.
}

}  // namespace Vexlor
