#ifndef VEXLOR_INTERFACE_COMMUNICATION_CONNECTION_H
#define VEXLOR_INTERFACE_COMMUNICATION_CONNECTION_H

#include <vexlor/interface/utility/Mutex.h>
#include <vexlor/interface/utility/TsCounter.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/protocol/core/LinkCounters.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace Vexlor {

class ClusterConfig;
class LinkPeer;
struct UnitCodeType;
struct UnitStatusType;
struct CPUInfoType;
struct CPInfoType;

// Seconds that must pass between two opening attempts.
enum ConnectionDelay { UrgentConnection = 2, ShortTermConnection = 20, LongTermConnection = 60 };

// A protocol channel descriptor.
using ChannelID = int64_t;

// The link to one controller host. It opens on demand, in the thread of whoever
// transfers, and a refused opening is tried again after a delay that grows from 2 to
// 20 to 60 seconds. Every opening runs the controller's register synchronization.
class Connection {
public:
    explicit Connection(LinkPeer* plc);
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // 0 on success. Nothing is transferred while the link is not open: 0 on a disabled
    // connection, COMM_NOT_CONNECTED_YET on an enabled one.
    virtual int32_t readData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                             uint8_t* pBuffer) = 0;
    virtual int32_t writeData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                              uint8_t* pBuffer) = 0;

    // One area of a transfer of several, with its own bytes.
    struct AreaTransfer {
        uint64_t address = 0;
        uint64_t offset = 0;
        uint64_t size = 0;
        uint8_t* bytes = nullptr;
        bool done = false;  // its bytes arrived
    };
    // Whether readAreas and writeAreas take fewer round trips than readData and
    // writeData area by area.
    virtual bool readsAreasAtOnce() const noexcept { return false; }
    // Reads the areas at once, on a connection that readsAreasAtOnce (others raise): 0, or
    // readData's result on a link that is not open, nothing read. What fails is kept in
    // `failure` (what readData raises) for the caller to raise once it has taken the
    // areas done: an area the controller refuses fails alone.
    int32_t readAreas(LinkPeer* plc, std::vector<AreaTransfer>& areas,
                      std::exception_ptr& failure) {
        return transferAreas(plc, areas, failure, false);
    }
    // The same for writes: each area's bytes sent, `done` once the controller took them.
    int32_t writeAreas(LinkPeer* plc, std::vector<AreaTransfer>& areas,
                       std::exception_ptr& failure) {
        return transferAreas(plc, areas, failure, true);
    }

    virtual bool enable(LinkPeer* plc, bool connectNow);
    void disable(LinkPeer* plc);
    bool isEnabled() const noexcept { return isEnabled_; }
    bool isConnected() const noexcept { return isConnected_; }
    // Why the last opening or transfer failed, as the engine or the system said it
    // ("connection refused", "no reply within 2.0 s"); empty when nothing failed yet.
    std::string getFailureReason() const;
    // What the link measured since it was made (zeros for an engine that does not).
    LinkStats getLinkStats() const { return counters_->snapshot(); }
    // What a transfer that finds the link not open reports without trying: the code of
    // an opening refused before it began (a slave register without a value), else
    // COMM_NOT_CONNECTED_YET.
    int32_t notOpenCode() const noexcept {
        const int32_t refused = refusedOpening_;
        return refused != 0 ? refused : COMM_NOT_CONNECTED_YET;
    }
    // Whether the controller answered when its link last opened or was checked.
    bool isAlive() const noexcept { return isAlive_; }
    // "name (address:port)", as failures name the link.
    static std::string linkText(const LinkPeer* plc);

    // Diagnostics; a connection without them raises DIAG_PLC_REPORT_NOT_SUPPORTED.
    virtual int32_t readUnitCode(LinkPeer* plc, UnitCodeType& dataStruct);
    virtual int32_t readUnitStatus(LinkPeer* plc, UnitStatusType& dataStruct);
    virtual int32_t readCPUInfo(LinkPeer* plc, CPUInfoType& dataStruct);
    virtual int32_t readCPInfo(LinkPeer* plc, CPInfoType& dataStruct);

    // Opens the link if it is enabled, closed and the delay allows; whether it is open.
    virtual bool doOpen(LinkPeer* plc);
    // Whether its transfers wait only through the fiber loop's hooks, so that a group
    // transfer may run them on a fiber of its loop; the others run on the worker.
    virtual bool isLoopSafe() const noexcept { return false; }

protected:
    // Both directions of readAreas and writeAreas; the base raises, as only a connection
    // that readsAreasAtOnce is asked.
    virtual int32_t transferAreas(LinkPeer* plc, std::vector<AreaTransfer>& areas,
                                  std::exception_ptr& failure, bool write);
    // Shared with the transports of the link's channels, which count into it.
    const std::shared_ptr<LinkCounters> counters_ = std::make_shared<LinkCounters>();
    virtual bool open(LinkPeer* plc) = 0;
    virtual bool close(LinkPeer* plc) = 0;

    // Callers already holding connMux_ pass withLock false.
    void doClose(LinkPeer* plc, bool withLock);
    // Closes a link that cannot serve the next request, so that it opens again on the
    // schedule of the reconnection delays. Called without readMux_ and writeMux_ held.
    void dropLink(LinkPeer* plc);
    bool reOpen(LinkPeer* plc);
    // For layers reporting the IeError numbers of the plain-function layer: true when
    // the link was re-opened and the transfer may be repeated.
    virtual bool checkError(LinkPeer* plc, int32_t err, bool retry);
    void updateStatus(LinkPeer* plc);
    // What readData and writeData return when the link is not open after doOpen (or was
    // closed since): the transfer moved nothing. 0 while disabled, else
    // COMM_NOT_CONNECTED_YET.
    int32_t notOpenResult() const noexcept;
    void setFailureReason(std::string reason);
    // What a failed write of `size` bytes leaves at the controller: ", N of SIZE bytes
    // written", for the failure's text.
    static std::string writtenText(uint64_t written, uint64_t size);
    void logError(LinkPeer* plc);
    bool isTimeToReconnect(const ClusterConfig& config);
    // After a failed attempt, with a schedule of the design's own.
    void scheduleNext(const ClusterConfig& config);
    // The next opening attempt is allowed at once, then the delays from their first step.
    void restartSchedule() noexcept;

    // Flags are written under connMux_ and read without it.
    std::atomic<bool> isEnabled_{false};
    ChannelID readCh_ = 0;
    ChannelID writeCh_ = 0;
    std::unique_ptr<Mutex> readMux_;
    std::unique_ptr<Mutex> writeMux_;
    std::unique_ptr<Mutex> connMux_;
    std::unique_ptr<TsCounter> timeConn_;
    ConnectionDelay delayConn_ = UrgentConnection;
    uint64_t remainConn_;
    static const uint32_t numberConn_ = 3;
    // A schedule of the design's own: the steps taken, the wait after the last attempt.
    unsigned customStep_ = 0;
    double customWait_ = 0;
    std::atomic<bool> isAlive_{false};
    std::atomic<bool> isConnected_{false};
    std::atomic<int32_t> refusedOpening_{0};
    std::unique_ptr<Mutex> reasonMux_;
    std::string failureReason_;
    // When the attempt under way must have opened the link (under connMux_).
    std::chrono::steady_clock::time_point openBy_{};

private:
    void recordFailure(LinkPeer* plc);

    bool attemptOpening(LinkPeer* plc);
    bool openWithRetry(LinkPeer* plc);
    void synchronize(LinkPeer* plc);
    void closeLink(LinkPeer* plc);

    std::string recordedReason_;  // under connMux_: the failure last recorded
};

}  // namespace Vexlor

#endif
