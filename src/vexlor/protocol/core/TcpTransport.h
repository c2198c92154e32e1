#ifndef VEXLOR_PROTOCOL_CORE_TCPTRANSPORT_H
#define VEXLOR_PROTOCOL_CORE_TCPTRANSPORT_H

#include <sys/types.h>
#include <vexlor/protocol/core/SocketDescriptor.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Vexlor {

class LinkCounters;

enum class TransportResult {
    Ok = 0,
    BadAddress,   // the host has no IPv4 address
    Refused,      // nothing listens on the port
    Unreachable,  // no route to the host or network
    TimedOut,     // the deadline passed first
    Lost,         // the peer stopped acknowledging: keep-alive or retransmissions gave up
    Closed,       // the peer closed the connection
    Reset,        // the peer reset the connection
    NotOpen,
    SystemError,  // any other failure of a system call; lastErrno() tells
};

// One TCP client connection with deadlines: a non-blocking connect bounded by its
// time-out, sends and receives that wait in poll() until one deadline. Any descriptor
// number works (no select()). Never throws.
class TcpTransport {
public:
    using Clock = std::chrono::steady_clock;
    using Deadline = Clock::time_point;

    // TCP keep-alive of the connections made from now on: probes after idle seconds
    // without traffic, every interval seconds, the connection lost after count of them
    // unanswered. 0 idle: none.
    struct KeepAlive {
        int idle = 0;
        int interval = 0;
        int count = 0;
    };

    TcpTransport() noexcept = default;
    TcpTransport(TcpTransport&&) noexcept = default;
    TcpTransport& operator=(TcpTransport&&) noexcept = default;

    // host: dotted IPv4 or a name (its first IPv4 address).
    TransportResult connect(const std::string& host, uint16_t port, double timeoutSeconds) noexcept;
    // Takes over a connected stream socket (a socket pair, say) and makes it non-blocking;
    // one that cannot be made so is closed.
    TransportResult adopt(SocketDescriptor socket) noexcept;
    // A request unanswered when its connection closes has no round trip; bytes received
    // and not yet taken go with it.
    void close() noexcept {
        socket_.reset();
        sentAt_ = Clock::time_point{};
        inHead_ = inTail_ = 0;
        awaiting_ = false;
        drained_ = false;
    }
    void setKeepAlive(const KeepAlive& keepAlive) noexcept { keepAlive_ = keepAlive; }
    // Where the requests sent and their round trips are counted (none: nowhere). A
    // request's round trip ends with the first bytes received after it; with several in
    // flight, the first one's.
    void setCounters(std::shared_ptr<LinkCounters> counters) noexcept {
        counters_ = std::move(counters);
    }
    bool isOpen() const noexcept { return socket_.isOpen(); }

    // `requests`: how many requests the bytes carry, for the counters.
    TransportResult sendAll(const uint8_t* data, size_t size, Deadline deadline,
                            int requests = 1) noexcept;
    // Receives read what the socket holds into a buffer of the link, a frame whole in one
    // system call, and hand it out from there; right after a request they wait before
    // reading, since nothing can be there yet.
    // Exactly `size` bytes, or a failure; whatever arrived is in data.
    TransportResult receiveExactly(uint8_t* data, size_t size, Deadline deadline) noexcept;
    // At least `least` bytes and at most `room`, their count in `received`: bytes beyond
    // `least` show a peer that sent more than it was asked for.
    TransportResult receiveAtLeast(uint8_t* data, size_t least, size_t room, Deadline deadline,
                                   size_t& received) noexcept;
    // Until bytes (or the end of the stream) can be read: a reply that is awaited anyway
    // spares the receive that would find nothing yet.
    TransportResult waitReadable(Deadline deadline) noexcept;

    int lastErrno() const noexcept { return lastErrno_; }
    // "connection refused", "no reply in time", ...
    std::string describe(TransportResult result) const;
    // The words for a connection the system gave up (ETIMEDOUT).
    static const char* lostText() noexcept;

    static Deadline deadlineAfter(double seconds) noexcept;

private:
    TransportResult waitFor(short events, Deadline deadline) noexcept;
    TransportResult fromErrno(int err) noexcept;
    TransportResult finishConnect(Deadline deadline) noexcept;
    void applyOptions(int fd) const noexcept;

    void noteSent(int requests) noexcept;
    void noteReceived() noexcept;
    // What the buffer holds, at most `room` bytes, into data; their count.
    size_t takeBuffered(uint8_t* data, size_t room) noexcept;
    // One receive from the socket, into data when the room is at least the buffer's (or
    // data is the buffer), through the buffer otherwise: the bytes taken, 0 at the end of
    // the stream, -1 with errno. flags: recv's.
    ssize_t receiveOnce(uint8_t* data, size_t room, int flags) noexcept;
    TransportResult receiveBlocking(uint8_t* data, size_t room, Deadline deadline,
                                    ssize_t& taken) noexcept;
    TransportResult makeBlocking() noexcept;
    TransportResult armReceiveTimeout(Deadline deadline) noexcept;
    void makeInbox() noexcept;
    // A socket just made or adopted: a number of its own for the loop's epoll set.
    void takeSocket(SocketDescriptor socket) noexcept;

    SocketDescriptor socket_;
    int lastErrno_ = 0;
    KeepAlive keepAlive_;
    std::shared_ptr<LinkCounters> counters_;
    Clock::time_point sentAt_{};  // of the first request still unanswered; epoch: none
    // Bytes received and not yet taken: inbox_[inHead_, inTail_). The largest frame of
    // either protocol fits (an S7 PDU of 960 bytes and its ISO header).
    static constexpr size_t inboxSize = 2048;
    std::unique_ptr<uint8_t[]> inbox_;
    size_t inHead_ = 0;
    size_t inTail_ = 0;
    bool awaiting_ = false;  // a request went out and nothing came back since
    // The socket held nothing more at its last receive (it took less than it had room
    // for, or found nothing): only then may a wait come before a receive, as a loop's
    // waits see new bytes only.
    bool drained_ = false;
    uint64_t socketNumber_ = 0;         // this socket's, never another's
    Clock::duration receiveTimeout_{};  // the socket's SO_RCVTIMEO; zero: none
};

}  // namespace Vexlor

#endif
