#ifndef VEXLOR_PROTOCOL_MODBUS_MODBUSCONTEXT_H
#define VEXLOR_PROTOCOL_MODBUS_MODBUSCONTEXT_H

#include <vexlor/protocol/core/TcpTransport.h>
#include <vexlor/protocol/modbus/ModbusExchange.h>
#include <vexlor/protocol/modbus/ModbusSeam.h>
#include <vexlor/protocol/modbus/mb_error.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vexlor::Protocol {

// Every frame starts with the MBAP header: transaction id, protocol id, length.
constexpr int MB_TCP_HEADER_LENGTH = 6;
// Largest length field accepted: the bytes after the header, unit id included.
constexpr int MB_TCP_MAX_DATA_LENGTH = 262;
// A reply buffer: the largest frame body plus one byte, so that bytes a server sends
// beyond its own frame show up in the same read.
constexpr int MB_TCP_RECV_BUFFER_SIZE = MB_TCP_MAX_DATA_LENGTH + 1;

// Most transactions one link keeps in flight; a Schneider Ethernet module queues 8.
constexpr int MB_MAX_TRANSACTIONS = 16;

// One client connection to a Modbus/TCP server: its transport, its time-outs, its unit
// id, its transactions in flight and its frame buffers. It connects on the first request
// and again on the first after a failure. Replies are matched to their requests by
// transaction id. Every failure closes the connection but the server's own refusal of a
// request (an exception reply, which the master level keeps) and, on a link that keeps
// several transactions in flight, the first silence: its requests' ids are kept, so that
// their late replies are dropped (and counted) rather than taken for another request;
// a second silence in a row closes it. A server that closes, stays silent or is busy
// when several requests are in flight falls back to one at a time, and the requests it
// left unanswered go again. The calls serialize on the context's own lock. Returns
// counts or MbError numbers, with errno telling the system's reason of a failure
// (ETIMEDOUT for silence, 0 for a frame that breaks the protocol or a peer that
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
    // The transactions it keeps in flight (1 to MB_MAX_TRANSACTIONS, 1 until set): with
    // more than 1 its first silence keeps the connection.
    void setTransactions(int transactions);
    // In flight now: the setting, or 1 once the server fell back.
    int transactions();
    // Whether the server fell back to one transaction at a time since last asked.
    bool takeFallBack();

    // Every request of `work`, each under a fresh transaction id, up to the transactions
    // in flight ahead of their replies; each reply, which must carry the id of a request in
    // flight and be a whole frame, handed to work.take. replyTimeout: null waits forever,
    // zero does not wait, otherwise the time each reply may take from its request's
    // sending or the reply before, whichever is later; transferDeadline bounds the whole.
    // MB_OK once every request is answered (work tells which were refused), MB_FAILED.
    int exchangeAll(ModbusExchange& work, const struct timespec* replyTimeout,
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
    using Clock = TcpTransport::Clock;

    // A request sent and not answered yet.
    struct Pending {
        uint16_t id = 0;
        size_t index = 0;
        Clock::time_point sentAt{};
        bool accompanied = false;  // sent while another was in flight
    };
    // One exchangeAll: the requests in flight, those to send again, the next one.
    struct Flight {
        Pending pending[MB_MAX_TRANSACTIONS];
        int inFlight = 0;
        size_t again[MB_MAX_TRANSACTIONS] = {};
        int toSendAgain = 0;
        size_t next = 0;
        Clock::time_point lastReply{};
    };
    // How receiveFrame ended, besides a frame's length.
    static constexpr int FRAME_SILENT = -1;     // nothing arrived before the deadline
    static constexpr int FRAME_FAILED = -2;     // the transport failed, its result kept
    static constexpr int FRAME_MALFORMED = -3;  // a frame against the rules
    static constexpr int FELL_BACK = 1;         // a step of exchangeAll that goes on at 1

    int sendLocked(const uint8_t* data, size_t length, uint16_t transactionId) noexcept;
    bool openLocked() noexcept;
    void closeLocked() noexcept;
    int sendWindow(ModbusExchange& work, Flight& flight) noexcept;
    bool takeNext(ModbusExchange& work, Flight& flight, size_t& index) const noexcept;
    int takeReply(ModbusExchange& work, Flight& flight, const struct timespec* replyTimeout,
                  TcpTransport::Deadline transferDeadline) noexcept;
    int onSilence(Flight& flight, MbCause cause) noexcept;
    int onFrame(ModbusExchange& work, Flight& flight, uint16_t id, int length) noexcept;
    void fallBack(Flight& flight, bool linkInStep) noexcept;
    int receiveFrame(uint16_t& transactionId, TcpTransport::Deadline deadline, bool alone) noexcept;
    uint16_t freshTransactionId() noexcept;
    bool isStale(uint16_t id) const noexcept;
    void keepStale(uint16_t id) noexcept;
    bool dropStale(uint16_t id) noexcept;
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
    int configured_ = 1;  // transactions in flight as set
    int transactions_ = 1;
    bool fellBack_ = false;
    bool silentBefore_ = false;  // the last exchange ended in silence, the link kept
    TransportResult lastResult_ = TransportResult::Ok;
    // Ids of requests left unanswered on the open connection, whose replies may come late.
    static constexpr int staleRoom = 2 * MB_MAX_TRANSACTIONS;
    uint16_t stale_[staleRoom] = {};
    int staleCount_ = 0;
    int staleNext_ = 0;  // the entry a new one takes once all are taken
    std::shared_ptr<LinkCounters> counters_;
    // The frames of a window of requests, sent together: room for the transactions set.
    std::vector<uint8_t> outgoing_;
    uint8_t reply_[MB_TCP_RECV_BUFFER_SIZE] = {};
};

}  // namespace Vexlor::Protocol

#endif
