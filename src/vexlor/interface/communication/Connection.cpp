#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/communication/Connection.h>
#include <vexlor/interface/communication/LinkOpener.h>
#include <vexlor/interface/communication/LinkPeer.h>
#include <vexlor/interface/utility/FiberLoop.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/protocol/core/vexlor.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>

namespace Vexlor {

namespace {

constexpr uint64_t COMM_DIAG = COMM | DIAG;

// The steps of an opening, for a reader of the COMM topic: only the changes of a link's
// state (established, closed, the next attempt) go to syslog by default, so that opening
// a thousand controllers does not fill it.
void commDiag(const char* text) { VEXLOR_LOG(COMM) << text; }

// Every transfer asks the link whether it is open: written as COMM+DIAG, these records
// would reach the system log at the rate of the transfers. Both records under one test,
// as the check is on every transfer's path.
void logLinkCheck(bool connected) {
    if (!Log::isDetail(COMM, DEBUG)) return;
    Log(COMM).getLog() << "Start attempt to open connection ...";
    Log(COMM).getLog() << "isConnected_:" << (connected ? 1 : 0);
}

// "name:class/vversion", as the records name a controller of one design.
std::string designOf(const LinkPeer* plc) {
    return plc->getClassName() + "/v" + plc->getClassVersion();
}

// The head of the records of a failed opening.
std::string failedText(const LinkPeer* plc) {
    return "Connection with " + plc->getName() + ":" + designOf(plc) + " has failed. ";
}

}  // namespace

Connection::Connection(LinkPeer* /*plc*/)
    : readMux_(std::make_unique<Mutex>("readMux")),
      writeMux_(std::make_unique<Mutex>("writeMux")),
      connMux_(std::make_unique<Mutex>("connMux")),
      remainConn_(numberConn_),
      reasonMux_(std::make_unique<Mutex>("reasonMux")) {
    // The Modbus layer's channel table serves every connection of the process; one made
    // in another thread at the same moment waits until the table exists.
    static std::once_flag tableMade;
    std::call_once(tableMade, [] { Protocol::IeInit(); });
}

// An opening in the background must not outlive the connection.
Connection::~Connection() { LinkOpener::forget(this); }

std::string Connection::getFailureReason() const {
    Lock lock(*reasonMux_);
    return failureReason_;
}

void Connection::setFailureReason(std::string reason) {
    Lock lock(*reasonMux_);
    failureReason_ = std::move(reason);
}

std::string Connection::writtenText(uint64_t written, uint64_t size) {
    return ", " + std::to_string(written) + " of " + std::to_string(size) + " bytes written";
}

int32_t Connection::notOpenResult() const noexcept {
    return isEnabled_ ? COMM_NOT_CONNECTED_YET : 0;
}

std::string Connection::linkText(const LinkPeer* plc) {
    return plc->getName() + " (" + plc->getIPAddress() + ":" + std::to_string(plc->getPort()) + ")";
}

// One record per change of state: a link that keeps failing for the same reason would
// otherwise fill the log at the rate of the transfers.
void Connection::recordFailure(LinkPeer* plc) {
    std::string reason = getFailureReason();
    if (reason.empty()) {
        reason = "the connection could not be opened";
        setFailureReason(reason);
    }
    if (reason == recordedReason_) return;
    recordedReason_ = reason;
    VEXLOR_LOG(ERROR) << "Connection with " << linkText(plc) << ":" << designOf(plc)
                      << " could not be opened: " << reason;
}

// Only a connection that moves several areas at once is asked to (readsAreasAtOnce).
int32_t Connection::transferAreas(LinkPeer* /*plc*/, std::vector<AreaTransfer>& /*areas*/,
                                  std::exception_ptr& /*failure*/, bool /*write*/) {
    throw VexlorException(VEXLOR_HERE, UNEXPECTED_ERROR, "this engine moves no areas at once");
}

bool Connection::enable(LinkPeer* plc, bool connectNow) {
    {
        Lock lock(*connMux_);
        isEnabled_ = true;
        // The delays pace the automatic re-openings; a client's own connect is tried at
        // once, and the schedule starts again from its first step after it.
        restartSchedule();
    }
    if (connectNow) doOpen(plc);
    return isConnected_;
}

void Connection::disable(LinkPeer* plc) {
    if (!isEnabled_) {
        VEXLOR_LOG(DEBUG) << "Trying to disconnect a PLC that is not enabled: " << plc->getName();
        return;
    }
    // Closing waits for the reads and writes under way.
    Lock conn(*connMux_);
    Lock read(*readMux_);
    Lock write(*writeMux_);
    isEnabled_ = false;
    doClose(plc, false);
}

int32_t Connection::readUnitCode(LinkPeer* plc, UnitCodeType& /*dataStruct*/) {
    throw VexlorException(VEXLOR_HERE, DIAG_PLC_REPORT_NOT_SUPPORTED, plc->getName());
}

int32_t Connection::readUnitStatus(LinkPeer* plc, UnitStatusType& /*dataStruct*/) {
    throw VexlorException(VEXLOR_HERE, DIAG_PLC_REPORT_NOT_SUPPORTED, plc->getName());
}

int32_t Connection::readCPUInfo(LinkPeer* plc, CPUInfoType& /*dataStruct*/) {
    throw VexlorException(VEXLOR_HERE, DIAG_PLC_REPORT_NOT_SUPPORTED, plc->getName());
}

int32_t Connection::readCPInfo(LinkPeer* plc, CPInfoType& /*dataStruct*/) {
    throw VexlorException(VEXLOR_HERE, DIAG_PLC_REPORT_NOT_SUPPORTED, plc->getName());
}

bool Connection::doOpen(LinkPeer* plc) {
    bool opened = false;
    {
        Lock lock(*connMux_);
        if (isConnected_ && isEnabled_) {
            logLinkCheck(true);
            return true;
        }
        // A link that waits for its next attempt is asked by every transfer as well.
        if (isEnabled_ && !isConnected_ && !isTimeToReconnect(plc->getConfiguration())) {
            logLinkCheck(false);
            return false;
        }
        commDiag("Start attempt to open connection ...");
        if (isConnected_) {
            commDiag("The PLC is connected but the client wants to disable the transactions");
            doClose(plc, false);
            return isConnected_;
        }
        if (!isEnabled_) {
            commDiag("The communication currently is not enabled");
            return false;
        }
        if (!attemptOpening(plc)) return isConnected_;
        opened = true;
    }
    // The synchronization transfers ask for the link again: outside connMux_.
    if (opened) synchronize(plc);
    VEXLOR_LOG(COMM) << "isConnected_:" << (isConnected_ ? 1 : 0);
    return isConnected_;
}

bool Connection::attemptOpening(LinkPeer* plc) {
    commDiag("It's time to reconnect");
    std::string registerNotInitialized;
    if (!plc->canSynchronize(registerNotInitialized)) {
        logError(plc);
        refusedOpening_ = DIAG_SLAVE_REGISTER_NOT_INITIALIZED;
        setFailureReason("the slave register " + registerNotInitialized + " has no value yet");
        throw VexlorException(VEXLOR_HERE, DIAG_SLAVE_REGISTER_NOT_INITIALIZED,
                              registerNotInitialized);
    }
    refusedOpening_ = 0;
    if (!openWithRetry(plc)) {
        // The delay counts from here: an attempt that took its time-outs does not eat it.
        if (timeConn_) timeConn_->getValue(1);
        scheduleNext(plc->getConfiguration());
        recordFailure(plc);
        logError(plc);
        return false;
    }
    recordedReason_.clear();
    commDiag("Connection opened successfully");
    if (plc->isSharedConnection())
        VEXLOR_LOG(COMM_DIAG) << "Shared connection with " << plc->getName() << " is established.";
    else
        VEXLOR_LOG(COMM_DIAG) << "Connection with " << plc->getName() << ":" << designOf(plc)
                              << " is established.";
    isAlive_ = true;
    isConnected_ = true;
    commDiag("Updating PLC status");
    updateStatus(plc);
    return true;
}

// The design's connection time-out bounds the whole attempt: both tries, every channel
// and every step of each (TCP, the protocol's own connection, its setup).
bool Connection::openWithRetry(LinkPeer* plc) {
    constexpr int tries = 2;
    constexpr auto pause = std::chrono::milliseconds(100);
    openBy_ = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(plc->getConfiguration().getConnectTimeout()));
    for (int tryNo = 1; tryNo <= tries; ++tryNo) {
        commDiag("Attempt to open PLC connection ....");
        if (open(plc)) return true;
        if (tryNo == tries || std::chrono::steady_clock::now() + pause >= openBy_) break;
        FiberLoop::pause(pause);
    }
    return false;
}

void Connection::synchronize(LinkPeer* plc) {
    commDiag("First connection - performing registers synchronization");
    plc->synchronizeRegisters();
}

void Connection::restartSchedule() noexcept {
    timeConn_.reset();
    delayConn_ = UrgentConnection;
    remainConn_ = numberConn_;
    customStep_ = 0;
}

// The delay after a failed attempt of a schedule of the design's own: from the first
// delay doubling to the cap, made up to the jitter shorter or longer at random.
void Connection::scheduleNext(const ClusterConfig& config) {
    if (config.hasClassicReconnectDelays()) return;
    const double base =
        std::min(config.getReconnectFirst() * std::pow(2.0, customStep_), config.getReconnectCap());
    if (base < config.getReconnectCap()) ++customStep_;
    thread_local std::minstd_rand random(std::random_device{}());
    std::uniform_real_distribution<double> spread(-config.getReconnectJitter(),
                                                  config.getReconnectJitter());
    customWait_ = base * (1.0 + spread(random));
}

bool Connection::isTimeToReconnect(const ClusterConfig& config) {
    if (!timeConn_) {
        // The first attempt of the connection's life is allowed at once.
        timeConn_ = std::make_unique<TsCounter>(true);
        timeConn_->getValue(1);
        return true;
    }
    if (!config.hasClassicReconnectDelays()) {
        if (timeConn_->getDelay(1) < customWait_) return false;
        timeConn_->getValue(1);
        return true;
    }
    if (timeConn_->getDelay(1) < static_cast<double>(delayConn_)) return false;
    timeConn_->getValue(1);
    if (remainConn_ > 0) --remainConn_;
    if (remainConn_ == 0 && delayConn_ != LongTermConnection) {
        remainConn_ = numberConn_;
        delayConn_ = delayConn_ == UrgentConnection ? ShortTermConnection : LongTermConnection;
    }
    return true;
}

void Connection::updateStatus(LinkPeer* plc) {
    plc->updateStatus();
    if (isConnected_) {
        delayConn_ = UrgentConnection;
        remainConn_ = numberConn_;
        customStep_ = 0;
    }
}

void Connection::logError(LinkPeer* plc) {
    if (!plc->getConfiguration().hasClassicReconnectDelays()) {
        VEXLOR_LOG(COMM_DIAG) << failedText(plc) << "Next attempt to reconnect in "
                              << StringUtilities::toSecondsText(customWait_) << " if requested.";
        return;
    }
    if (delayConn_ != LongTermConnection) {
        VEXLOR_LOG(COMM_DIAG) << failedText(plc) << "Next attempt to reconnect in "
                              << static_cast<int>(delayConn_)
                              << "s if requested. Remains: " << remainConn_;
    } else if (remainConn_ > 0) {
        VEXLOR_LOG(COMM_DIAG) << failedText(plc) << "Periodic attempt to reconnect, delay "
                              << static_cast<int>(LongTermConnection) << "s (logging off).";
        remainConn_ = 1;
    } else {
        VEXLOR_LOG(COMM_DIAG) << failedText(plc)
                              << "PLC does not respond anymore. It's probably stopped for a "
                                 "long time. Trying to reconnect with long-term delay";
    }
}

void Connection::doClose(LinkPeer* plc, bool withLock) {
    if (!withLock) {
        closeLink(plc);
        return;
    }
    Lock lock(*connMux_);
    closeLink(plc);
}

// Both channels close, so this waits for the read or write under way on the other one,
// like disable(); connMux_ comes first, as everywhere.
void Connection::dropLink(LinkPeer* plc) {
    Lock conn(*connMux_);
    Lock read(*readMux_);
    Lock write(*writeMux_);
    doClose(plc, false);
}

void Connection::closeLink(LinkPeer* plc) {
    if (!isConnected_) return;
    // The channels are given up only between reads and writes: a transfer that found the
    // link open under its channel lock finishes first, and one that comes after sees it
    // closed (readData, writeData) instead of a channel number another link may own now.
    Lock read(*readMux_);
    Lock write(*writeMux_);
    if (!close(plc)) {
        VEXLOR_LOG(COMM) << "Close connection with " << plc->getName() << " (" << designOf(plc)
                         << ")"
                         << " has failed.";
        return;
    }
    writeCh_ = 0;
    readCh_ = 0;
    isConnected_ = false;
    updateStatus(plc);
    if (plc->isSharedConnection())
        VEXLOR_LOG(COMM_DIAG) << "Shared connection with " << plc->getName() << " is closed.";
    else
        VEXLOR_LOG(COMM_DIAG) << "Connection with " << plc->getName() << " (" << designOf(plc)
                              << ")"
                              << " is closed.";
}

bool Connection::reOpen(LinkPeer* plc) {
    if (Protocol::IeRfcPing(nullptr, plc->getIPAddress().c_str()) != Protocol::IE_OK) {
        isAlive_ = false;
        return false;
    }
    doClose(plc, true);
    return doOpen(plc);
}

bool Connection::checkError(LinkPeer* plc, int32_t err, bool retry) {
    if (err >= 0) return false;
    VEXLOR_LOG(COMM) << "Transaction failure with PLC: " << plc->getName() << ". VEXLOR[" << err
                     << "]: " << Protocol::IeGetErrorMessage(err);
    if (Protocol::ie_link_lost(err) && retry) {
        VEXLOR_LOG(COMM) << "Try to reconnect the PLC: " << plc->getName();
        if (reOpen(plc)) return true;
        VEXLOR_LOG(COMM) << "Unable to reconnect the PLC: " << plc->getName();
    }
    doClose(plc, true);
    return false;
}

}  // namespace Vexlor
