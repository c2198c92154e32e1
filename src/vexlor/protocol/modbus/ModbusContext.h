#ifndef VEXLOR_PROTOCOL_MODBUS_MODBUSCONTEXT_H
#define VEXLOR_PROTOCOL_MODBUS_MODBUSCONTEXT_H

#include <vexlor/protocol/core/TcpTransport.h>
#include <vexlor/protocol/modbus/ModbusSeam.h>
#include <vexlor/protocol/modbus/mb_error.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace Vexlor::Protocol {

// Every frame starts with the MBAP header: transaction id, protocol id, length.
constexpr int MB_TCP_HEADER_LENGTH = 6;
// Largest length field accepted: the bytes after the header, unit id included.
constexpr int MB_TCP_MAX_DATA_LENGTH = 262;
// A reply buffer: the largest frame body plus one byte, so that bytes a server sends
// beyond its own frame show up in the same read.
constexpr int MB_TCP_RECV_BUFFER_SIZE = MB_TCP_MAX_DATA_LENGTH + 1;

// One client connection to a Modbus/TCP server: its transport, its time-outs, its unit
// id, the transaction id of its request under way and its frame buffer. It connects on
// the first request and again on the first after a failure; every failure closes the
// connection but the server's own refusal of a request (an exception reply, which the
// master level keeps). One request at a time: the calls serialize on the context's own
// lock. Returns counts or MbError numbers, with errno telling the system's reason of a
// failure (ETIMEDOUT for silence, 0 for a frame that breaks the protocol or a peer that
// closed); never throws.
class ModbusContext {
public:
    // host: a dotted IPv4 address.
    ModbusContext(std::string host, uint16_t port, std::shared_ptr<ModbusSeam> seam);
    ModbusContext(const ModbusContext&) = delete;
    ModbusContext& operator=(const ModbusContext&) = delete;

    void setSeam(std::shared_ptr<ModbusSeam> seam);
    void setConnectTimeout(double seconds);
    // The most one whole transfer of the master level may take (30 s until set).
    void setTransferTimeout(double seconds);
    double transferTimeout();
    // Of the connections it makes from now on.
    void setKeepAlive(const TcpTransport::KeepAlive& keepAlive);
    // Where its requests and their round trips are counted (none until set).
    void setCounters(std::shared_ptr<LinkCounters> counters);
    // Whether a write of several requests sends its first one last (off until set).
    void setFirstRequestLast(bool last);
    bool firstRequestLast();
    // The unit id its requests address (1 until set).
    void setUnit(uint8_t unit);
    uint8_t unit();

    // One frame: the MBAP header for transactionId and length, then data (which starts
    // with the unit id). length, or MB_FAILED.
    int send(const uint8_t* data, size_t length, uint16_t transactionId) noexcept;
    // A request under the seam's next transaction id and its reply, which must carry that
    // id and be exactly one frame, into reply (MB_TCP_RECV_BUFFER_SIZE bytes, unit id
    // first). replyTimeout: null waits forever, zero does not wait, otherwise one deadline
    // for the whole reply. The reply's length, or MB_FAILED.
    int exchange(const uint8_t* request, size_t length, uint8_t* reply,
                 const struct timespec* replyTimeout) noexcept;
    // The same with the reply's wait bounded by the reply time-out and by the deadline of
    // the whole transfer, whichever comes first.
    int exchange(const uint8_t* request, size_t length, uint8_t* reply,
                 const struct timespec* replyTimeout,
                 TcpTransport::Deadline transferDeadline) noexcept;
    void closeLink() noexcept;
    // Why the last request failed; the master level notes the server's refusals and
    // the replies that do not match their request here too.
    MbFailure lastFailure();
    void noteFailure(const MbFailure& failure);
    // Whether its connection is open: a failure that kept the stream in step keeps it.
    bool isLinkOpen();

private:
    using Guard = std::lock_guard<std::mutex>;

    int sendLocked(const uint8_t* data, size_t length, uint16_t transactionId) noexcept;
    int receiveLocked(uint8_t* reply, uint16_t& transactionId, TcpTransport::Deadline deadline,
                      MbCause timeout) noexcept;
    int fail(TransportResult result, MbCause timeout) noexcept;
    int failMalformed() noexcept;

    std::mutex mutex_;
    TcpTransport transport_;
    std::shared_ptr<ModbusSeam> seam_;
    const std::string host_;
    const uint16_t port_;
    double connectSeconds_ = 2.0;
    double transferSeconds_ = 30.0;
    bool firstRequestLast_ = false;
    MbFailure failure_;
    uint8_t unit_ = 1;
    uint16_t transactionId_ = 0;  // of the request under way
    uint8_t frame_[MB_TCP_HEADER_LENGTH + MB_TCP_MAX_DATA_LENGTH] = {};
};

}  // namespace Vexlor::Protocol

#endif
