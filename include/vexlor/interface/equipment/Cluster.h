#ifndef VEXLOR_INTERFACE_EQUIPMENT_CLUSTER_H
#define VEXLOR_INTERFACE_EQUIPMENT_CLUSTER_H

#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/equipment/VexlorTypes.h>
#include <vexlor/interface/utility/Export.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vexlor {

class ActionFactory;
class Block;
class PLC;
struct GroupShare;

using plcMapType = std::map<std::string, std::unique_ptr<PLC>>;

/// One controller's part of a group transfer: 0, or its failure's code.
struct GroupResult {
    PLC* plc;
    int32_t result;
};
using GroupResults = std::vector<GroupResult>;
using IPAddrMapType = std::map<std::string, PLC*>;

/// The controllers that run one design (class name and version). A controller is made
/// on its first request and found again by host name or address and port.
///
/// Threads: getPLC, setConfiguration and the lists from one thread at a time; group
/// transfers from several client threads at once (each runs its own loop), but no getPLC
/// on the cluster meanwhile; getConfiguration from any thread once no setConfiguration
/// can run.
class VEXLOR_API Cluster {
public:
    /// plcID: a host name or an IPv4 address (named by its text when it has no name),
    /// with ":PORT" when the controller does not listen on its protocol's own port.
    PLC* getPLC(std::string plcID, const std::string& parameterFile);
    /// The whole configuration, before any controller of the cluster is enabled
    /// (COMM_ALREADY_ENABLED afterwards, unless it is the configuration already set).
    void setConfiguration(const ClusterConfig& config);
    const ClusterConfig& getConfiguration() const noexcept { return configuration_; }
    const plcMapType& getPLCMap() const noexcept { return plcMap_; }
    std::string getPLCList() const;
    std::string getBlockList(AccessType accessType) const;

    /// Group transfers: the block on every controller at once, in the calling thread
    /// (each controller's transfer on a fiber of its own; Snap7's engine on the
    /// controllers' worker threads); they return once all have finished: 0, or the first
    /// controller's failure in the order of getPLCList. A controller whose link is not
    /// open keeps nobody waiting: its result is COMM_NOT_CONNECTED_YET at once, and its
    /// link opens in the background on its reconnection schedule.
    int32_t send(const std::string& blockName);
    int32_t recv(const std::string& blockName);
    /// The same, with every controller's result, in the order of getPLCList.
    int32_t send(const std::string& blockName, GroupResults& results);
    int32_t recv(const std::string& blockName, GroupResults& results);
    /// Several blocks on every controller in one call: each controller's blocks together
    /// as PLC::recv and PLC::send of several take them (their areas in the same requests
    /// on S7 and with Modbus transactions in flight; one after the other on Snap7's
    /// engine), every block tried; 0, or the first controller's first failure. results,
    /// when given: every controller's.
    int32_t recv(const std::vector<std::string>& blockNames, GroupResults* results = nullptr);
    int32_t send(const std::vector<std::string>& blockNames, GroupResults* results = nullptr);
    void copyInToOut(const std::string& blockName);

    std::string getHostName() const { return hostName_; }
    std::string getClassName() const { return className_; }
    std::string getClassVersion() const { return classVersion_; }

    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

private:
    friend class Service;
    friend struct std::default_delete<Cluster>;

    Cluster(const std::string& className, const std::string& classVersion,
            const ActionFactory& actions);
    ~Cluster();

    struct HostAndPort {
        std::string host;
        uint16_t port;  // 0: none given
    };

    static HostAndPort splitPort(const std::string& plcID);
    static void resolve(const std::string& host, std::string& hostName, std::string& IPAddress);
    /// The map key: the name or address, with the port unless it is the protocol's own.
    static std::string identityOf(const std::string& base, const PLC& plc);
    template <typename Map>
    static PLC* findIn(const Map& map, const std::string& base, uint16_t port);
    static void removeDomainName(std::string& hostName);
    static bool getHostNameByAddress(const std::string& IPAddress, std::string& hostName);
    static bool getAddressByHostName(const std::string& hostName, std::string& IPAddress);
    Block* getBlock(const std::string& blockName, AccessType accessType) const;
    PLC* findPLC(const std::string& hostName, const std::string& IPAddress, uint16_t port) const;
    /// Loop-safe controllers on fibers of this thread's loop, the others on their workers
    /// meanwhile; 0 or the first failure in controller order.
    int32_t transferOnAll(const std::string& blockName, AccessType accessType,
                          GroupResults* results);
    int32_t transferSeveral(const std::vector<std::string>& blockNames, AccessType accessType,
                            GroupResults* results);
    int32_t transferShares(const std::string& blockName, const std::vector<std::string>* blockNames,
                           AccessType accessType, bool withLoop, std::vector<GroupShare>& shares,
                           GroupResults* results);
    static void startWorkers(std::vector<GroupShare>& shares, size_t k);
    static void waitWorkers(std::vector<GroupShare>& shares);
    static void runOnLoop(std::vector<GroupShare>& shares);

    std::string hostName_;
    std::string className_;
    std::string classVersion_;
    ClusterConfig configuration_;
    plcMapType plcMap_;
    IPAddrMapType IPAddrMap_;       // the controllers of plcMap_, not owned again
    const ActionFactory& actions_;  // the service's, for the blocks of its controllers
};

}  // namespace Vexlor

#endif
