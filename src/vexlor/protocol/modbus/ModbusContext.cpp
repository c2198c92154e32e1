#include <vexlor/protocol/core/LinkCounters.h>
#include <vexlor/protocol/modbus/ModbusContext.h>
#include <vexlor/protocol/modbus/mb_error.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace Vexlor::Protocol {

namespace {

constexpr double SEND_TIMEOUT_S = 2.0;

constexpr size_t frameRoom = MB_TCP_HEADER_LENGTH + MB_TCP_MAX_DATA_LENGTH;

TcpTransport::Deadline replyDeadline(TcpTransport::Clock::time_point from,
                                     const struct timespec* timeout) noexcept {
    if (timeout == nullptr) return TcpTransport::Deadline::max();
    if (timeout->tv_sec <= 0 && timeout->tv_nsec <= 0) return from;
    return from + std::chrono::seconds(timeout->tv_sec) +
           std::chrono::nanoseconds(timeout->tv_nsec);
}

void putHeader(uint8_t* frame, uint16_t transactionId, size_t length) noexcept {
    frame[0] = static_cast<uint8_t>(transactionId >> 8);
    frame[1] = static_cast<uint8_t>(transactionId & 0xFF);
    frame[2] = 0;  // protocol id: Modbus
    frame[3] = 0;
    frame[4] = static_cast<uint8_t>(length >> 8);
    frame[5] = static_cast<uint8_t>(length & 0xFF);
}

}  // namespace

ModbusContext::ModbusContext(std::string host, uint16_t port, std::shared_ptr<ModbusSeam> seam)
    : seam_(seam != nullptr ? std::move(seam) : ModbusSeam::system()),
      host_(std::move(host)),
      port_(port),
      outgoing_(frameRoom) {}

void ModbusContext::setSeam(std::shared_ptr<ModbusSeam> seam) {
    Guard guard(mutex_);
    seam_ = seam != nullptr ? std::move(seam) : ModbusSeam::system();
}

void ModbusContext::setConnectTimeout(double seconds) {
    Guard guard(mutex_);
    connectSeconds_ = seconds;
}

void ModbusContext::setTransferTimeout(double seconds) {
    Guard guard(mutex_);
    transferSeconds_ = seconds;
}

double ModbusContext::transferTimeout() {
    Guard guard(mutex_);
    return transferSeconds_;
}

void ModbusContext::setKeepAlive(const TcpTransport::KeepAlive& keepAlive) {
    Guard guard(mutex_);
    transport_.setKeepAlive(keepAlive);
}

void ModbusContext::setCounters(std::shared_ptr<LinkCounters> counters) {
    Guard guard(mutex_);
    counters_ = counters;
    transport_.setCounters(std::move(counters));
}

void ModbusContext::setFirstRequestLast(bool last) {
    Guard guard(mutex_);
    firstRequestLast_ = last;
}

bool ModbusContext::firstRequestLast() {
    Guard guard(mutex_);
    return firstRequestLast_;
}

MbFailure ModbusContext::lastFailure() {
    Guard guard(mutex_);
    return failure_;
}

void ModbusContext::noteFailure(const MbFailure& failure) {
    Guard guard(mutex_);
    failure_ = failure;
}

void ModbusContext::setUnit(uint8_t unit) {
    Guard guard(mutex_);
    unit_ = unit;
}

uint8_t ModbusContext::unit() {
    Guard guard(mutex_);
    return unit_;
}

void ModbusContext::closeLink() noexcept {
    Guard guard(mutex_);
    closeLocked();
}

// Late replies go with their connection.
void ModbusContext::closeLocked() noexcept {
    transport_.close();
    staleCount_ = 0;
    staleNext_ = 0;
    silentBefore_ = false;
}

// The cause of a failure, and the errno for callers that tell the system's reason;
// `timeout` says which limit a time-out was.
int ModbusContext::fail(TransportResult result, MbCause timeout) noexcept {
    int error = transport_.lastErrno();
    failure_ = {MbCause::System, error, 0};
    if (result == TransportResult::TimedOut) {
        error = ETIMEDOUT;
        failure_ = {timeout, ETIMEDOUT, 0};
    }
    if (result == TransportResult::Lost) failure_ = {MbCause::Lost, error, 0};
    if (result == TransportResult::Closed || result == TransportResult::NotOpen) {
        error = 0;
        failure_ = {MbCause::Closed, 0, 0};
    }
    closeLocked();
    errno = error;
    return MB_FAILED;
}

int ModbusContext::failMalformed() noexcept {
    closeLocked();
    failure_ = {MbCause::Malformed, 0, 0};
    errno = 0;
    return MB_FAILED;
}

bool ModbusContext::isLinkOpen() {
    Guard guard(mutex_);
    return transport_.isOpen();
}

int ModbusContext::send(const uint8_t* data, size_t length, uint16_t transactionId) noexcept {
    Guard guard(mutex_);
    return sendLocked(data, length, transactionId);
}

bool ModbusContext::openLocked() noexcept {
    if (transport_.isOpen()) return true;
    const TransportResult opened = seam_->openClient(transport_, host_, port_, connectSeconds_);
    if (opened == TransportResult::Ok) return true;
    fail(opened, MbCause::ConnectTimeout);
    return false;
}

// Header and data leave in one send, hence one segment with TCP_NODELAY.
int ModbusContext::sendLocked(const uint8_t* data, size_t length, uint16_t transactionId) noexcept {
    if (data == nullptr || length == 0 || length > MB_TCP_MAX_DATA_LENGTH) return MB_FAILED;
    if (!openLocked()) return MB_FAILED;
    uint8_t* frame = outgoing_.data();
    putHeader(frame, transactionId, length);
    std::memcpy(frame + MB_TCP_HEADER_LENGTH, data, length);
    const TransportResult sent = transport_.sendAll(frame, MB_TCP_HEADER_LENGTH + length,
                                                    TcpTransport::deadlineAfter(SEND_TIMEOUT_S));
    if (sent != TransportResult::Ok) return fail(sent, MbCause::ReplyTimeout);
    return static_cast<int>(length);
}

void ModbusContext::setTransactions(int transactions) {
    const int checked = std::max(1, std::min(transactions, MB_MAX_TRANSACTIONS));
    Guard guard(mutex_);
    configured_ = checked;
    transactions_ = checked;
    outgoing_.assign(static_cast<size_t>(checked) * frameRoom, 0);
}

int ModbusContext::transactions() {
    Guard guard(mutex_);
    return transactions_;
}

bool ModbusContext::takeFallBack() {
    Guard guard(mutex_);
    return std::exchange(fellBack_, false);
}

int ModbusContext::exchangeAll(ModbusExchange& work, const struct timespec* replyTimeout,
                               TcpTransport::Deadline transferDeadline) noexcept {
    Guard guard(mutex_);
    failure_ = MbFailure{};
    Flight flight;
    while (flight.next < work.requests() || flight.inFlight > 0 || flight.toSendAgain > 0) {
        if (sendWindow(work, flight) < 0) return MB_FAILED;
        if (flight.inFlight == 0) continue;  // every request left was left out
        if (takeReply(work, flight, replyTimeout, transferDeadline) < 0) return MB_FAILED;
    }
    return MB_OK;
}

// The request to send next: one to send again first, then the next in order; false when
// none may go now (none left, or one that goes alone behind requests in flight).
bool ModbusContext::takeNext(ModbusExchange& work, Flight& flight, size_t& index) const noexcept {
    const bool again = flight.toSendAgain > 0;
    if (!again && flight.next >= work.requests()) return false;
    index = again ? flight.again[0] : flight.next;
    if (flight.inFlight > 0 && work.alone(index)) return false;
    if (!again) {
        ++flight.next;
        return true;
    }
    --flight.toSendAgain;
    std::memmove(flight.again, flight.again + 1,
                 static_cast<size_t>(flight.toSendAgain) * sizeof flight.again[0]);
    return true;
}

// As many requests as may be in flight, their frames in one send.
int ModbusContext::sendWindow(ModbusExchange& work, Flight& flight) noexcept {
    size_t bytes = 0;
    int frames = 0;
    const Clock::time_point now = Clock::now();
    size_t index = 0;
    while (flight.inFlight < transactions_ && takeNext(work, flight, index)) {
        uint8_t* frame = outgoing_.data() + bytes;
        const size_t length = work.build(index, frame + MB_TCP_HEADER_LENGTH);
        if (length == 0) continue;
        const uint16_t id = freshTransactionId();
        putHeader(frame, id, length);
        flight.pending[flight.inFlight] = {id, index, now, flight.inFlight > 0};
        ++flight.inFlight;
        bytes += MB_TCP_HEADER_LENGTH + length;
        ++frames;
        if (work.alone(index)) break;
    }
    if (frames == 0) return MB_OK;
    if (!openLocked()) return MB_FAILED;
    const TransportResult sent = transport_.sendAll(
        outgoing_.data(), bytes, TcpTransport::deadlineAfter(SEND_TIMEOUT_S), frames);
    if (sent != TransportResult::Ok) return fail(sent, MbCause::ReplyTimeout);
    return MB_OK;
}

// One reply: each may take the reply time-out from its request's sending or the reply
// before it, whichever is later (a server that queues answers one after the other), within
// the transfer's deadline.
int ModbusContext::takeReply(ModbusExchange& work, Flight& flight,
                             const struct timespec* replyTimeout,
                             TcpTransport::Deadline transferDeadline) noexcept {
    const Clock::time_point from = std::max(flight.pending[0].sentAt, flight.lastReply);
    const TcpTransport::Deadline own = replyDeadline(from, replyTimeout);
    const bool wholeFirst = transferDeadline < own;
    const MbCause cause = wholeFirst ? MbCause::TransferDeadline : MbCause::ReplyTimeout;
    uint16_t id = 0;
    const bool alone = flight.inFlight == 1 && staleCount_ == 0;
    const int length = receiveFrame(id, wholeFirst ? transferDeadline : own, alone);
    if (length == FRAME_MALFORMED) return failMalformed();
    if (length == FRAME_SILENT) return onSilence(flight, cause);
    if (length == FRAME_FAILED) {
        if (lastResult_ == TransportResult::Closed || lastResult_ == TransportResult::Reset) {
            if (transactions_ > 1 && flight.inFlight > 1) {
                fallBack(flight, false);
                return FELL_BACK;
            }
        }
        return fail(lastResult_, cause);
    }
    silentBefore_ = false;
    flight.lastReply = Clock::now();
    return onFrame(work, flight, id, length);
}

// A server that leaves pipelined requests unanswered takes them one at a time; otherwise
// the first silence of a link with several transactions keeps the connection, its
// requests' late replies to be dropped, and a second one in a row closes it.
int ModbusContext::onSilence(Flight& flight, MbCause cause) noexcept {
    const bool pipelined = transactions_ > 1 && flight.inFlight > 1;
    if (pipelined && cause == MbCause::ReplyTimeout && flight.lastReply != Clock::time_point{}) {
        fallBack(flight, true);
        return FELL_BACK;
    }
    if (configured_ > 1 && !silentBefore_) {
        for (int k = 0; k < flight.inFlight; ++k) keepStale(flight.pending[k].id);
        silentBefore_ = true;
        failure_ = {cause, ETIMEDOUT, 0};
        errno = ETIMEDOUT;
        return MB_FAILED;
    }
    return fail(TransportResult::TimedOut, cause);
}

int ModbusContext::onFrame(ModbusExchange& work, Flight& flight, uint16_t id, int length) noexcept {
    int k = 0;
    while (k < flight.inFlight && flight.pending[k].id != id) ++k;
    if (k == flight.inFlight) {
        // Rule: a reply answers a request in flight, or is the late one of a request
        // given up on this connection; anything else breaks the stream.
        if (!dropStale(id)) return failMalformed();
        if (counters_) counters_->lateReply();
        return MB_OK;
    }
    const Pending answered = flight.pending[k];
    --flight.inFlight;
    std::memmove(flight.pending + k, flight.pending + k + 1,
                 static_cast<size_t>(flight.inFlight - k) * sizeof(Pending));
    // Busy with others in flight, or behind them: it may take fewer at once.
    const bool mayRetry = transactions_ > 1 && (answered.accompanied || flight.inFlight > 0);
    switch (work.take(answered.index, reply_, length, mayRetry)) {
        case MbTake::Taken:
        case MbTake::Refused:
            return MB_OK;
        case MbTake::Busy:
            flight.pending[flight.inFlight++] = answered;  // sent again with the others
            fallBack(flight, true);
            dropStale(answered.id);  // answered already
            return FELL_BACK;
        case MbTake::Broken:
            break;
    }
    return failMalformed();
}

// One transaction at a time from now on; the requests in flight go again, in order. A
// connection the server closed opens again on the next send.
void ModbusContext::fallBack(Flight& flight, bool linkInStep) noexcept {
    const auto count = static_cast<size_t>(flight.inFlight);
    if (linkInStep) {
        for (size_t k = 0; k < count; ++k) keepStale(flight.pending[k].id);
    } else {
        closeLocked();
    }
    size_t indices[MB_MAX_TRANSACTIONS];
    for (size_t k = 0; k < count; ++k) indices[k] = flight.pending[k].index;
    std::sort(indices, indices + count);
    std::memmove(flight.again + count, flight.again,
                 static_cast<size_t>(flight.toSendAgain) * sizeof flight.again[0]);
    std::memcpy(flight.again, indices, count * sizeof indices[0]);
    flight.toSendAgain += static_cast<int>(count);
    flight.inFlight = 0;
    transactions_ = 1;
    fellBack_ = true;
    if (counters_) counters_->fellBack();
}

// The header, then the bytes its length announces. The wait comes first: right after a
// request, a receive would find nothing yet. `alone`: nothing else may follow the frame.
int ModbusContext::receiveFrame(uint16_t& transactionId, TcpTransport::Deadline deadline,
                                bool alone) noexcept {
    lastResult_ = transport_.waitReadable(deadline);
    if (lastResult_ == TransportResult::TimedOut) return FRAME_SILENT;
    if (lastResult_ == TransportResult::Ok)
        lastResult_ = transport_.receiveExactly(reply_, MB_TCP_HEADER_LENGTH, deadline);
    if (lastResult_ != TransportResult::Ok) return FRAME_FAILED;
    const int protocol = reply_[2] << 8 | reply_[3];
    const int length = reply_[4] << 8 | reply_[5];
    // Rule: protocol id 0 (both bytes), and a length that holds unit id and function code
    // and fits the buffer, checked before a byte of the body is read.
    if (protocol != 0 || length < 2 || length > MB_TCP_MAX_DATA_LENGTH) return FRAME_MALFORMED;
    transactionId = static_cast<uint16_t>(reply_[0] << 8 | reply_[1]);
    size_t received = 0;
    const size_t least = static_cast<size_t>(length);
    lastResult_ =
        transport_.receiveAtLeast(reply_, least, alone ? least + 1 : least, deadline, received);
    if (lastResult_ != TransportResult::Ok) return FRAME_FAILED;
    // Rule: a reply is exactly one frame; with nothing else awaited, nothing may follow it.
    if (received != least) return FRAME_MALFORMED;
    return length;
}

// The seam's next id that no late reply may still carry.
uint16_t ModbusContext::freshTransactionId() noexcept {
    uint16_t id = seam_->nextTransactionId();
    for (int tries = 0; tries < staleRoom && isStale(id); ++tries) id = seam_->nextTransactionId();
    return id;
}

bool ModbusContext::isStale(uint16_t id) const noexcept {
    return std::find(stale_, stale_ + staleCount_, id) != stale_ + staleCount_;
}

// Once all entries are taken the oldest goes: its late reply would then break the stream
// and close the connection, never pass for another.
void ModbusContext::keepStale(uint16_t id) noexcept {
    if (isStale(id)) return;
    if (staleCount_ < staleRoom) {
        stale_[staleCount_++] = id;
        return;
    }
    stale_[staleNext_] = id;
    staleNext_ = (staleNext_ + 1) % staleRoom;
}

bool ModbusContext::dropStale(uint16_t id) noexcept {
    uint16_t* const end = stale_ + staleCount_;
    uint16_t* const found = std::find(stale_, end, id);
    if (found == end) return false;
    std::memmove(found, found + 1, static_cast<size_t>(end - found - 1) * sizeof id);
    --staleCount_;
    staleNext_ = 0;
    return true;
}

}  // namespace Vexlor::Protocol
