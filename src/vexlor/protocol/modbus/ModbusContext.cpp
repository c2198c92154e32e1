#include <vexlor/protocol/modbus/ModbusContext.h>
#include <vexlor/protocol/modbus/mb_error.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace Vexlor::Protocol {

namespace {

constexpr double SEND_TIMEOUT_S = 2.0;

TcpTransport::Deadline replyDeadline(const struct timespec* timeout) noexcept {
    if (timeout == nullptr) return TcpTransport::Deadline::max();
    if (timeout->tv_sec <= 0 && timeout->tv_nsec <= 0) return TcpTransport::Clock::now();
    return TcpTransport::Clock::now() + std::chrono::seconds(timeout->tv_sec) +
           std::chrono::nanoseconds(timeout->tv_nsec);
}

}  // namespace

ModbusContext::ModbusContext(std::string host, uint16_t port, std::shared_ptr<ModbusSeam> seam)
    : seam_(seam != nullptr ? std::move(seam) : ModbusSeam::system()),
      host_(std::move(host)),
      port_(port) {}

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
    transport_.close();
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
    transport_.close();
    errno = error;
    return MB_FAILED;
}

int ModbusContext::failMalformed() noexcept {
    transport_.close();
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

// Header and data leave in one send, hence one segment with TCP_NODELAY.
int ModbusContext::sendLocked(const uint8_t* data, size_t length, uint16_t transactionId) noexcept {
    if (data == nullptr || length == 0 || length > MB_TCP_MAX_DATA_LENGTH) return MB_FAILED;
    if (!transport_.isOpen()) {
        const TransportResult opened = seam_->openClient(transport_, host_, port_, connectSeconds_);
        if (opened != TransportResult::Ok) return fail(opened, MbCause::ConnectTimeout);
    }
    frame_[0] = static_cast<uint8_t>(transactionId >> 8);
    frame_[1] = static_cast<uint8_t>(transactionId & 0xFF);
    frame_[2] = 0;  // protocol id: Modbus
    frame_[3] = 0;
    frame_[4] = static_cast<uint8_t>(length >> 8);
    frame_[5] = static_cast<uint8_t>(length & 0xFF);
    std::memcpy(frame_ + MB_TCP_HEADER_LENGTH, data, length);
    const TransportResult sent = transport_.sendAll(frame_, MB_TCP_HEADER_LENGTH + length,
                                                    TcpTransport::deadlineAfter(SEND_TIMEOUT_S));
    if (sent != TransportResult::Ok) return fail(sent, MbCause::ReplyTimeout);
    return static_cast<int>(length);
}

int ModbusContext::exchange(const uint8_t* request, size_t length, uint8_t* reply,
                            const struct timespec* replyTimeout) noexcept {
    return exchange(request, length, reply, replyTimeout, TcpTransport::Deadline::max());
}

int ModbusContext::exchange(const uint8_t* request, size_t length, uint8_t* reply,
                            const struct timespec* replyTimeout,
                            TcpTransport::Deadline transferDeadline) noexcept {
    Guard guard(mutex_);
    failure_ = MbFailure{};
    transactionId_ = seam_->nextTransactionId();
    if (sendLocked(request, length, transactionId_) < 0) return MB_FAILED;
    uint16_t replyId = 0;
    const TcpTransport::Deadline own = replyDeadline(replyTimeout);
    const bool wholeFirst = transferDeadline < own;
    const int replyLength = receiveLocked(reply, replyId, wholeFirst ? transferDeadline : own,
                                          wholeFirst ? MbCause::TransferDeadline
                                                     : MbCause::ReplyTimeout);
    if (replyLength < 0) return MB_FAILED;
    if (replyId != transactionId_) return failMalformed();
    return replyLength;
}

// The header, then the bytes its length announces, over the header in reply. The wait
// comes first: right after a request, a receive would find nothing yet.
int ModbusContext::receiveLocked(uint8_t* reply, uint16_t& transactionId,
                                 TcpTransport::Deadline deadline, MbCause timeout) noexcept {
    size_t received = 0;
    TransportResult result = transport_.waitReadable(deadline);
    if (result == TransportResult::Ok)
        result = transport_.receiveExactly(reply, MB_TCP_HEADER_LENGTH, deadline);
    if (result != TransportResult::Ok) return fail(result, timeout);
    const int protocol = reply[2] << 8 | reply[3];
    const int length = reply[4] << 8 | reply[5];
    // Rule: protocol id 0 (both bytes), and a length that holds unit id and function code
    // and fits the buffer, checked before a byte of the body is read.
    if (protocol != 0 || length < 2 || length > MB_TCP_MAX_DATA_LENGTH) return failMalformed();
    transactionId = static_cast<uint16_t>(reply[0] << 8 | reply[1]);
    result = transport_.receiveAtLeast(reply, static_cast<size_t>(length),
                                       static_cast<size_t>(length) + 1, deadline, received);
    if (result != TransportResult::Ok) return fail(result, timeout);
    // Rule: a reply is exactly one frame; nothing may follow it.
    if (received != static_cast<size_t>(length)) return failMalformed();
    return length;
}

}  // namespace Vexlor::Protocol
