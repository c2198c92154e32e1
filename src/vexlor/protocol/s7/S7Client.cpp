/*
 * Speaks the client side of S7 over ISO on TCP: it opens a link, transfers data blocks and reads
 * SZL lists. connect opens TCP, connects ISO and negotiates, in that order; the resulting pduSize_
 * and jobs_ decide how transfers are cut into jobs or packed into requests of several items.
 * sendPdu sends what was built in request_, and receivePdu assembles replies in reply_, which are
 * matched to jobs by reference. Both buffers are shared, so a request is sent before the next is
 * built, and a reply is used up before the next is received.
 */
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/protocol/s7/S7Client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

namespace Vexlor {

namespace {

// Bounds the data units of one reply: empty ones add nothing to replyLength_, so the size check in
// receivePdu alone would not end a run of them.
constexpr size_t maxFragments = 64;

}  // namespace

// request_ keeps room in front for the ISO header, so a PDU is built in place and sendPdu adds the
// header without moving it. reply_ needs no such room, since receivePdu reads each header into a
// local array.
S7Client::S7Client() : request_(S7_ISO_HEADER_SIZE + maxPduSize), reply_(maxPduSize) {}

// Keeps the reason, or an empty one when memory for it runs out, and returns err for the caller to
// pass on. The link is closed unless s7_keeps_link lets the error leave it open.
S7Error S7Client::fail(S7Error err, const std::string& reason) noexcept {
    try {
        reason_ = reason;
    } catch (...) {
        reason_.clear();
    }
    if (!s7_keeps_link(err)) close();
    return err;
}

S7Error S7Client::transportFailure(TransportResult result) noexcept {
    if (result == TransportResult::TimedOut) return fail(S7_NO_REPLY, timeoutText());
    return fail(S7_LINK_LOST, transport_.describe(result));
}

// The limit that tripped: the whole transfer's deadline when it came first, else the
// reply time-out of one exchange.
std::string S7Client::timeoutText() const {
    if (openingBinds_)
        return "not open within the connection time-out of " +
               StringUtilities::toSecondsText(connectTimeout_);
    if (wholeBinds_)
        return "no reply within the transfer's deadline of " +
               StringUtilities::toSecondsText(transferSeconds_);
    return "no reply within " + StringUtilities::toSecondsText(replyTimeout_);
}

S7Error S7Client::cpuRefusal(uint16_t code) noexcept {
    cpuCode_ = code;
    return fail(S7_CPU_REFUSED, s7_cpu_error_text(code));
}

void S7Client::close() noexcept {
    transport_.close();
    pduSize_ = 0;
}

uint16_t S7Client::nextReference() noexcept {
    // After 65535 the counter wraps to 0 and goes on at 1, so 0 is never given to a request.
    if (++reference_ == 0) reference_ = 1;
    return reference_;
}

// The reply time-out of one exchange, or the whole transfer's deadline when that comes
// first; timeoutText names the one in force.
TcpTransport::Deadline S7Client::replyDeadline(TcpTransport::Deadline whole) noexcept {
    const TcpTransport::Deadline reply = TcpTransport::deadlineAfter(replyTimeout_);
    wholeBinds_ = whole < reply;
    return wholeBinds_ ? whole : reply;
}

// Closes a link already open before it starts. The time-outs of settings stay in force for later
// transfers; the opening's deadline is dropped at the end, on failure too.
S7Error S7Client::connect(const S7Settings& settings) noexcept {
    close();
    replyTimeout_ = settings.replyTimeout;
    transferTimeout_ = settings.transferTimeout;
    connectTimeout_ = settings.connectTimeout;
    openBy_ = settings.openBy;
    transport_.setKeepAlive(settings.keepAlive);
    transport_.setCounters(settings.counters);
    // Time left until the opening's deadline, negative once it has passed. With 1.5 s left and a
    // connection time-out of 2 s the TCP connection gets 1.5 s; after the deadline it gets 0.
    const double left = std::chrono::duration<double>(openBy_ - TcpTransport::Clock::now()).count();
    const TransportResult result = transport_.connect(
        settings.host, settings.port, std::max(0.0, std::min(settings.connectTimeout, left)));
    S7Error err = S7_OK;
    if (result != TransportResult::Ok) {
        const std::string text =
            result == TransportResult::TimedOut
                ? "no connection within " + StringUtilities::toSecondsText(settings.connectTimeout)
                : transport_.describe(result);
        err = fail(S7_CONNECT_FAILED, text);
    }
    if (err == S7_OK) err = isoConnect(settings);
    if (err == S7_OK) err = negotiate(settings.pduRequest);
    // The opening's deadline must not limit later exchanges: readSzl goes through exchange and so
    // through connectDeadline as well, where max now leaves the reply time-out in force.
    openBy_ = TcpTransport::Deadline::max();
    openingBinds_ = false;
    return err;
}

// The reply time-out of one exchange of a connect, or the whole opening's deadline when
// that comes first.
TcpTransport::Deadline S7Client::connectDeadline() noexcept {
    const TcpTransport::Deadline reply = TcpTransport::deadlineAfter(replyTimeout_);
    openingBinds_ = openBy_ < reply;
    return openingBinds_ ? openBy_ : reply;
}

// One deadline covers the send and both receives. The confirm is read in two steps because its
// length is known only from the TPKT header.
S7Error S7Client::isoConnect(const S7Settings& settings) noexcept {
    const TcpTransport::Deadline deadline = connectDeadline();
    const size_t length = s7_build_connect_request(request_.data(), settings.rack, settings.slot);
    TransportResult result = transport_.sendAll(request_.data(), length, deadline);
    if (result != TransportResult::Ok) return transportFailure(result);
    uint8_t header[S7_TPKT_SIZE];
    result = transport_.receiveExactly(header, sizeof header, deadline);
    if (result != TransportResult::Ok) return transportFailure(result);
    size_t frameLength = 0;
    // Rule: a connection confirm fits in the reply buffer.
    if (s7_check_tpkt(header, frameLength) != S7_OK || frameLength > S7_TPKT_SIZE + reply_.size())
        return fail(S7_MALFORMED, "malformed ISO connection confirm");
    const size_t cotpLength = frameLength - S7_TPKT_SIZE;
    result = transport_.receiveExactly(reply_.data(), cotpLength, deadline);
    if (result != TransportResult::Ok) return transportFailure(result);
    const S7Error err = s7_check_connect_confirm(reply_.data(), cotpLength);
    if (err == S7_ISO_REFUSED)
        return fail(err, "ISO connection refused (rack " + std::to_string(settings.rack) +
                             ", slot " + std::to_string(settings.slot) + ")");
    if (err != S7_OK) return fail(err, "malformed ISO connection confirm");
    return S7_OK;
}

S7Error S7Client::negotiate(uint16_t pduRequest) noexcept {
    const uint16_t reference = nextReference();
    const size_t length =
        s7_build_setup(request_.data() + S7_ISO_HEADER_SIZE, reference, maxJobs, pduRequest);
    // close left pduSize_ at 0, and receivePdu refuses a payload above it.
    pduSize_ = maxPduSize;  // the reply buffer until the controller has answered
    S7Error err = exchange(length);
    if (err != S7_OK) return err;
    S7Setup setup;
    uint16_t code = 0;
    uint16_t replied = 0;
    err = s7_reply_reference(reply_.data(), replyLength_, replied);
    if (err == S7_OK && replied != reference) err = S7_MALFORMED;
    if (err == S7_OK) err = s7_parse_setup(reply_.data(), replyLength_, setup, code);
    if (err == S7_CPU_REFUSED) return fail(S7_ISO_REFUSED, s7_cpu_error_text(code));
    if (err != S7_OK) return fail(err, "malformed setup reply");
    // Rule: a PDU outside 240..960 bytes cannot carry our jobs or would overrun them.
    if (setup.pduSize < minPduSize || setup.pduSize > maxPduSize)
        return fail(S7_BAD_PDU_SIZE,
                    "negotiated PDU of " + std::to_string(setup.pduSize) + " bytes refused");
    pduSize_ = setup.pduSize;
    // At least one job: with 0 the transfer loops would send nothing and then wait for a reply. An
    // offer of 0 gives 1, and one above maxJobs gives maxJobs, the size of the job arrays.
    jobs_ = std::max<uint16_t>(1, std::min<uint16_t>(setup.jobsCalling, maxJobs));
    return S7_OK;
}

// Expects the PDU already built in request_ behind the room for the header, and sends both in one
// call.
S7Error S7Client::sendPdu(size_t pduLength, TcpTransport::Deadline deadline) noexcept {
    s7_put_iso_header(request_.data(), pduLength);
    const TransportResult result =
        transport_.sendAll(request_.data(), S7_ISO_HEADER_SIZE + pduLength, deadline);
    return result == TransportResult::Ok ? S7_OK : transportFailure(result);
}

// One S7 PDU into reply_, from as many ISO data units as the controller splits it into,
// never more than the negotiated PDU.
S7Error S7Client::receivePdu(TcpTransport::Deadline deadline) noexcept {
    replyLength_ = 0;
    for (size_t fragment = 0; fragment < maxFragments; ++fragment) {
        uint8_t header[S7_ISO_HEADER_SIZE];
        TransportResult result = transport_.receiveExactly(header, sizeof header, deadline);
        if (result != TransportResult::Ok) return transportFailure(result);
        size_t frameLength = 0;
        if (s7_check_tpkt(header, frameLength) != S7_OK)
            return fail(S7_MALFORMED, "malformed ISO header");
        // Length indicator 2 and type 0xF0 mark a data unit; the top bit of the byte after them,
        // tested below, marks the last unit of the reply.
        if (header[4] != 2 || header[5] != 0xF0) return fail(S7_MALFORMED, "not an ISO data unit");
        // A frame length below the header size would wrap to a huge payload here, which the next
        // check refuses.
        const size_t payload = frameLength - S7_ISO_HEADER_SIZE;
        // Rule: the reassembled reply never exceeds the negotiated PDU.
        if (payload > pduSize_ - replyLength_)
            return fail(S7_MALFORMED, "reply longer than the negotiated PDU");
        result = transport_.receiveExactly(reply_.data() + replyLength_, payload, deadline);
        if (result != TransportResult::Ok) return transportFailure(result);
        replyLength_ += payload;
        if ((header[6] & 0x80) != 0) return S7_OK;
    }
    return fail(S7_MALFORMED, "reply in too many ISO fragments");
}

// One request and its reply with nothing else in flight, under one deadline. The caller checks the
// reference itself, as there is no job array to match it against.
S7Error S7Client::exchange(size_t pduLength) noexcept {
    wholeBinds_ = false;
    const TcpTransport::Deadline deadline = connectDeadline();
    const S7Error err = sendPdu(pduLength, deadline);
    return err == S7_OK ? receivePdu(deadline) : err;
}

// Refuses a transfer before anything is sent. The range check subtracts instead of adding, so a
// large size cannot wrap around: a start at the highest byte address passes with size 1 and fails
// with size 2.
S7Error S7Client::checkRequest(uint32_t start, size_t size) noexcept {
    if (!isOpen()) return fail(S7_NOT_CONNECTED, "not connected");
    if (size == 0 || size > maxTransferSize || start > S7_MAX_BYTE_ADDRESS ||
        size - 1 > S7_MAX_BYTE_ADDRESS - start)
        return fail(S7_BAD_REQUEST, "transfer of " + std::to_string(size) + " bytes at " +
                                        std::to_string(start) + " out of range");
    return S7_OK;
}

// As large as the largest read so far: a link that reads small blocks keeps little
// memory, and a read allocates nothing once its size has been read before.
S7Error S7Client::reserveStaging(size_t size) noexcept {
    if (staging_.size() >= size) return S7_OK;
    try {
        staging_.resize(size);
    } catch (const std::bad_alloc&) {
        return fail(S7_BAD_REQUEST, "no memory for a read of " + std::to_string(size) + " bytes");
    }
    return S7_OK;
}

// Collects the reply data in staging_ and copies it to data only when every job has succeeded, so
// a failed read leaves the caller's buffer as it was.
S7Error S7Client::readDB(uint16_t db, uint32_t start, size_t size, uint8_t* data) noexcept {
    S7Error err = checkRequest(start, size);
    if (err == S7_OK) err = reserveStaging(size);
    if (err != S7_OK) return err;
    // Needs the open link that checkRequest asks for: with pduSize_ at 0 the subtraction would
    // wrap. With a chunk of 200 bytes, a read of 450 takes (450 + 199) / 200 = 3 jobs.
    const size_t chunk = pduSize_ - S7_READ_OVERHEAD;
    const Transfer transfer{false, db, start, size, nullptr, chunk, (size + chunk - 1) / chunk,
                            false};
    const S7Error result = run(transfer);
    if (result == S7_OK) std::memcpy(data, staging_.data(), size);
    return result;
}

// Sends from the caller's data, which must stay valid until the call returns. written_ restarts at
// 0 and grows with each acknowledged job, so after a failure it tells how many bytes the
// controller confirmed.
S7Error S7Client::writeDB(uint16_t db, uint32_t start, size_t size, const uint8_t* data,
                          bool firstLast) noexcept {
    written_ = 0;
    const S7Error err = checkRequest(start, size);
    if (err != S7_OK) return err;
    const size_t chunk = pduSize_ - S7_WRITE_OVERHEAD;
    const Transfer transfer{true,     db, start, size, data, chunk, (size + chunk - 1) / chunk,
                            firstLast};
    return run(transfer);
}

// Keeps up to jobs_ requests in flight. After a refusal no new job starts, and the
// transfer ends with it once the replies of those in flight are taken, so that the link
// stays in step.
S7Error S7Client::run(const Transfer& transfer) noexcept {
    // One job has its reply time-out alone.
    transferSeconds_ = std::min(replyTimeout_ * static_cast<double>(transfer.jobCount),
                                std::max(replyTimeout_, transferTimeout_));
    // With a reply time-out of 2 s and a transfer time-out of 30 s, 5 jobs get min(10, 30) = 10 s
    // and 20 jobs get min(40, 30) = 30 s.
    const TcpTransport::Deadline whole = transfer.jobCount > 1
                                             ? TcpTransport::deadlineAfter(transferSeconds_)
                                             : TcpTransport::Deadline::max();
    const S7Error result = runJobs(transfer, whole);
    wholeBinds_ = false;
    return result;
}

S7Error S7Client::runJobs(const Transfer& transfer, TcpTransport::Deadline whole) noexcept {
    std::array<Job, maxJobs> jobs{};
    size_t nextJob = 0;
    size_t inFlight = 0;
    S7Error refusal = S7_OK;
    // With firstLast the jobs go 1, 2, ... n - 1, then 0 once nothing else is in flight.
    const bool reorder = transfer.firstLast && transfer.jobCount > 1;
    // For 4 jobs, k = 0, 1, 2, 3 gives jobs 1, 2, 3, 0.
    const auto jobAt = [&](size_t k) { return reorder ? (k + 1) % transfer.jobCount : k; };
    while (inFlight > 0 || (refusal == S7_OK && nextJob < transfer.jobCount)) {
        while (refusal == S7_OK && nextJob < transfer.jobCount && inFlight < jobs_) {
            // Job 0 waits until the replies of all others are in. If one of them is a refusal, the
            // outer loop ends without sending it, so the first chunk is written only after the
            // rest was accepted.
            if (reorder && nextJob + 1 == transfer.jobCount && inFlight > 0) break;
            // A slot is free here, as inFlight is below jobs_, which is at most maxJobs.
            Job* slot =
                std::find_if(jobs.begin(), jobs.end(), [](const Job& j) { return !j.active; });
            const S7Error err = sendJob(transfer, jobAt(nextJob++), *slot, whole);
            if (err != S7_OK) return err;
            ++inFlight;
        }
        const S7Error err = takeReply(transfer, jobs, inFlight, whole);
        if (err == S7_CPU_REFUSED) {
            if (refusal == S7_OK) refusal = err;
        } else if (err != S7_OK) {
            return err;
        }
    }
    return refusal;
}

// Fills the slot and sends chunk jobNo. With a chunk of 200 and a size of 450, job 2 starts at
// offset 400 and carries min(200, 50) = 50 bytes.
S7Error S7Client::sendJob(const Transfer& transfer, size_t jobNo, Job& job,
                          TcpTransport::Deadline deadline) noexcept {
    job.offset = jobNo * transfer.chunk;
    job.count = static_cast<uint16_t>(std::min(transfer.chunk, transfer.size - job.offset));
    job.reference = nextReference();
    job.active = true;
    const uint32_t start = transfer.start + static_cast<uint32_t>(job.offset);
    uint8_t* pdu = request_.data() + S7_ISO_HEADER_SIZE;
    size_t length = 0;
    if (transfer.write) {
        length = s7_build_write_header(pdu, job.reference, transfer.db, start, job.count);
        std::memcpy(pdu + length, transfer.source + job.offset, job.count);
        length += job.count;
    } else {
        length = s7_build_read(pdu, job.reference, transfer.db, start, job.count);
    }
    return sendPdu(length, replyDeadline(deadline));
}

// The next reply into reply_ and the job in flight it answers, no longer in flight.
S7Error S7Client::receiveReply(std::array<Job, maxJobs>& jobs, size_t& inFlight,
                               TcpTransport::Deadline deadline, Job*& job) noexcept {
    const S7Error err = receivePdu(replyDeadline(deadline));
    if (err != S7_OK) return err;
    // Matching goes by reference and not by order, so the controller may answer the jobs in flight
    // in any order.
    uint16_t reference = 0;
    if (s7_reply_reference(reply_.data(), replyLength_, reference) != S7_OK)
        return fail(S7_MALFORMED, "malformed reply header");
    // Rule: every reply answers a job in flight, once.
    job = std::find_if(jobs.begin(), jobs.end(),
                       [reference](const Job& j) { return j.active && j.reference == reference; });
    if (job == jobs.end()) return fail(S7_MALFORMED, "reply to no request in flight");
    // Only the flag is cleared: the caller still reads the job's offset and count, which last
    // until the slot is used again.
    job->active = false;
    --inFlight;
    return S7_OK;
}

S7Error S7Client::takeReply(const Transfer& transfer, std::array<Job, maxJobs>& jobs,
                            size_t& inFlight, TcpTransport::Deadline deadline) noexcept {
    Job* job = nullptr;
    S7Error err = receiveReply(jobs, inFlight, deadline, job);
    if (err != S7_OK) return err;
    uint16_t code = 0;
    if (transfer.write) {
        err = s7_parse_write(reply_.data(), replyLength_, code);
        // Counted at the acknowledgement, not at the send, so bytes of unanswered jobs are left
        // out.
        if (err == S7_OK) written_ += job->count;
    } else {
        const uint8_t* data = nullptr;
        err = s7_parse_read(reply_.data(), replyLength_, job->count, data, code);
        if (err == S7_OK) std::memcpy(staging_.data() + job->offset, data, job->count);
    }
    if (err == S7_CPU_REFUSED) return cpuRefusal(code);
    if (err != S7_OK) return fail(err, "malformed reply");
    return S7_OK;
}

// Packed areas are filled directly as their replies arrive, so unlike readDB a failed call may
// have filled some buffers; the done flags tell which.
S7Error S7Client::readAreas(Area* areas, size_t count) noexcept {
    return transferAreas(areas, count, false, false);
}

S7Error S7Client::writeAreas(Area* areas, size_t count, bool firstLast) noexcept {
    written_ = 0;
    return transferAreas(areas, count, true, firstLast);
}

// Checks every area before the first request, sends the small ones packed, then moves those too
// large for one item through readDB or writeDB. A refused area gets its own result and cpuCode
// while the call can still return S7_OK; another error ends the call, with done left false in the
// areas not finished.
S7Error S7Client::transferAreas(Area* areas, size_t count, bool write, bool firstLast) noexcept {
    for (size_t i = 0; i < count; ++i) {
        areas[i].result = S7_OK;
        areas[i].done = false;
        const S7Error err = checkRequest(areas[i].start, areas[i].size);
        if (err != S7_OK) return err;
    }
    // itemBytes and packRoom depend on this flag, so it is set before planPacks and the
    // fitsOneItem test below.
    packWrite_ = write;
    try {
        planPacks(areas, count);
    } catch (const std::bad_alloc&) {
        return fail(S7_BAD_REQUEST,
                    "no memory for a transfer of " + std::to_string(count) + " areas");
    }
    transferSeconds_ = std::min(replyTimeout_ * static_cast<double>(packs_.size()),
                                std::max(replyTimeout_, transferTimeout_));
    const TcpTransport::Deadline whole = packs_.size() > 1
                                             ? TcpTransport::deadlineAfter(transferSeconds_)
                                             : TcpTransport::Deadline::max();
    S7Error err = runPacks(areas, whole);
    wholeBinds_ = false;
    // An area no request or reply can carry moves on its own, its jobs in flight.
    for (size_t i = 0; i < count && err == S7_OK; ++i) {
        Area& area = areas[i];
        if (fitsOneItem(area.size)) continue;
        const size_t writtenBefore = written_;  // writeDB counts its own bytes only
        const S7Error alone = write ? writeDB(area.db, area.start, area.size, area.bytes, firstLast)
                                    : readDB(area.db, area.start, area.size, area.bytes);
        // With 300 bytes counted before and 500 by writeDB, the sum is 800.
        if (write) written_ += writtenBefore;
        area.done = alone == S7_OK;
        if (alone == S7_CPU_REFUSED) {
            area.result = alone;
            area.cpuCode = cpuCode_;
        } else {
            err = alone;
        }
    }
    return err;
}

// What an area's item takes of the room that binds: in a read's reply 4 bytes and its
// bytes, in a write's request 12, 4 and its bytes.
size_t S7Client::itemBytes(size_t size) const noexcept {
    return (packWrite_ ? S7_READ_ITEM_REQUEST_SIZE : 0) + S7_READ_ITEM_REPLY_HEADER + size;
}

// The limit lies on the side that carries the data: the reply of a read, the request of a write.
size_t S7Client::packRoom() const noexcept {
    return pduSize_ - (packWrite_ ? S7_WRITE_ITEMS_REQUEST_BASE : S7_READ_ITEMS_REPLY_BASE);
}

bool S7Client::fitsOneItem(size_t size) const noexcept { return itemBytes(size) <= packRoom(); }

// Greedily, in the callers' order: each request as many items as its PDU and its reply
// hold, 20 at most.
void S7Client::planPacks(const Area* areas, size_t count) {
    // packed_ lists area indexes in request order, and a pack is a run of it, given by first and
    // count. Areas 0, 1 and 3 packed two to a request give packed_ {0, 1, 3} and the packs {0, 2}
    // and {2, 1}.
    packed_.clear();
    packs_.clear();
    // Matters for reads of small areas: one byte takes 4 + 1 bytes in the reply but 12 in the
    // request, so the request may fill up first.
    const size_t requestRoom = pduSize_ - S7_READ_ITEMS_REQUEST_BASE;
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!fitsOneItem(areas[i].size)) continue;  // moves alone
        // An odd item needs a padding byte once another follows. With a room of 220, a read of 101
        // bytes uses 105 + 1 = 106, and one of 110 bytes, needing 114, then fills the pack
        // exactly.
        const size_t pad = areas[i].size % 2;
        // The last item goes without its padding byte; a read's request holds 12 bytes
        // per item.
        const bool full =
            packs_.empty() || packs_.back().count == S7_MAX_READ_ITEMS ||
            used + itemBytes(areas[i].size) > packRoom() ||
            (!packWrite_ && S7_READ_ITEM_REQUEST_SIZE * (packs_.back().count + 1) > requestRoom);
        if (full) {
            packs_.push_back({packed_.size(), 0});
            used = 0;
        }
        packed_.push_back(i);
        ++packs_.back().count;
        used += itemBytes(areas[i].size) + pad;
    }
}

// Unlike runJobs it goes on after a refusal: takePackReply notes refusals in the areas and returns
// S7_OK, so only a link failure or a broken reply ends the loop early.
S7Error S7Client::runPacks(Area* areas, TcpTransport::Deadline whole) noexcept {
    std::array<Job, maxJobs> jobs{};
    size_t nextPack = 0;
    size_t inFlight = 0;
    while (inFlight > 0 || nextPack < packs_.size()) {
        while (nextPack < packs_.size() && inFlight < jobs_) {
            Job* slot =
                std::find_if(jobs.begin(), jobs.end(), [](const Job& j) { return !j.active; });
            const S7Error err = sendPack(areas, nextPack++, *slot, whole);
            if (err != S7_OK) return err;
            ++inFlight;
        }
        const S7Error err = takePackReply(areas, jobs, inFlight, whole);
        if (err != S7_OK) return err;
    }
    return S7_OK;
}

// The items of a pack into items_; their count.
size_t S7Client::packItems(const Area* areas, const Pack& pack) noexcept {
    for (size_t k = 0; k < pack.count; ++k) {
        const Area& area = areas[packed_[pack.first + k]];
        items_[k] = S7ReadItem{area.db, area.start, static_cast<uint16_t>(area.size)};
    }
    return pack.count;
}

S7Error S7Client::sendPack(const Area* areas, size_t packNo, Job& job,
                           TcpTransport::Deadline deadline) noexcept {
    // A pack's job keeps the pack number in offset, where a block transfer keeps a byte offset;
    // takePackReply finds the pack by it.
    job.offset = packNo;
    job.reference = nextReference();
    job.active = true;
    const Pack& pack = packs_[packNo];
    const size_t items = packItems(areas, pack);
    uint8_t* pdu = request_.data() + S7_ISO_HEADER_SIZE;
    size_t length = 0;
    if (packWrite_) {
        for (size_t k = 0; k < items; ++k) packData_[k] = areas[packed_[pack.first + k]].bytes;
        length = s7_build_write_items(pdu, job.reference, items_.data(), packData_.data(), items);
    } else {
        length = s7_build_read_items(pdu, job.reference, items_.data(), items);
    }
    return sendPdu(length, replyDeadline(deadline));
}

// A refusal of the request or of an item fails the areas it names; the others go on.
S7Error S7Client::takePackReply(Area* areas, std::array<Job, maxJobs>& jobs, size_t& inFlight,
                                TcpTransport::Deadline deadline) noexcept {
    Job* job = nullptr;
    S7Error err = receiveReply(jobs, inFlight, deadline, job);
    if (err != S7_OK) return err;
    const Pack& pack = packs_[job->offset];
    // items_ is shared by all packs and may hold those of a request sent later, so the answered
    // pack's items are set up again before parsing.
    const size_t items = packItems(areas, pack);
    uint16_t code = 0;
    err = packWrite_
              ? s7_parse_write_items(reply_.data(), replyLength_, items, itemCodes_.data(), code)
              : s7_parse_read_items(reply_.data(), replyLength_, items_.data(), items,
                                    itemReplies_.data(), code);
    if (err != S7_OK && err != S7_CPU_REFUSED) return fail(err, "malformed reply");
    for (size_t k = 0; k < items; ++k) {
        Area& area = areas[packed_[pack.first + k]];
        const uint8_t itemCode = packWrite_ ? itemCodes_[k] : itemReplies_[k].code;
        // 0xFF is the code of an item that succeeded. When the whole request is refused, every
        // area of the pack gets the request's code, otherwise a failed item gives its own.
        if (err == S7_CPU_REFUSED || itemCode != 0xFF) {
            area.result = S7_CPU_REFUSED;
            area.cpuCode = err == S7_CPU_REFUSED ? code : itemCode;
            continue;
        }
        // Copied at once, since the next reply overwrites reply_.
        if (!packWrite_) std::memcpy(area.bytes, itemReplies_[k].data, area.size);
        if (packWrite_) written_ += area.size;
        area.done = true;
    }
    return S7_OK;
}

S7Error S7Client::readSzl(uint16_t id, uint16_t index, uint8_t* out, size_t capacity,
                          size_t& length) noexcept {
    length = 0;
    if (!isOpen()) return fail(S7_NOT_CONNECTED, "not connected");
    return readSzlParts(id, index, out, capacity, length);
}

// The first request names id and index, each next one the sequence number of the part before.
// length grows with each part taken, so after a failure it counts the bytes already in out.
S7Error S7Client::readSzlParts(uint16_t id, uint16_t index, uint8_t* out, size_t capacity,
                               size_t& length) noexcept {
    uint8_t sequence = 0;
    // The limit ends a list whose parts never carry the last mark, even when they are empty and
    // capacity is never reached.
    for (size_t partNo = 0; partNo < maxSzlParts; ++partNo) {
        const bool first = partNo == 0;
        const uint16_t reference = nextReference();
        uint8_t* pdu = request_.data() + S7_ISO_HEADER_SIZE;
        const size_t requestLength = first ? s7_build_szl_first(pdu, reference, id, index)
                                           : s7_build_szl_next(pdu, reference, sequence);
        S7Error err = exchange(requestLength);
        if (err != S7_OK) return err;
        uint16_t replied = 0;
        if (s7_reply_reference(reply_.data(), replyLength_, replied) != S7_OK ||
            replied != reference)
            return fail(S7_MALFORMED, "malformed SZL reply");
        S7SzlPart part;
        uint16_t code = 0;
        err = s7_parse_szl(reply_.data(), replyLength_, first, part, code);
        if (err == S7_CPU_REFUSED) return cpuRefusal(code);
        if (err != S7_OK) return fail(err, "malformed SZL reply");
        // length never exceeds capacity, so the subtraction cannot wrap. With a capacity of 1000
        // and 900 bytes held, a part of 100 fits and one of 101 is refused.
        if (part.length > capacity - length)
            return fail(S7_SZL_TOO_LONG, "SZL longer than " + std::to_string(capacity) + " bytes");
        std::memcpy(out + length, part.data, part.length);
        length += part.length;
        if (part.last) return S7_OK;
        sequence = part.sequence;
    }
    return fail(S7_SZL_TOO_LONG, "SZL in more than " + std::to_string(maxSzlParts) + " parts");
}

}  // namespace Vexlor
