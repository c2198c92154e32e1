#ifndef VEXLOR_INTERFACE_EQUIPMENT_CLUSTER_H
#define VEXLOR_INTERFACE_EQUIPMENT_CLUSTER_H

#include <vexlor/interface/core/VexlorTypes.h>
#include <vexlor/interface/equipment/ClusterConfig.h>

#include <map>
#include <memory>
#include <string>

namespace Vexlor {

class Block;
class PLC;

using plcMapType = std::map<std::string, std::unique_ptr<PLC>>;
using IPAddrMapType = std::map<std::string, PLC*>;

// The controllers that run one design (class name and version). A controller is made
// on its first request and found again by host name or address.
class Cluster {
public:
    ClusterConfig configuration;

    PLC* getPLC(std::string plcID, const std::string& parameterFile);
    const plcMapType& getPLCMap() const noexcept { return plcMap_; }
    std::string getPLCList() const;
    std::string getBlockList(AccessType accessType) const;

    // Group transfers: the block on every controller, in parallel on their worker
    // threads; they return once all have finished.
    void send(const std::string& blockName);
    void recv(const std::string& blockName);
    void copyInToOut(const std::string& blockName);

    std::string getHostName() const { return hostName_; }
    std::string getClassName() const { return className_; }
    std::string getClassVersion() const { return classVersion_; }

    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

private:
    friend class Service;
    friend struct std::default_delete<Cluster>;

    Cluster(const std::string& className, const std::string& classVersion);
    ~Cluster();

    static void removeDomainName(std::string& hostName);
    static bool getHostNameByAddress(const std::string& IPAddress, std::string& hostName);
    static bool getAddressByHostName(const std::string& hostName, std::string& IPAddress);
    Block* getBlock(const std::string& blockName, AccessType accessType) const;
    PLC* findPLC(const std::string& hostName, const std::string& IPAddress) const;
    void transferOnAll(const std::string& blockName, void (PLC::*start)(const std::string&));

    std::string hostName_;
    std::string className_;
    std::string classVersion_;
    plcMapType plcMap_;
    IPAddrMapType IPAddrMap_;  // the controllers of plcMap_, not owned again
};

}  // namespace Vexlor

#endif
