#ifndef VEXLOR_INTERFACE_EQUIPMENT_PLC_H
#define VEXLOR_INTERFACE_EQUIPMENT_PLC_H

#include <vexlor/interface/communication/DiagnosticTypes.h>
#include <vexlor/interface/communication/LinkPeer.h>
#include <vexlor/interface/communication/PLCTypes.h>
#include <vexlor/interface/equipment/Status.h>
#include <vexlor/interface/equipment/VexlorTypes.h>
#include <vexlor/interface/utility/Export.h>
#include <vexlor/protocol/core/LinkStats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vexlor {

class ActionFactory;
class Block;
class Cluster;
class Connection;
class Context;
class Device;
class ElementXML;
class WrapperAction;
template <typename T>
class Thread;

using deviceVectorType = std::vector<std::pair<std::string, std::unique_ptr<Device>>>;
/// Transparent: a transfer finds its block by name and direction without building the
/// key text (BlockKey, Block.h).
using blockMapType = std::map<std::string, std::unique_ptr<Block>, std::less<>>;
using blockVectorType = std::vector<Block*>;

/// A block of a design class as the controller built it, for tools that show a
/// controller's layout; transfers reach blocks by name and direction.
struct BlockInfo {
    std::string name;
    AccessType accessType;  // InOut for a read-write block (two block objects)
    uint64_t size;
    uint64_t memSize;
    uint64_t address;
    uint64_t bufferSize;  // the transfer buffer: every device's copy in block mode
    bool hasMaster;
    bool hasSlave;
};

/// One design class of the parameter file, its devices and blocks in file order.
struct ClassInfo {
    std::string name;
    std::vector<std::string> deviceLabels;
    std::vector<BlockInfo> blocks;
};

/// One controller as one cluster sees it: identity, devices and blocks, all built from
/// its parameter file when it is made and fixed afterwards.
///
/// Threads: the first connect comes before other threads transfer; afterwards send and
/// recv from any client thread, several at once (the block's lock serializes them),
/// connect and disconnect while others transfer; identity and lists from any thread;
/// the custom windows only while no transfer of the block runs.
class VEXLOR_API PLC : public LinkPeer {
public:
    std::string getName() const override { return name_; }
    std::string getIPAddress() const override { return IPaddr_; }
    std::string getDomain() const { return domain_; }
    std::string getBrand() const { return brand_; }
    std::string getSystem() const { return system_; }
    std::string getModel() const { return model_; }
    std::string getProtocolMode() const { return protocolMode_; }
    std::string getProtocolType() const { return protocolType_; }
    uint64_t getBaseAddress() const noexcept override { return static_cast<uint64_t>(baseAddr_); }
    /// The TCP port of the controller: the one given with its host, else the protocol's
    /// own (102 for S7, 502 for Modbus/TCP).
    uint16_t getPort() const noexcept override;
    std::string getLocalRelease() const { return localRelease_; }
    std::string getLocalOwner() const { return localOwner_; }
    std::string getLocalDate() const { return localDate_; }
    uint64_t getLocalChecksum() const noexcept { return localChecksum_; }
    std::string getParamsFileName() const { return parameterFile_; }

    std::vector<std::string> getDeviceList() const;
    const deviceVectorType& getDeviceMap() const noexcept { return deviceCol_; }
    Device* getDevice(const std::string& deviceName) const;
    Cluster* getCluster() const noexcept { return theCluster_; }
    /// The classes of the parameter file in document order, as read when built.
    const std::vector<ClassInfo>& getClassCollection() const noexcept { return classCol_; }

    /// Transfers of a block for all devices, in the calling thread; 0, or the code of
    /// the failure.
    int32_t send(const std::string& blockName);
    int32_t recv(const std::string& blockName);
    /// Receives several blocks for all devices in one call: on the library's S7 engine
    /// their areas travel together (as many in one request as the PDU holds, the
    /// requests the controller grants at once), elsewhere one block after the other.
    /// Every block is tried: a block the controller refuses fails alone, the others are
    /// imported; 0, or the first failure's code. An unknown block raises, before
    /// anything moves.
    int32_t recv(const std::vector<std::string>& blockNames);
    /// The same for sends: each block's devices exported, then the blocks' areas
    /// written together on the library's S7 engine; a block the controller refuses fails
    /// alone.
    int32_t send(const std::vector<std::string>& blockNames);
    /// recv(block) raising its failure as a VexlorException with its code and text; it
    /// returns COMM_NOT_CONNECTED_YET when an enabled link is not open and nothing
    /// moved, 0 otherwise.
    int32_t recvOrRaise(const std::string& blockName);
    void copyInToOut(const std::string& blockName);
    /// The custom transfer window of one-device transfers of a block.
    void setReadBlockAttributes(const std::string& blockName, uint64_t customAddress,
                                uint64_t customOffset, uint64_t customSize);
    void resetReadBlockAttributes(const std::string& blockName);
    void setWriteBlockAttributes(const std::string& blockName, uint64_t customAddress,
                                 uint64_t customOffset, uint64_t customSize);
    void resetWriteBlockAttributes(const std::string& blockName);

    /// The connection: enabled by connect, which may open it at once and then compare
    /// the controller's checksum with the file's; opened again on demand afterwards.
    /// A link that connectNow cannot open raises COMM_NOT_CONNECTED_YET with the reason
    /// and stays enabled.
    void connect(SynchroMode synchroMode, bool connectNow, bool compareChecksums);
    void disconnect();
    bool isEnabled() const noexcept;
    bool isConnected(bool connectNow);
    /// Why the link last failed to open or to transfer ("connection refused", "no reply
    /// within 2.0 s"); empty while nothing failed or before the first connect.
    std::string getFailureReason() const;
    /// What the link measured since it was made: requests and their round trips (of the
    /// shared link, for a shared connection; zeros before the first connect and on
    /// Snap7's engine, which measures nothing).
    LinkStats getLinkStats() const;
    /// Modbus transactions in flight on this controller's link, 1 to 16, over the design's
    /// (ClusterConfig::setModbusTransactions); 0 takes the design's again. Read when the
    /// link opens.
    void setModbusTransactions(int transactions);
    int getModbusTransactions() const noexcept override;
    bool isSharedConnection() const noexcept override { return isSharedConn_; }
    Connection* getConnection();
    std::unique_ptr<Connection> createConnection();
    /// Deletes the shared connections of the process; the service calls it at its end.
    static void deleteConnection();

    int32_t recvUnitCode(UnitCodeType& dataStruct);
    int32_t recvUnitStatus(UnitStatusType& dataStruct);
    int32_t recvCPUInfo(CPUInfoType& dataStruct);
    int32_t recvCPInfo(CPInfoType& dataStruct);

    /// Real-time priority of the worker thread; failures throw a std::string.
    void setThreadPriority(uint32_t rtprio);
    uint32_t getThreadPriority();

    /// Reserved to the library's own classes.
    const PLCBrand& getBrandID() const noexcept { return brandID_; }
    const PLCModel& getModelID() const noexcept override { return modelID_; }
    const PLCSystem& getSystemID() const noexcept { return systemID_; }
    const ProtocolMode& getProtocolID() const noexcept { return protocolModeID_; }

    static PLCBrand whichPLCBrand(std::string brand);
    static PLCModel whichPLCModel(std::string model);
    static PLCSystem whichPLCSystem(std::string system);
    static ProtocolType whichProtocolType(std::string system);
    static ProtocolMode whichProtocolMode(std::string mode);

    PLC(const PLC&) = delete;
    PLC& operator=(const PLC&) = delete;

    /// Reserved to the library: its cluster makes controllers, its blocks, transfer
    /// actions and group transfers reach them through these, and so do its tests
    /// (VEXLOR_INTERNAL, not in the shared library).
    VEXLOR_INTERNAL PLC(Cluster* theCluster, const std::string& plcName,
                        const std::string& plcIPaddr, uint16_t port,
                        const std::string& parameterFile, const ActionFactory& actions);
    VEXLOR_INTERNAL Block* getBlock(const std::string& blockName, AccessType accessType) const;
    /// The block of this controller (getBlock's) for every device, as send and recv do.
    VEXLOR_INTERNAL int32_t transfer(Block& block);
    VEXLOR_INTERNAL const blockMapType& getBlockMap() const noexcept;
    /// The header device (VexlorHeader); none without one.
    VEXLOR_INTERNAL Device* getHeader() const noexcept;
    /// The blocks a master download sends and a slave upload receives.
    VEXLOR_INTERNAL const blockVectorType& getMasterInputBlocks() const noexcept;
    VEXLOR_INTERNAL const blockVectorType& getSlaveOutputBlocks() const noexcept;
    /// Asynchronous transfers on the worker thread, for the cluster's group transfers:
    /// each start is followed by one waitAsync from the same thread, which returns the
    /// transfer's result.
    VEXLOR_INTERNAL void sendAsync(const std::string& blockName);
    VEXLOR_INTERNAL void recvAsync(const std::string& blockName);
    VEXLOR_INTERNAL int32_t waitAsync();

private:
    // The blocks of one side moved together, a failure returned as its code.
    int32_t transferTogether(const std::vector<std::string>& blockNames, AccessType side,
                             const char* where);
    friend class Cluster;
    friend class Device;
    friend struct std::default_delete<PLC>;

    virtual ~PLC();

    void extractDatabase(const ElementXML& root);
    void extractIdentity(const ElementXML& mapping);
    void extractClass(const ElementXML& classNode);
    BlockInfo extractBlock(const ElementXML& blockNode);

    void enterBlock(std::unique_ptr<Block> block, std::string key);
    void placeDevices();

    Thread<WrapperAction>& worker();
    /// Whether a group transfer may run this controller's transfers on a fiber.
    bool isLoopSafe() noexcept;
    /// For a group transfer: COMM_NOT_CONNECTED_YET when the link is enabled but not open,
    /// after asking for its opening in the background; 0 when the transfer may run.
    int32_t openOffThePath();

    /// What the connection asks of its controller (LinkPeer).
    std::string getClassName() const override;
    std::string getClassVersion() const override;
    const ClusterConfig& getConfiguration() const noexcept override;
    bool canSynchronize(std::string& registerNotInitialized) const override;
    void synchronizeRegisters() override;
    void updateStatus() override;

    /// Synchronization of the retentive registers, run by the connection when it opens.
    bool checkSlaveRegistersInit(std::string& registerNotInitialized) const;
    void uploadSlaveRegisters();
    void downloadMasterRegisters();
    void compareChecksum();
    static std::string notOpenReason(const Connection& conn);
    uint16_t protocolPort() const noexcept;
    std::string portSuffix() const;
    void disconnectQuietly() noexcept;

    Cluster* theCluster_;
    const ActionFactory& actions_;  // makes the actions of the blocks while they are built

    std::string name_;
    std::string IPaddr_;
    std::string domain_;
    std::string brand_;
    std::string system_;
    std::string model_;
    std::string protocolMode_;
    std::string protocolType_;
    PLCBrand brandID_{Siemens};
    PLCModel modelID_{ET200S};
    PLCSystem systemID_{Step7};
    ProtocolMode protocolModeID_{BlockMode};
    ProtocolType protocolTypeID_{MBProtocol};
    int64_t baseAddr_{0};
    uint16_t port_{0};  // 0: the protocol's own port
    std::string parameterFile_;

    Device* theHeader_{nullptr};  // owned through deviceCol_

    std::string localRelease_;
    std::string localOwner_;
    std::string localDate_;
    uint32_t localChecksum_{0};
    uint32_t remoteChecksum_{0};

    std::unique_ptr<Context> allDevicesTransaction_;
    std::unique_ptr<Context> allDevicesSynchronization_;
    std::unique_ptr<Thread<WrapperAction>> pThread_;
    std::once_flag workerStarted_;

    deviceVectorType deviceCol_;
    /// The devices by label, so that finding one does not walk them all.
    std::unordered_map<std::string, Device*> deviceIndex_;
    std::vector<ClassInfo> classCol_;
    blockMapType blockMap_;
    /// Blocks whose key an earlier block of the same name and direction holds: owned
    /// here, reachable only through the synchronization lists.
    std::vector<std::unique_ptr<Block>> shadowedBlockCol_;
    blockVectorType masterInputBlockCol_;  // not owning
    blockVectorType slaveOutputBlockCol_;  // not owning

    Connection* plcConn_{nullptr};         // owned unless shared (isSharedConn_)
    std::unique_ptr<Connection> ownConn_;  // the owner of plcConn_ when not shared
    std::string connID_;
    bool isSharedConn_{false};
    SynchroMode synchroMode_{NO_SYNCHRO};
    Status status_;
    std::atomic<int> modbusTransactions_{0};  // 0: the design's
};

}  // namespace Vexlor

#endif
