/*
 * Runs one controller of a cluster: the parameter file becomes devices and blocks, and transfers,
 * synchronizations and checksum comparisons work on these. A transfer finds its block by name and
 * direction, then runs the block's task at once or hands it to a worker thread. getConnection
 * obtains the connection on first need and keeps it in plcConn_, which status queries test for
 * null instead of creating one. connect stores the synchro mode that synchronizeRegisters later
 * follows. Devices and blocks are owned here and referred to by plain pointers elsewhere in the
 * object, which fixes the order of destruction.
 */
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/communication/ConnectionFactory.h>
#include <vexlor/interface/communication/LinkOpener.h>
#include <vexlor/interface/equipment/ActionFactory.h>
#include <vexlor/interface/equipment/Block.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/Context.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/FamilyRules.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/equipment/ParamRanges.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/interface/equipment/WrapperAction.h>
#include <vexlor/interface/utility/ElementXML.h>
#include <vexlor/interface/utility/FailureResult.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/ParamFileCache.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/Task.h>
#include <vexlor/interface/utility/Thread.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cstdint>

namespace Vexlor {

namespace {

// The device with this label is the controller's header; compareChecksum reads the checksum from
// it.
const char* const headerLabel = "VexlorHeader";
const char* const mappingPath = "/VEXLOR-Param/VEXLOR-Mapping";
// Indexed by protocolTypeID_, so the order must follow the ProtocolType enumerators.
const char* const protocolTypeText[] = {"MODBUS-TCP", "SNAP7-TCP", "CNV-TCP"};

std::string lowered(std::string text) {
    StringUtilities::toLower(text);
    return text;
}

// The comparison is exact, so the caller lowers the keyword first. When nothing matches, the value
// is left as it was.
template <typename Enum, size_t N>
bool findKeyword(const std::pair<const char*, Enum> (&table)[N], const std::string& keyword,
                 Enum& value) {
    for (const auto& entry : table) {
        if (keyword != entry.first) continue;
        value = entry.second;
        return true;
    }
    return false;
}

// Both objects of a read-write block read the same element: either describes it.
BlockInfo describeBlock(const PLCBlock& block) {
    return {block.getName(),           block.getAccessType(),   block.getSize(),
            block.getMemSize(),        block.getAddress(),      block.getBufferSize(),
            block.hasMasterRegister(), block.hasSlaveRegister()};
}

// FULL_SYNCHRO answers yes here and in withSlaveUpload, so it runs both halves of a
// synchronization.
bool withMasterDownload(SynchroMode mode) noexcept {
    return mode == MASTER_SYNCHRO || mode == FULL_SYNCHRO;
}

bool withSlaveUpload(SynchroMode mode) noexcept {
    return mode == SLAVE_SYNCHRO || mode == FULL_SYNCHRO;
}

}  // namespace

// The name is kept in lower case, and so are the connection key and messages built from it. A port
// of 0 stands for the protocol's own port.
PLC::PLC(Cluster* theCluster, const std::string& plcName, const std::string& plcIPaddr,
         uint16_t port, const std::string& parameterFile, const ActionFactory& actions)
    : theCluster_(theCluster),
      actions_(actions),
      name_(lowered(plcName)),
      IPaddr_(plcIPaddr),
      port_(port),
      parameterFile_(parameterFile) {
    VEXLOR_LOG(ALLOC) << "PLC (create): " << name_ << "/ " << IPaddr_;
    // Must come before the port comparison: protocolPort depends on the protocol type, which is
    // read from the file. An S7 controller given port 102 then ends with port_ 0, so its name
    // carries no suffix and getPort still answers 102.
    extractDatabase(*ParamFileCache::read(parameterFile_));
    // The protocol's own port, named, is the same controller as no port.
    if (port_ == protocolPort()) port_ = 0;
    synchroMode_ = NO_SYNCHRO;
    // Both contexts name no device, which means all of them. They are members because a task
    // queued by sendAsync or recvAsync uses its context after the call has returned.
    allDevicesTransaction_ = std::make_unique<Context>(nullptr, false);
    allDevicesSynchronization_ = std::make_unique<Context>(nullptr, true);
    plcConn_ = nullptr;
    isSharedConn_ = false;
}

PLC::~PLC() {
    VEXLOR_LOG(ALLOC) << "PLC (delete): " << name_;
    // A background opening for this controller ends first: it runs our synchronization.
    LinkOpener::forget(this);
    // A shared connection outlives its controllers; an own one is closed before the
    // worker stops, since a running task may still use it.
    if (!isSharedConn_) disconnectQuietly();
    pThread_.reset();
    if (!isSharedConn_) {
        plcConn_ = nullptr;
        ownConn_.reset();
    }
    allDevicesTransaction_.reset();
    allDevicesSynchronization_.reset();
    // The header pointer, the index and the two retentive block lists do not own what they point
    // to, so each is cleared before its owner: the devices in deviceCol_, the blocks in blockMap_
    // and shadowedBlockCol_.
    theHeader_ = nullptr;
    deviceIndex_.clear();
    for (auto& device : deviceCol_) device.second.reset();
    deviceCol_.clear();
    masterInputBlockCol_.clear();
    slaveOutputBlockCol_.clear();
    while (!blockMap_.empty()) blockMap_.erase(blockMap_.begin());
    shadowedBlockCol_.clear();
}

// port_ is 0 when the protocol's own port is in use, so callers that need a real number must ask
// here.
uint16_t PLC::getPort() const noexcept { return port_ != 0 ? port_ : protocolPort(); }

// Another port of the same host is another controller; the protocol's own is not named.
std::string PLC::portSuffix() const { return port_ != 0 ? ":" + std::to_string(port_) : ""; }

// 102 serves S7 and 502 is the Modbus TCP port; the latter is also the answer for a protocol that
// is neither.
uint16_t PLC::protocolPort() const noexcept { return protocolTypeID_ == S7Protocol ? 102 : 502; }

std::vector<std::string> PLC::getDeviceList() const {
    std::vector<std::string> labels;
    labels.reserve(deviceCol_.size());
    for (const auto& device : deviceCol_) labels.push_back(device.first);
    return labels;
}

// The message names device and controller, as in "pump/plc1". Of two devices with the same label,
// the index holds the first.
Device* PLC::getDevice(const std::string& deviceName) const {
    const auto found = deviceIndex_.find(deviceName);
    if (found != deviceIndex_.end()) return found->second;
    throw VexlorException(VEXLOR_HERE, PARAM_UNKNOWN_DEVICE_NAME, deviceName + "/" + name_);
}

const blockMapType& PLC::getBlockMap() const noexcept { return blockMap_; }

Device* PLC::getHeader() const noexcept { return theHeader_; }

const blockVectorType& PLC::getMasterInputBlocks() const noexcept { return masterInputBlockCol_; }

const blockVectorType& PLC::getSlaveOutputBlocks() const noexcept { return slaveOutputBlockCol_; }

Block* PLC::getBlock(const std::string& blockName, AccessType accessType) const {
    // A read-write block is stored as two objects, one per direction, so a request for both at
    // once has no single answer.
    if (accessType == InOut)
        throw VexlorException(VEXLOR_HERE, "Input or Output argument is required!");
    // Found by name and suffix: a transfer builds no key text.
    const bool output = accessType == Output;
    const auto found = blockMap_.find(
        BlockKey{blockName, output ? Block::outputKeySuffix : Block::inputKeySuffix});
    if (found != blockMap_.end()) return found->second.get();
    // A second look under the other direction tells two mistakes apart: sending a read-only block
    // gives an access type mismatch, while a name found under neither suffix is unknown.
    if (blockMap_.count(
            BlockKey{blockName, output ? Block::inputKeySuffix : Block::outputKeySuffix}) != 0)
        throw VexlorException(VEXLOR_HERE, PARAM_ACCESS_TYPE_MISMATCH, blockName);
    throw VexlorException(VEXLOR_HERE, PARAM_UNKNOWN_BLOCK_NAME, blockName);
}

// An unknown block name throws from getBlock before anything is transferred; the result of the
// transfer itself comes back as a code.
int32_t PLC::send(const std::string& blockName) { return transfer(*getBlock(blockName, Output)); }

int32_t PLC::recv(const std::string& blockName) { return transfer(*getBlock(blockName, Input)); }

// The context without a device makes the block's task cover all devices of the controller.
int32_t PLC::transfer(Block& block) {
    return block.getTask()->execute(allDevicesTransaction_.get());
}

// Skips the task and calls the block's transfer directly, so what that throws reaches the caller.
int32_t PLC::recvOrRaise(const std::string& blockName) {
    return getBlock(blockName, Input)->transfer(allDevicesTransaction_.get());
}

int32_t PLC::recv(const std::vector<std::string>& blockNames) {
    return transferTogether(blockNames, Input, "[PLC::recv]");
}

int32_t PLC::send(const std::vector<std::string>& blockNames) {
    return transferTogether(blockNames, Output, "[PLC::send]");
}

int32_t PLC::transferTogether(const std::vector<std::string>& blockNames, AccessType side,
                              const char* where) {
    std::vector<Block*> blocks;
    // All names are resolved before the transfer starts and outside guardedResult: one wrong name
    // throws, and no block of the group has moved by then.
    for (const std::string& name : blockNames) blocks.push_back(getBlock(name, side));
    return guardedResult(
        [&] { return actions_.transferTogether(blocks, allDevicesTransaction_.get()); }, where);
}

// Only queues the task; waitAsync waits for its completion. The name is looked up in the calling
// thread, so a wrong one throws here and not in the worker.
void PLC::sendAsync(const std::string& blockName) {
    worker().schedule(getBlock(blockName, Output)->getTask(), allDevicesTransaction_.get());
}

void PLC::recvAsync(const std::string& blockName) {
    worker().schedule(getBlock(blockName, Input)->getTask(), allDevicesTransaction_.get());
}

int32_t PLC::waitAsync() { return worker().waitForTaskCompletion(); }

bool PLC::isLoopSafe() noexcept {
    try {
        return getConnection()->isLoopSafe();
    } catch (...) {
        return false;  // the worker meets the failure as a transfer does
    }
}

// Lets a caller avoid waiting for a link to open. 0 means go on with the transfer; any other value
// is the connection's code for a link that is not open, returned after the opening has been
// requested in the background.
int32_t PLC::openOffThePath() {
    Connection* conn = nullptr;
    try {
        conn = getConnection();
    } catch (...) {
        return 0;  // the transfer meets the failure and returns its code
    }
    // A disabled connection must not be opened behind the client's back, and a connected one needs
    // nothing. Both leave the outcome to the transfer.
    if (!conn->isEnabled() || conn->isConnected()) return 0;
    LinkOpener::request(conn, this);
    return conn->notOpenCode();
}

// Started on first use: a controller that never runs a group transfer costs no thread,
// and building many controllers waits for no thread start. Two clients' first group
// transfers may meet here.
Thread<WrapperAction>& PLC::worker() {
    // call_once makes competing callers wait until the thread object exists, so the pointer read
    // below is never null. If the creation throws, the flag stays unset and the next call tries
    // again.
    std::call_once(workerStarted_,
                   [this] { pThread_ = std::make_unique<Thread<WrapperAction>>(); });
    return *pThread_;
}

// Devices that lack the block are passed over, since classes on one controller may hold different
// blocks. It is an error only when no device holds it.
void PLC::copyInToOut(const std::string& blockName) {
    bool held = false;
    for (const auto& device : deviceCol_) {
        if (!device.second->hasBlock(blockName)) continue;
        device.second->copyInToOut(blockName);
        held = true;
    }
    if (!held)
        throw VexlorException(VEXLOR_HERE, PARAM_UNKNOWN_BLOCK_NAME,
                              blockName + " (no device of controller " + name_ + " holds it)");
}

// Acts on the read object alone; the write side of a read-write block keeps its own attributes
// until setWriteBlockAttributes is called.
void PLC::setReadBlockAttributes(const std::string& blockName, uint64_t customAddress,
                                 uint64_t customOffset, uint64_t customSize) {
    getBlock(blockName, Input)->setCustomAttributes(customAddress, customOffset, customSize);
}

void PLC::resetReadBlockAttributes(const std::string& blockName) {
    getBlock(blockName, Input)->resetCustomAttributes();
}

void PLC::setWriteBlockAttributes(const std::string& blockName, uint64_t customAddress,
                                  uint64_t customOffset, uint64_t customSize) {
    getBlock(blockName, Output)->setCustomAttributes(customAddress, customOffset, customSize);
}

void PLC::resetWriteBlockAttributes(const std::string& blockName) {
    getBlock(blockName, Output)->resetCustomAttributes();
}

// Stops at the first slave register without a value and names it as device/register. The text is
// left untouched when the result is true. The holders it walks are those entered by placeDevices.
bool PLC::checkSlaveRegistersInit(std::string& registerNotInitialized) const {
    for (const Block* block : slaveOutputBlockCol_)
        for (const Device* device : block->getHolders())
            for (const Register* reg : device->getRegisterCollection(block->getName())) {
                if (reg->getSynchroType() != Slave || reg->isInitialized()) continue;
                registerNotInitialized = device->getLabel() + "/" + reg->getName();
                return false;
            }
    return true;
}

// The synchronization context restricts each transfer to the retentive registers, so the other
// registers of these blocks are not sent.
void PLC::uploadSlaveRegisters() {
    if (!slaveOutputBlockCol_.empty())
        VEXLOR_LOG(COMM | DIAG) << "Upload Slave registers to " << name_ << ":"
                                << theCluster_->getClassName() << "/v"
                                << theCluster_->getClassVersion();
    // A failed block is logged by its action and does not stop the others.
    for (Block* block : slaveOutputBlockCol_) {
        VEXLOR_LOG(COMM) << "Attempt to upload Block: " << block->getName();
        block->getTask()->execute(allDevicesSynchronization_.get());
    }
}

void PLC::downloadMasterRegisters() {
    if (!masterInputBlockCol_.empty())
        VEXLOR_LOG_DETAIL(COMM, DEBUG)
            << "Download Master registers of " << name_ << ":" << theCluster_->getClassName()
            << "/v" << theCluster_->getClassVersion();
    for (Block* block : masterInputBlockCol_) {
        VEXLOR_LOG(COMM) << "Attempt to download Block: " << block->getName();
        // The success of each block is kept apart, so one failed download neither stops the loop
        // nor affects the copying for the other blocks.
        const bool downloaded = block->getTask()->execute(allDevicesSynchronization_.get()) == 0;
        // A read-write block sends back what the controller holds for its masters, but
        // only what was received now: after a failed download the received values are
        // stale or zero, and a later send would write them over the controller's.
        if (block->getAccessType() == Input || !downloaded) continue;
        for (Device* device : block->getHolders()) device->keepMasterRegisters(block->getName());
    }
}

// Before a connection has been obtained there is no reason to give, and the text is empty; asking
// does not create one. getLinkStats answers with default values in the same case.
std::string PLC::getFailureReason() const {
    return plcConn_ != nullptr ? plcConn_->getFailureReason() : std::string();
}

LinkStats PLC::getLinkStats() const {
    return plcConn_ != nullptr ? plcConn_->getLinkStats() : LinkStats{};
}

// The first call decides between a shared and an own connection and builds it; later calls return
// the same pointer, so changing the shared setting afterwards has no effect here. If the creation
// throws, plcConn_ stays null and the next call starts again.
Connection* PLC::getConnection() {
    if (plcConn_ != nullptr) return plcConn_;
    VEXLOR_LOG(COMM | DIAG) << "No connection found. Attempt to establish connection ... ";
    // For CNV the setting is not read, so isSharedConn_ keeps its false from the constructor and
    // the controller gets a connection of its own.
    if (protocolTypeID_ != CNVProtocol)
        isSharedConn_ = theCluster_->getConfiguration().getSharedConnection();
    // The key decides who shares. With sharing, "plc1" on port 1502 gives
    // "plc1:1502SharedConnection", the same for every class; without it, class "Motor" on the
    // protocol's own port gives "plc1Motor".
    connID_ = name_ + portSuffix() +
              (isSharedConn_ ? std::string("SharedConnection") : theCluster_->getClassName());
    if (!isSharedConn_) {
        VEXLOR_LOG(COMM | DIAG) << "Creating non-shared connection";
        ownConn_ = createConnection();
        plcConn_ = ownConn_.get();
        return plcConn_;
    }
    VEXLOR_LOG(COMM | DIAG) << "Creating shared connection";
    // An existing shared connection under this key is preferred; only when there is none is a new
    // one created and handed to the factory, which owns it from then on. That is why ownConn_
    // stays empty here.
    plcConn_ = ConnectionFactory::findShared(connID_);
    if (plcConn_ == nullptr) plcConn_ = ConnectionFactory::share(connID_, createConnection());
    return plcConn_;
}

// Works for both kinds of connection and returns ownership, leaving the caller to keep it or to
// hand it to the factory. connID_ must be set before, since the log line prints it.
std::unique_ptr<Connection> PLC::createConnection() {
    std::unique_ptr<Connection> conn;
    try {
        conn = ConnectionFactory::create(this, protocolTypeID_);
    } catch (const VexlorException& ex) {
        VEXLOR_LOG(ERROR) << ex.what();
        throw VexlorException(ex);
    }
    VEXLOR_LOG_DETAIL(COMM, DEBUG) << "PLC::createConnection(): " << connID_
                                   << ", isShared: " << (isSharedConn_ ? "true" : "false");
    return conn;
}

void PLC::deleteConnection() { ConnectionFactory::deleteShared(); }

// connectNow opens the link at once and throws if that fails; otherwise the connection is only
// enabled, and one already enabled is left as it is, including its synchro mode. The checksum
// comparison comes last because it needs a transfer.
void PLC::connect(SynchroMode synchroMode, bool connectNow, bool compareChecksums) {
    VEXLOR_LOG(COMM | DIAG) << "Attempt to establish connection ... ";
    Connection* conn = getConnection();
    const std::string connText = name_ + "(" + IPaddr_ + portSuffix() + ")" + ":" +
                                 theCluster_->getClassName() + "/v" +
                                 theCluster_->getClassVersion();
    VEXLOR_LOG(ERROR) << connText;
    if (!connectNow && conn->isEnabled()) {
        VEXLOR_LOG(ERROR) << "This PLC connection is already enabled: " << connText;
        return;
    }
    // Without a header device there is nothing to compare: refused before enabling.
    if (compareChecksums && theHeader_ == nullptr)
        throw VexlorException(VEXLOR_HERE, PARAM_UNKNOWN_DEVICE_NAME,
                              std::string(headerLabel) + "/" + name_);
    VEXLOR_LOG(COMM) << (connectNow ? "Open" : "Enable") << " Connection request for " << connText;
    // Set before the connection is enabled, because opening a link can run the synchronization,
    // which reads this mode.
    synchroMode_ = synchroMode;
    // A link that does not open leaves nothing to compare: the reason, not a checksum of 0.
    if (!conn->enable(this, connectNow) && connectNow)
        throw VexlorException(VEXLOR_HERE, COMM_NOT_CONNECTED_YET,
                              Connection::linkText(this) + ": " + notOpenReason(*conn));
    if (compareChecksums) compareChecksum();
}

// Keeps messages from ending in an empty reason when the connection has recorded none.
std::string PLC::notOpenReason(const Connection& conn) {
    const std::string reason = conn.getFailureReason();
    return reason.empty() ? "the link is not open" : reason;
}

// Read from the controller itself: what an earlier transfer or a synchronization left
// in the header's register depends on the synchro mode and on the order of the classes.
void PLC::compareChecksum() {
    // Needs a header device; connect has refused the request before this point when there is none.
    VEXLOR_LOG(COMM) << "getting checksum";
    Register* checksum = theHeader_->getRegister("_checksum");
    checksum->getValUInt32();  // a register that cannot hold it is refused before any transfer
    if (theHeader_->recvOrRaise(checksum->getBlockName()) != 0)
        throw VexlorException(VEXLOR_HERE, COMM_NOT_CONNECTED_YET,
                              Connection::linkText(this) + ": " + notOpenReason(*getConnection()));
    // Read only after the receive succeeded, so the value comes from the controller and not from
    // an earlier transfer.
    remoteChecksum_ = checksum->getValUInt32();
    if (remoteChecksum_ == localChecksum_) return;
    // The link is given up before the exception, so a client that catches the mismatch does not go
    // on with a controller whose layout differs from its file.
    disconnect();
    throw VexlorException(VEXLOR_HERE, CONFIG_CLIENT_PLC_NOT_CONSISTENT,
                          "Checksum comparison failed. Checksum in parameter file: '" +
                              std::to_string(localChecksum_) + "' Checksum in PLC: '" +
                              std::to_string(remoteChecksum_) + "' Disconnecting PLC now.");
}

void PLC::disconnect() {
    VEXLOR_LOG(COMM) << "Disconnection request for " << name_ << ":" << theCluster_->getClassName()
                     << "/v" << theCluster_->getClassVersion();
    getConnection()->disable(this);
    // Resetting the mode turns canSynchronize to true and synchronizeRegisters into a step without
    // effect until the next connect.
    synchroMode_ = NO_SYNCHRO;
}

// For the destructor, where an exception leaving the function would end the program.
void PLC::disconnectQuietly() noexcept {
    try {
        disconnect();
    } catch (...) {
        // Destructors never throw; a VexlorException has logged itself already.
    }
}

// Tests the stored pointer only: a controller that has never asked for its connection counts as
// not enabled.
bool PLC::isEnabled() const noexcept { return plcConn_ != nullptr && plcConn_->isEnabled(); }

// Unlike isEnabled, this obtains the connection if there is none yet, so it can throw. With
// connectNow it tries to open the link and returns the outcome; otherwise it reports the present
// state.
bool PLC::isConnected(bool connectNow) {
    Connection* conn = getConnection();
    return connectNow ? conn->doOpen(this) : conn->isConnected();
}

std::string PLC::getClassName() const { return theCluster_->getClassName(); }

std::string PLC::getClassVersion() const { return theCluster_->getClassVersion(); }

const ClusterConfig& PLC::getConfiguration() const noexcept {
    return theCluster_->getConfiguration();
}

// 0 removes the controller's own value, so that the cluster's applies again; any other number must
// pass the cluster's range check first, and the old value stays if that throws.
void PLC::setModbusTransactions(int transactions) {
    modbusTransactions_ =
        transactions == 0 ? 0 : ClusterConfig::checkedModbusTransactions(transactions);
}

int PLC::getModbusTransactions() const noexcept {
    // Read once into a local, so the value tested is the value returned even if another thread
    // changes the setting in between.
    const int own = modbusTransactions_;
    return own != 0 ? own : getConfiguration().getModbusTransactions();
}

// Only a mode that uploads slave registers can be held back, because it would send values the
// client has not set yet. In any other mode the answer is true and the text stays untouched.
bool PLC::canSynchronize(std::string& registerNotInitialized) const {
    return !withSlaveUpload(synchroMode_) || checkSlaveRegistersInit(registerNotInitialized);
}

// Download goes first: it copies the received master values of a read-write block into the values
// to send, so they are in place when the same block is uploaded for its slaves.
void PLC::synchronizeRegisters() {
    if (withMasterDownload(synchroMode_)) downloadMasterRegisters();
    if (withSlaveUpload(synchroMode_)) uploadSlaveRegisters();
}

// Without a connection the status is Disconnected and Off. It is a snapshot, refreshed only when
// this is called.
void PLC::updateStatus() {
    status_.connStatus_ = plcConn_ != nullptr && plcConn_->isConnected() ? Connected : Disconnected;
    status_.plcStatus_ = plcConn_ != nullptr && plcConn_->isAlive() ? On : Off;
    VEXLOR_LOG_DETAIL(COMM, DEBUG)
        << "PLC Status:\n\t" << name_ << " mode: " << status_.getPLCStatusAsString() << "\n\t"
        << theCluster_->getHostName() << "/" << name_ << "/" << theCluster_->getClassName()
        << " connection: " << status_.getConnectionStatusAsString();
}

// This and the next three queries bypass blocks and tasks and ask the connection directly,
// obtaining it first if needed. What getConnection throws reaches the caller.
int32_t PLC::recvUnitCode(UnitCodeType& dataStruct) {
    return getConnection()->readUnitCode(this, dataStruct);
}

int32_t PLC::recvUnitStatus(UnitStatusType& dataStruct) {
    return getConnection()->readUnitStatus(this, dataStruct);
}

int32_t PLC::recvCPUInfo(CPUInfoType& dataStruct) {
    return getConnection()->readCPUInfo(this, dataStruct);
}

int32_t PLC::recvCPInfo(CPInfoType& dataStruct) {
    return getConnection()->readCPInfo(this, dataStruct);
}

// Starts the worker thread if it is not running yet, as does reading the priority; neither call is
// free for a controller without group transfers.
void PLC::setThreadPriority(uint32_t rtprio) {
    VEXLOR_LOG(SETUP) << "Set Thread RT-priority of PLC " << name_ << ": " << rtprio;
    worker().setPriority(rtprio);
}

uint32_t PLC::getThreadPriority() {
    VEXLOR_LOG(SETUP) << "Thread RT-priority of PLC " << name_ << " is: " << worker().getPriority();
    return worker().getPriority();
}

// Reads the file in a fixed order: the identity first, because devices choose their register class
// by brand, then the classes, then the placement, which needs every device and block. A missing or
// bad entry throws out of the constructor.
void PLC::extractDatabase(const ElementXML& root) {
    VEXLOR_LOG(SETUP) << "Extract VEXLOR configuration from: " << parameterFile_;
    root.requireRoot("VEXLOR-Param");
    localRelease_ = root.getAttribute("vexlor-version");
    localOwner_ = root.requireFirst({"Mapping-Info", "Owner"}).getAttribute("user-login");
    localDate_ = root.requireFirst({"Mapping-Info", "Generation"}).getAttribute("date");
    // The value compareChecksum holds against the one in the controller's header.
    localChecksum_ = static_cast<uint32_t>(root.requireFirst({"Mapping-Info", "Deployment"})
                                               .getNumber("checksum", ParamRanges::checksum()));

    const ElementXML& mapping = root.requireFirst({"VEXLOR-Mapping"});
    extractIdentity(mapping);
    for (const auto& classNode : mapping.childList_) extractClass(*classNode);
    placeDevices();
}

void PLC::extractIdentity(const ElementXML& mapping) {
    domain_ = mapping.getAttribute("domain");
    brand_ = mapping.getAttribute("plc-brand");
    system_ = mapping.getAttribute("plc-system");
    protocolMode_ = mapping.getAttribute("protocol");
    // The texts are kept as written for display, while the code works with the enumerators.
    // getKeyword hands the attribute to the lookup, which throws for an unknown word.
    brandID_ = mapping.getKeyword("plc-brand", whichPLCBrand);
    systemID_ = mapping.getKeyword("plc-system", whichPLCSystem);
    protocolModeID_ = mapping.getKeyword("protocol", whichProtocolMode);
    // The protocol type follows from the system, not from the "protocol" attribute, which only
    // chooses between block mode and device mode: "step-7" gives S7Protocol and "unity pro" gives
    // MBProtocol.
    protocolTypeID_ = whichProtocolType(system_);
    protocolType_ = protocolTypeText[protocolTypeID_];

    model_ = mapping.getAttribute("plc-model");
    modelID_ = mapping.getKeyword("plc-model", whichPLCModel);
    // The permitted range depends on whether the protocol is Modbus, so the protocol type must be
    // known by now.
    baseAddr_ = static_cast<int64_t>(
        mapping.getNumber("address", ParamRanges::baseAddress(protocolTypeID_ == MBProtocol)));
    // Required of every file, though nothing reads the value.
    static_cast<void>(mapping.getAttribute("used-mem"));
}

void PLC::extractClass(const ElementXML& classNode) {
    // Every child of the mapping is taken as a class: another element carrying the name
    // of a real class would otherwise deploy that class a second time.
    if (classNode.name_ != "VEXLOR-Class")
        throw VexlorException(VEXLOR_HERE, "The element " + classNode.name_ + " of " + mappingPath +
                                               " in the Parameter File " + parameterFile_ +
                                               " is not a VEXLOR-Class (" + classNode.where() +
                                               ")");
    const std::string className = classNode.getAttribute("name");
    // Names stay fit for an XPath literal, which has no escape, as tools query them so.
    if (className.find('\'') != std::string::npos)
        throw VexlorException(VEXLOR_HERE, XML_DATA_TYPE_MISMATCH,
                              " The class name " + className + " in the Parameter File " +
                                  parameterFile_ + " contains a single quote (" +
                                  classNode.where() + ")");

    // Names the class for requireChildren, which gets it along with the kind of element it must
    // find.
    const std::string classPath =
        std::string(mappingPath) + "/VEXLOR-Class[@name='" + className + "']";
    const std::vector<const ElementXML*> blockNodes = classNode.requireChildren("Block", classPath);
    const std::vector<const ElementXML*> instanceNodes =
        classNode.requireChildren("Instance", classPath);

    ClassInfo info{className, {}, {}};
    for (const ElementXML* instanceNode : instanceNodes) {
        // Each instance reads the same block elements and gets registers of its own. The devices
        // come before the block objects, so an error in a register is met before the blocks are
        // built.
        std::unique_ptr<Device> device(new Device(this, *instanceNode, blockNodes));
        const std::string label = device->getLabel();
        if (label == headerLabel) theHeader_ = device.get();
        // The plain pointers are taken before the move below and stay valid as deviceCol_ grows,
        // since it holds owning pointers and not the devices. emplace keeps the first device if a
        // label occurs twice.
        deviceIndex_.emplace(label, device.get());
        deviceCol_.emplace_back(label, std::move(device));
        info.deviceLabels.push_back(label);
    }
    for (const ElementXML* blockNode : blockNodes) info.blocks.push_back(extractBlock(*blockNode));
    classCol_.push_back(std::move(info));
}

// Builds one block object for a read-only or write-only element and two for a read-write one, and
// returns a single description for the class listing.
BlockInfo PLC::extractBlock(const ElementXML& blockNode) {
    const std::string blockName = blockNode.getAttribute("name");
    const AccessType accessType = blockNode.getKeyword(
        "mode", [](const std::string& mode) { return Block::whichAccessType(mode); });
    if (brandID_ == Ni)
        throw VexlorException(VEXLOR_HERE,
                              "Support for NI-Devices is disabled (" + blockNode.where() + ")");
    BlockInfo info{};
    // A read-write block is two objects, the read side first.
    for (const AccessType side : {Input, Output}) {
        // A read-only element passes for Input alone, a write-only one for Output alone, and a
        // read-write one for both.
        if (accessType != side && accessType != InOut) continue;
        auto block = std::make_unique<PLCBlock>(this, blockNode, accessType, side, actions_);
        info = describeBlock(*block);
        // Masters are restored by reading and slaves by writing, so each side looks only for its
        // own kind. A read-write block that holds masters but no slaves enters the download list
        // and not the upload list.
        const bool retentive =
            side == Input ? block->hasMasterRegister() : block->hasSlaveRegister();
        if (retentive)
            (side == Input ? masterInputBlockCol_ : slaveOutputBlockCol_).push_back(block.get());
        // The key text must equal the name followed by the suffix that getBlock searches with. The
        // block is moved away here, which is why the list above took its pointer first.
        enterBlock(std::move(block), blockName + Block::whichAccessType(side));
    }
    return info;
}

// Entering the key with a null pointer first shows whether it is free without giving the block
// away. A repeated key leaves the block in shadowedBlockCol_, where it must live on because a
// retentive list may already point to it.
void PLC::enterBlock(std::unique_ptr<Block> block, std::string key) {
    // A key already held keeps its block; the new one still needs an owner.
    const auto entered = blockMap_.emplace(std::move(key), nullptr);
    if (entered.second)
        entered.first->second = std::move(block);
    else
        shadowedBlockCol_.push_back(std::move(block));
}

// Every device that holds a block is transferred through that block's buffer: its
// copy must lie inside it. Done once all classes are read, since a later class may
// hold a block of an earlier one's name; each device with the blocks it holds, so
// that it stays linear in the count of classes. The blocks learn their holders here.
void PLC::placeDevices() {
    for (const auto& device : deviceCol_) {
        for (const auto& held : device.second->blockRegisterMap_) {
            for (const std::string_view suffix : {Block::inputKeySuffix, Block::outputKeySuffix}) {
                const auto found = blockMap_.find(BlockKey{held.first, suffix});
                // A read-only or write-only block exists under one of the two suffixes, so a miss
                // is normal here.
                if (found == blockMap_.end()) continue;
                static_cast<const PLCBlock&>(*found->second).checkDeviceRoom(*device.second);
                found->second->addHolder(device.second.get());
            }
        }
    }
    // The lookup above cannot reach shadowed blocks, since their keys lead to the first block of
    // that name, so each is tried against every device.
    for (const auto& block : shadowedBlockCol_) {
        for (const auto& device : deviceCol_) {
            static_cast<const PLCBlock&>(*block).checkDeviceRoom(*device.second);
            if (device.second->hasBlock(block->getName())) block->addHolder(device.second.get());
        }
    }
}

PLCBrand PLC::whichPLCBrand(std::string brand) { return FamilyRules::brandOf(std::move(brand)); }

PLCModel PLC::whichPLCModel(std::string model) { return FamilyRules::modelOf(std::move(model)); }

PLCSystem PLC::whichPLCSystem(std::string system) {
    return FamilyRules::systemOf(std::move(system));
}

ProtocolType PLC::whichProtocolType(std::string system) {
    return FamilyRules::protocolOf(std::move(system));
}

// Case does not matter: "Block_Mode" is lowered and gives BlockMode. The starting value is never
// returned for an unknown word, since that throws.
ProtocolMode PLC::whichProtocolMode(std::string mode) {
    static const std::pair<const char*, ProtocolMode> table[] = {{"block_mode", BlockMode},
                                                                 {"device_mode", DeviceMode}};
    StringUtilities::toLower(mode);
    ProtocolMode value = BlockMode;
    if (!findKeyword(table, mode, value))
        throw VexlorException(VEXLOR_HERE, DATA_UNKNOWN_PROTOCOL_MODE, mode);
    return value;
}

}  // namespace Vexlor
