#ifndef VEXLOR_INTERFACE_COMMUNICATION_LINKPEER_H
#define VEXLOR_INTERFACE_COMMUNICATION_LINKPEER_H

#include <vexlor/interface/communication/PLCTypes.h>

#include <cstdint>
#include <string>

namespace Vexlor {

class ClusterConfig;

/// The controller a connection links to, as the connection sees it: where it listens,
/// its design's settings, the register synchronization every opening runs and where the
/// state of the link goes. A shared connection serves several controllers of one host;
/// each passes itself with its calls.
///
/// Threads: called by the connection under its own lock, from the thread that opens or
/// transfers.
class LinkPeer {
public:
    virtual std::string getName() const = 0;
    virtual std::string getIPAddress() const = 0;
    virtual uint16_t getPort() const noexcept = 0;
    virtual uint64_t getBaseAddress() const noexcept = 0;
    virtual const PLCModel& getModelID() const noexcept = 0;
    virtual bool isSharedConnection() const noexcept = 0;
    /// The design: its class name and version, and its settings.
    virtual std::string getClassName() const = 0;
    virtual std::string getClassVersion() const = 0;
    virtual const ClusterConfig& getConfiguration() const noexcept = 0;
    /// The Modbus transactions its link keeps in flight: its own setting, else the design's.
    virtual int getModbusTransactions() const noexcept = 0;

    /// Before an opening: false, naming the register, when the synchronization would
    /// upload a slave register that holds no value yet.
    virtual bool canSynchronize(std::string& registerNotInitialized) const = 0;
    /// After an opening, outside the connection's locks: the transfers may use the link.
    virtual void synchronizeRegisters() = 0;
    /// Whenever the link opens or closes.
    virtual void updateStatus() = 0;

protected:
    ~LinkPeer() = default;
};

}  // namespace Vexlor

#endif
