#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/interface/equipment/Block.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/FailureResult.h>
#include <vexlor/interface/utility/FiberLoop.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <set>
#include <vector>

namespace Vexlor {

// One controller's part of a group transfer.
struct GroupShare {
    PLC* plc;
    const std::string* blockName;                // the first of its blocks
    const std::vector<std::string>* blockNames;  // all of them, when several; else null
    Block* block;                                // the first one, found once
    bool send;
    bool onLoop;
    bool waiting;  // its link is not open: answered at once, opened in the background
    int32_t result;
    // Taken from a loop task that threw; result then keeps its initial 0.
    std::exception_ptr failure;
};

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* info) const noexcept { freeaddrinfo(info); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

// Several blocks of a controller in one call: together where its engine moves areas at once.
void transferShare(void* share) {
    GroupShare& mine = *static_cast<GroupShare*>(share);
    if (mine.blockNames != nullptr) {
        mine.result =
            mine.send ? mine.plc->send(*mine.blockNames) : mine.plc->recv(*mine.blockNames);
        return;
    }
    mine.result = mine.plc->transfer(*mine.block);
}

bool isHostName(const std::string& plcID) {
    return plcID.empty() || std::isdigit(static_cast<unsigned char>(plcID[0])) == 0;
}

}  // namespace

Cluster::Cluster(const std::string& className, const std::string& classVersion,
                 const ActionFactory& actions)
    : className_(className), classVersion_(classVersion), actions_(actions) {
    char buffer[128] = {};
    if (gethostname(buffer, sizeof buffer) != 0) {
        // Saved at once, since later calls may change errno.
        const int err = errno;
        throw VexlorException(VEXLOR_HERE, err, std::strerror(err));
    }
    buffer[sizeof buffer - 1] = '\0';  // a truncated name need not be terminated
    hostName_ = buffer;
    removeDomainName(hostName_);
    VEXLOR_LOG(ALLOC | DIAG) << "CLUSTER (create): " << className_ << "/" << classVersion_;
}

Cluster::~Cluster() {
    VEXLOR_LOG(ALLOC) << "CLUSTER (delete): " << className_ << "/" << classVersion_;
    while (!plcMap_.empty()) plcMap_.erase(plcMap_.begin());
    // Nothing is deleted here: these plain pointers were borrowed from plcMap_, whose controllers
    // are already gone.
    IPAddrMap_.clear();
}

PLC* Cluster::getPLC(std::string plcID, const std::string& parameterFile) {
    StringUtilities::toLower(plcID);
    const HostAndPort target = splitPort(plcID);
    // The text is tried as both name and address first, which spares a known controller the name
    // service. "plc1.plant" misses here but matches "plc1" after resolve has cut the domain.
    if (PLC* known = findPLC(target.host, target.host, target.port)) return known;

    std::string hostName;
    std::string IPAddress;
    resolve(target.host, hostName, IPAddress);
    // However it was named, a controller is made only once.
    if (PLC* known = findPLC(hostName, IPAddress, target.port)) return known;

    std::unique_ptr<PLC> plc(
        new PLC(this, hostName, IPAddress, target.port, parameterFile, actions_));
    // Taken before plc is moved into the map; both keys and the return value need it afterwards.
    PLC* created = plc.get();
    plcMap_.emplace(identityOf(hostName, *created), std::move(plc));
    IPAddrMap_.emplace(identityOf(IPAddress, *created), created);
    return created;
}

// "plc1:2000" gives host "plc1" and port 2000; "plc1" alone gives port 0, which stands for no port
// named.
Cluster::HostAndPort Cluster::splitPort(const std::string& plcID) {
    const std::string::size_type colon = plcID.rfind(':');
    if (colon == std::string::npos) return {plcID, 0};
    const std::string digits = plcID.substr(colon + 1);
    // Plain decimal digits only: "1e3", "+5" or " 5" name no port.
    const bool plain = !digits.empty() && digits.size() <= 5 &&
                       digits.find_first_not_of("0123456789") == std::string::npos;
    // At most five digits reach stoul, so it cannot overflow. "99999" still parses and is refused
    // by the range check below, as is "0".
    const unsigned long port = plain ? std::stoul(digits) : 0;
    if (port == 0 || port > 65535)
        throw VexlorException(VEXLOR_HERE, PARAM_INCORRECT_ARGUMENTS,
                              "the port of '" + plcID + "' is not a number from 1 to 65535");
    return {plcID.substr(0, colon), static_cast<uint16_t>(port)};
}

void Cluster::resolve(const std::string& host, std::string& hostName, std::string& IPAddress) {
    if (isHostName(host)) {
        hostName = host;
        if (!getAddressByHostName(hostName, IPAddress))
            throw VexlorException(VEXLOR_HERE, PARAM_UNKNOWN_PLC_HOSTNAME, host);
    } else {
        IPAddress = host;
        in_addr parsed{};
        // inet_pton accepts only the full four-part form, so "10.1" raises here.
        if (inet_pton(AF_INET, IPAddress.c_str(), &parsed) != 1)
            throw VexlorException(VEXLOR_HERE, PARAM_UNKNOWN_IP_ADDRESS, host);
        // A plant controller often has no name: it is named by its address.
        if (!getHostNameByAddress(IPAddress, hostName)) hostName = IPAddress;
    }
    // The dots of an address are no domain.
    if (hostName != IPAddress) removeDomainName(hostName);
}

// Builds the map keys and must keep the form that findIn searches: the bare base without a port,
// else base, colon and port.
std::string Cluster::identityOf(const std::string& base, const PLC& plc) {
    if (plc.port_ == 0) return base;
    return base + ":" + std::to_string(plc.port_);
}

PLC* Cluster::findPLC(const std::string& hostName, const std::string& IPAddress,
                      uint16_t port) const {
    if (PLC* byName = findIn(plcMap_, hostName, port)) return byName;
    return findIn(IPAddrMap_, IPAddress, port);
}

// A controller named without a port is also the one named with its protocol's own.
template <typename Map>
PLC* Cluster::findIn(const Map& map, const std::string& base, uint16_t port) {
    // For "plc1" and port 2000 the key "plc1:2000" is tried first, then "plc1", which counts only
    // if its getPort() is 2000. Without a port only the bare key is tried, so an entry "plc1:2000"
    // is not found by "plc1".
    if (port != 0) {
        const auto withPort = map.find(base + ":" + std::to_string(port));
        // The &* form serves both maps, as it yields a PLC* from a unique_ptr and from a plain
        // pointer.
        if (withPort != map.end()) return &*withPort->second;
    }
    const auto plain = map.find(base);
    if (plain == map.end()) return nullptr;
    PLC* plc = &*plain->second;
    return port == 0 || plc->getPort() == port ? plc : nullptr;
}

std::string Cluster::getPLCList() const {
    std::string list;
    for (const auto& plc : plcMap_) {
        if (!list.empty()) list += ' ';
        list += plc.first;
    }
    return list;
}

std::string Cluster::getBlockList(AccessType accessType) const {
    // The first controller in key order stands for the whole design, as it does in getBlock.
    if (plcMap_.empty()) return std::string();
    std::string list;
    // Whole names: a block whose name is part of another's is still listed.
    std::set<std::string> listed;
    for (const auto& entry : plcMap_.begin()->second->getBlockMap()) {
        const Block& block = *entry.second;
        if (block.getAccessType() != accessType) continue;
        // insert reports false for a name already listed, so a name appears once.
        if (!listed.insert(block.getName()).second) continue;
        if (!list.empty()) list += ' ';
        list += block.getName();
    }
    return list;
}

int32_t Cluster::send(const std::string& blockName) {
    return transferOnAll(blockName, Output, nullptr);
}

int32_t Cluster::recv(const std::string& blockName) {
    return transferOnAll(blockName, Input, nullptr);
}

int32_t Cluster::recv(const std::vector<std::string>& blockNames, GroupResults* results) {
    return transferSeveral(blockNames, Input, results);
}

int32_t Cluster::send(const std::vector<std::string>& blockNames, GroupResults* results) {
    return transferSeveral(blockNames, Output, results);
}

int32_t Cluster::transferSeveral(const std::vector<std::string>& blockNames, AccessType accessType,
                                 GroupResults* results) {
    if (blockNames.empty()) {
        if (results != nullptr) results->clear();
        return 0;
    }
    std::vector<GroupShare> shares;
    return transferShares(blockNames.front(), &blockNames, accessType, !FiberLoop::inLoop(), shares,
                          results);
}

int32_t Cluster::send(const std::string& blockName, GroupResults& results) {
    return transferOnAll(blockName, Output, &results);
}

int32_t Cluster::recv(const std::string& blockName, GroupResults& results) {
    return transferOnAll(blockName, Input, &results);
}

int32_t Cluster::transferOnAll(const std::string& blockName, AccessType accessType,
                               GroupResults* results) {
    // A transfer task never runs a group transfer; were it to, the workers would serve it.
    if (FiberLoop::inLoop()) {
        std::vector<GroupShare> shares;
        return transferShares(blockName, nullptr, accessType, false, shares, results);
    }
    // Kept per thread: two threads' group transfers of one cluster share nothing, and a
    // transfer after the first allocates nothing.
    thread_local std::vector<GroupShare> shares;
    return transferShares(blockName, nullptr, accessType, true, shares, results);
}

// A member whose link is not open makes nobody wait for its opening: it is answered
// with COMM_NOT_CONNECTED_YET at once and opened in the background, on its schedule.
int32_t Cluster::transferShares(const std::string& blockName,
                                const std::vector<std::string>* blockNames, AccessType accessType,
                                bool withLoop, std::vector<GroupShare>& shares,
                                GroupResults* results) {
    shares.clear();
    // A controller without a block stops the group: the ones before it transfer, as
    // they did when each was started in turn, and then the refusal is raised.
    std::exception_ptr refused;
    try {
        for (const auto& entry : plcMap_) {
            PLC* plc = entry.second.get();
            Block* block = plc->getBlock(blockName, accessType);
            if (blockNames != nullptr)
                for (const std::string& name : *blockNames) plc->getBlock(name, accessType);
            const bool onLoop = withLoop && plc->isLoopSafe();
            const int32_t waiting = plc->openOffThePath();
            shares.push_back({plc, &blockName, blockNames, block, accessType == Output, onLoop,
                              waiting != 0, waiting, nullptr});
        }
    } catch (...) {
        refused = std::current_exception();
    }
    startWorkers(shares, 0);
    if (withLoop) runOnLoop(shares);
    waitWorkers(shares);
    int32_t result = 0;
    if (results != nullptr) results->clear();
    for (GroupShare& share : shares) {
        // A member that threw failed: its result says so, its text went to the log.
        if (share.failure) share.result = failureResult(share.failure, "[Cluster::transferOnAll]");
        if (result == 0) result = share.result;
        if (results != nullptr) results->push_back({share.plc, share.result});
    }
    if (refused) std::rethrow_exception(refused);
    return result;
}

// The members on workers move block `k` of their blocks, side by side.
void Cluster::startWorkers(std::vector<GroupShare>& shares, size_t k) {
    for (auto starting = shares.begin(); starting != shares.end(); ++starting) {
        if (starting->onLoop || starting->waiting) continue;
        const std::string& name =
            starting->blockNames != nullptr ? (*starting->blockNames)[k] : *starting->blockName;
        try {
            if (starting->send)
                starting->plc->sendAsync(name);
            else
                starting->plc->recvAsync(name);
        } catch (...) {
            // The started workers stay reserved to this thread until waited for.
            for (auto started = shares.begin(); started != starting; ++started)
                if (!started->onLoop && !started->waiting) started->plc->waitAsync();
            throw;
        }
    }
}

// Their blocks one after the other on a worker (an engine that blocks its thread moves
// no areas at once anyway): every member's first failure kept, every block tried.
void Cluster::waitWorkers(std::vector<GroupShare>& shares) {
    const size_t blocks = shares.empty() || shares.front().blockNames == nullptr
                              ? 1
                              : shares.front().blockNames->size();
    for (size_t k = 0; k < blocks; ++k) {
        if (k > 0) startWorkers(shares, k);
        for (GroupShare& share : shares) {
            if (share.onLoop || share.waiting) continue;
            const int32_t result = share.plc->waitAsync();
            if (k == 0 || share.result == 0) share.result = result;
        }
    }
}

void Cluster::runOnLoop(std::vector<GroupShare>& shares) {
    FiberLoop* loop = nullptr;
    std::exception_ptr refused;
    try {
        loop = &FiberLoop::ofThisThread();
        for (GroupShare& share : shares)
            if (share.onLoop && !share.waiting) loop->add(&transferShare, &share, &share.failure);
    } catch (...) {
        refused = std::current_exception();
    }
    // What was added runs, and the workers are waited for, before a failure leaves.
    if (loop != nullptr) loop->run();
    if (!refused) return;
    for (GroupShare& share : shares)
        if (!share.onLoop && !share.waiting) share.plc->waitAsync();
    std::rethrow_exception(refused);
}

void Cluster::setConfiguration(const ClusterConfig& config) {
    if (config == configuration_) return;  // nothing changes, whatever is enabled
    for (const auto& entry : plcMap_)
        if (entry.second->isEnabled())
            throw VexlorException(
                VEXLOR_HERE, COMM_ALREADY_ENABLED,
                "Design configuration must be set before instantiating any controller! Disable "
                "the 'Automatic connect' flag of the deploy configuration if needed.");
    configuration_ = config;
}

void Cluster::copyInToOut(const std::string& blockName) {
    for (const auto& entry : plcMap_) entry.second->copyInToOut(blockName);
}

Block* Cluster::getBlock(const std::string& blockName, AccessType accessType) const {
    // Without a controller there is no block map to search, so every name counts as unknown.
    if (plcMap_.empty()) throw VexlorException(VEXLOR_HERE, PARAM_UNKNOWN_BLOCK_NAME, blockName);
    return plcMap_.begin()->second->getBlock(blockName, accessType);
}

void Cluster::removeDomainName(std::string& hostName) {
    // Cuts at the first dot: "plc1.plant.local" becomes "plc1".
    const std::string::size_type dot = hostName.find('.');
    if (dot != std::string::npos) hostName.erase(dot);
}

bool Cluster::getAddressByHostName(const std::string& hostName, std::string& IPAddress) {
    if (hostName.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one answer per address, not one per socket type
    addrinfo* answer = nullptr;
    if (getaddrinfo(hostName.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr)
        return false;
    // Frees the answer list on each return below.
    const AddrInfoPtr owner(answer);
    char text[INET_ADDRSTRLEN] = {};
    // The cast holds because the hints ask for AF_INET only. Just the first answer is used, so a
    // host with several addresses is known by that one.
    const auto* address = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) return false;
    // Written only on success; the failing returns leave the caller's text untouched.
    IPAddress = text;
    VEXLOR_LOG_DETAIL(COMM, DEBUG)
        << "getAddressByHostName()  host-name: " << hostName << ", IPaddr: " << IPAddress;
    return true;
}

bool Cluster::getHostNameByAddress(const std::string& IPAddress, std::string& hostName) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Anything but 1 means the text is no IPv4 address, and no name query is made for it.
    if (inet_pton(AF_INET, IPAddress.c_str(), &address.sin_addr) != 1) return false;
    char name[NI_MAXHOST] = {};
    // NI_NAMEREQD: an address without a name is unknown, not its own dotted text.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name, sizeof name,
                    nullptr, 0, NI_NAMEREQD) != 0)
        return false;
    hostName = name;
    VEXLOR_LOG_DETAIL(COMM, DEBUG)
        << "getHostNameByAddress()  IPaddr: " << IPAddress << ", host-name: " << hostName;
    return true;
}

}  // namespace Vexlor
