/*
 * Moves data blocks and diagnostics records between the program and an S7 controller over one
 * client, client_, which reads and writes share under readMux_. A transfer checks its arguments,
 * opens the link on demand, takes the lock, looks again whether the link is still up, and calls
 * the client. Error code and reason are copied out under the lock, and the exception is raised
 * after it is released. Diagnostics go through readSzl() into the buffer szl_, from which a
 * decoder fills the caller's record.
 */
#include <vexlor/interface/communication/ClusterConfig.h>
#include <vexlor/interface/communication/DiagnosticTypes.h>
#include <vexlor/interface/communication/LinkPeer.h>
#include <vexlor/interface/communication/S7Connection.h>
#include <vexlor/interface/communication/S7Diagnostics.h>
#include <vexlor/interface/communication/S7Endpoint.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cstdio>

namespace Vexlor {

namespace {

// Every diagnostics SZL the library reads fits easily; a longer one is refused.
constexpr size_t szlCapacity = 4096;

// Id 0x11 gives "SZL 0x0011": ten characters and the terminator, which fit the 16 bytes for every
// 16-bit id.
std::string szlName(uint16_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "SZL 0x%04X", id);
    return text;
}

}  // namespace

S7Connection::S7Connection(LinkPeer* plc) : Connection(plc), szl_(szlCapacity) {
    VEXLOR_LOG(ALLOC) << "S7Connection (create) PLC/Cluster: " << plc->getName() << "/"
                      << plc->getClassName();
}

S7Connection::~S7Connection() = default;

// A failed connect is not thrown here: it leaves its text as the failure reason and returns false.
bool S7Connection::connectChannel(LinkPeer* plc, S7Client& client, const S7Settings& settings,
                                  const char* channel) {
    const S7Error err = client.connect(settings);
    if (err != S7_OK) setFailureReason(client.lastReason());
    if (err == S7_OK)
        VEXLOR_LOG(DEBUG) << "S7 connect (" << channel
                          << ") successful on PLC/rack/slot: " << plc->getName() << "/"
                          << settings.rack << "/" << settings.slot << ", PDU " << client.pduSize()
                          << ", jobs " << client.jobs();
    else
        VEXLOR_LOG(DEBUG) << "S7 connection (" << channel
                          << ") failed on PLC/rack/slot: " << plc->getName() << "/" << settings.rack
                          << "/" << settings.slot << ". S7: " << client.lastReason();
    return err == S7_OK;
}

// The settings are gathered anew at each opening, so a re-opening uses the values the
// configuration has then.
bool S7Connection::open(LinkPeer* plc) {
    const ClusterConfig& config = plc->getConfiguration();
    S7Settings settings;
    settings.host = plc->getIPAddress();
    settings.port = plc->getPort();
    settings.counters = counters_;
    settings.rack = S7Endpoint::rackOf(plc);
    settings.slot = S7Endpoint::slotOf(plc);
    settings.pduRequest = static_cast<uint16_t>(config.getS7PduSize());
    settings.connectTimeout = config.getConnectTimeout();
    settings.replyTimeout = config.getReplyTimeout();
    settings.transferTimeout = config.getTransferTimeout();
    settings.keepAlive = {config.getKeepAliveIdle(), config.getKeepAliveInterval(),
                          config.getKeepAliveCount()};
    settings.openBy = openBy_;
    return connectChannel(plc, client_, settings, "channel-1");
}

bool S7Connection::close(LinkPeer* /*plc*/) {
    client_.close();
    return true;
}

// reason: the client's, copied under the channel's lock, which a re-opening or a
// transfer in another thread would otherwise change under our feet.
void S7Connection::raiseOnError(LinkPeer* plc, S7Error err, const std::string& clientReason,
                                const std::string& what) {
    // S7_OK returns at once, so callers may pass a result on without testing it first.
    if (err == S7_OK) return;
    // For data block 10 the reason ends in " (DB 10)", for a diagnostics read in " (SZL 0x0011)"
    // or the like.
    const std::string reason = clientReason + " (" + what + ")";
    setFailureReason(reason);
    // An error that s7_keeps_link() does not accept closes the link, so that the next transfer has
    // to open it again. The callers have left their readMux_ block by now.
    if (!s7_keeps_link(err)) dropLink(plc);
    throw VexlorException(VEXLOR_HERE, UNEXPECTED_ERROR, " S7 Error: " + reason);
}

int32_t S7Connection::readData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                               uint8_t* pBuffer) {
    // Checked before doOpen(), so arguments refused here neither open a link nor cost one.
    S7Endpoint::checkTransfer(plc, address, offset, size);
    if (!doOpen(plc)) return notOpenResult();
    S7Error err = S7_OK;
    std::string reason;
    {
        Lock lock(*readMux_);
        // Closed since doOpen: nothing is read, as on a link that does not open.
        if (!isConnected_) return notOpenResult();
        VEXLOR_LOG_DETAIL(DATA, RECV)
            << "Read data, DBn: " << address << ", ofs: " << offset << ", byte-size: " << size;
        err = client_.readDB(static_cast<uint16_t>(address), static_cast<uint32_t>(offset), size,
                             pBuffer);
        if (err != S7_OK) reason = client_.lastReason();
    }
    if (err != S7_OK) raiseOnError(plc, err, reason, "DB " + std::to_string(address));
    return 0;
}

// Returns 0 even when areas failed: the caller must look at failure and at each area's done.
// Arguments that are refused still throw directly, and a link that is not open returns
// notOpenResult() without touching failure.
int32_t S7Connection::transferAreas(LinkPeer* plc, std::vector<AreaTransfer>& areas,
                                    std::exception_ptr& failure, bool write) {
    for (const AreaTransfer& area : areas)
        S7Endpoint::checkTransfer(plc, area.address, area.offset, area.size);
    if (!doOpen(plc)) return notOpenResult();
    const bool firstLast = write && plc->getConfiguration().getFirstRequestLast();
    S7Error err = S7_OK;
    std::string reason;
    {
        Lock lock(*readMux_);
        if (!isConnected_) return notOpenResult();  // closed since doOpen, as for readData
        VEXLOR_LOG_DETAIL(DATA, write ? SEND : RECV)
            << (write ? "Write data, " : "Read data, ") << areas.size() << " areas at once";
        // areas_ is a member reused from call to call, hence filled under the lock. It is resized
        // to the exact count because its size is what the client is given, and each entry is
        // assigned whole, so no result of an earlier call remains in it.
        areas_.resize(areas.size());
        for (size_t i = 0; i < areas.size(); ++i)
            areas_[i] = {static_cast<uint16_t>(areas[i].address),
                         static_cast<uint32_t>(areas[i].offset), areas[i].size, areas[i].bytes};
        err = write ? client_.writeAreas(areas_.data(), areas_.size(), firstLast)
                    : client_.readAreas(areas_.data(), areas_.size());
        if (err != S7_OK) reason = client_.lastReason();
        // Copied after an error too: areas finished before the link failed still count as done.
        for (size_t i = 0; i < areas.size(); ++i) areas[i].done = areas_[i].done;
    }
    failure = failureOf(plc, areas, err, reason);
    return 0;
}

// What readData would raise for the first area that failed: the link's error, else the
// controller's refusal of an area (which keeps the link).
std::exception_ptr S7Connection::failureOf(LinkPeer* plc, const std::vector<AreaTransfer>& areas,
                                           S7Error err, const std::string& reason) {
    // Without this, a link error on an empty list would go on to read areas[0].
    if (areas.empty()) return nullptr;
    size_t first = 0;
    // After a link error the search goes by done and stops at the last area at the latest: with
    // done, done, not done it gives index 2, and with all three done it gives 2 as well, so the
    // index stays valid. Without a link error it goes by each area's own result, and reaching the
    // end means that none failed.
    if (err != S7_OK) {
        while (first + 1 < areas.size() && areas[first].done) ++first;
    } else {
        while (first < areas.size() && areas_[first].result == S7_OK) ++first;
        if (first == areas.size()) return nullptr;
    }
    const std::string db = "DB " + std::to_string(areas[first].address);
    // Thrown and caught on the spot, so the stored exception has the same text as a single
    // transfer's, and the failure reason is set and the link dropped in the same way. A link error
    // leaves at the first call; the second is reached just for a refused area.
    try {
        if (err != S7_OK) raiseOnError(plc, err, reason, db);
        raiseOnError(plc, S7_CPU_REFUSED, s7_cpu_error_text(areas_[first].cpuCode), db);
    } catch (const VexlorException&) {
        return std::current_exception();
    }
    return nullptr;
}

int32_t S7Connection::writeData(LinkPeer* plc, uint64_t address, uint64_t offset, uint64_t size,
                                uint8_t* pBuffer) {
    S7Endpoint::checkTransfer(plc, address, offset, size);
    if (!doOpen(plc)) return notOpenResult();
    S7Error err = S7_OK;
    std::string reason;
    const bool firstLast = plc->getConfiguration().getFirstRequestLast();
    {
        // A write on writeMux_ would run beside a read on the same client_.
        Lock lock(*readMux_);                       // the one link's
        if (!isConnected_) return notOpenResult();  // closed since doOpen, as for reads
        VEXLOR_LOG_DETAIL(DATA, SEND)
            << "Write data, DBn: " << address << ", ofs: " << offset << ", byte-size: " << size;
        err = client_.writeDB(static_cast<uint16_t>(address), static_cast<uint32_t>(offset), size,
                              pBuffer, firstLast);
        // A write can fail after part of its bytes went out, so the reason also takes the client's
        // count against size. The count is fetched under the lock, before another transfer can
        // change it.
        if (err != S7_OK) reason = client_.lastReason() + writtenText(client_.writtenBytes(), size);
    }
    if (err != S7_OK) raiseOnError(plc, err, reason, "DB " + std::to_string(address));
    return 0;
}

// The bytes stay in szl_ until the next diagnostics read overwrites them; the return value tells
// how many of them belong to this answer.
size_t S7Connection::readSzl(LinkPeer* plc, uint16_t id, uint16_t index) {
    size_t length = 0;
    S7Error err = S7_OK;
    std::string reason;
    {
        Lock lock(*readMux_);
        err = client_.readSzl(id, index, szl_.data(), szl_.size(), length);
        if (err != S7_OK) reason = client_.lastReason();
    }
    raiseOnError(plc, err, reason, szlName(id));
    return length;
}

// Bypasses raiseOnError() and so keeps the link: the controller did answer, just with too few
// bytes.
void S7Connection::raiseShortSzl(uint16_t id) {
    const std::string reason = "SZL too short (" + szlName(id) + ")";
    setFailureReason(reason);
    throw VexlorException(VEXLOR_HERE, UNEXPECTED_ERROR, " S7 Error: " + reason);
}

template <typename Record>
void S7Connection::readRecord(LinkPeer* plc, S7Diagnostics::SzlId szl,
                              bool (*decode)(const uint8_t*, size_t, Record&), Record& out) {
    // The decoder gets this length, not the buffer's size: beyond it szl_ may still hold bytes of
    // an earlier, longer answer.
    const size_t length = readSzl(plc, szl.id, szl.index);
    // Decoded into a local record first, so the caller's structure keeps its old content when the
    // read or the decoding fails.
    Record record;
    if (!decode(szl_.data(), length, record)) raiseShortSzl(szl.id);
    out = record;
    S7Diagnostics::logReceived(out);
}

// The result is 0 whenever the call returns; a failure leaves as an exception from readRecord().
// The same holds for the three reads below.
int32_t S7Connection::readUnitCode(LinkPeer* plc, UnitCodeType& dataStruct) {
    readRecord(plc, S7Diagnostics::orderCodeSzl, &S7Diagnostics::decodeOrderCode, dataStruct);
    return 0;
}

int32_t S7Connection::readUnitStatus(LinkPeer* plc, UnitStatusType& dataStruct) {
    readRecord(plc, S7Diagnostics::statusSzl, &S7Diagnostics::decodeStatus, dataStruct);
    return 0;
}

int32_t S7Connection::readCPUInfo(LinkPeer* plc, CPUInfoType& dataStruct) {
    readRecord(plc, S7Diagnostics::cpuInfoSzl, &S7Diagnostics::decodeCpuInfo, dataStruct);
    return 0;
}

// Another record type needs the same three parts: an SZL id with its index, a decoder for the
// type, and a logReceived() that accepts it.
int32_t S7Connection::readCPInfo(LinkPeer* plc, CPInfoType& dataStruct) {
    readRecord(plc, S7Diagnostics::cpInfoSzl, &S7Diagnostics::decodeCpInfo, dataStruct);
    return 0;
}

}  // namespace Vexlor
